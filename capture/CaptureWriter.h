#pragma once

#include "CaptureFailure.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

enum class CaptureFormat {
    Raw = 0, // every byte read, in order, nothing added
    Log = 1, // one timestamped line per read (see captureLogLine)
};

// Writes what the link reads into a file from a thread of its own, so that a slow disk
// or a pipe nobody reads never holds up the window. add() only copies into a buffer; the
// thread writes it in large blocks, and whatever waits is written and handed to the disk
// within a second, and after a stop. While nothing is added the thread sleeps.
//
// What the file has not yet taken is bounded: a file that takes the bytes slower than
// they come ends the capture (TooSlow) once kMaxQueuedBytes wait for it. A stop never
// waits: the thread writes what waits on its own, and gives it up once the file has
// taken nothing for kStopWaitMs (GaveUp); ended() tells how each capture ended.
class CaptureWriter : public QObject {
    Q_OBJECT

public:
    // Bytes gathered before the thread writes them without waiting for the second to end.
    static constexpr qsizetype kBlockBytes = 256 * 1024;
    // The most a byte waits in the buffer, in milliseconds.
    static constexpr int kFlushMs = 1000;
    // The most bytes taken and not yet written.
    static constexpr qint64 kMaxQueuedBytes = 16 * 1024 * 1024;
    // How long a stopped capture waits for a file that takes nothing, in milliseconds.
    static constexpr int kStopWaitMs = 2000;

    CaptureWriter();
    // Waits for the stopped captures to finish, at most finishAll()'s bound.
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Starts capturing into path, after what it holds (append) or in place of it; a
    // capture already running is stopped first. Never waits for the file: a pipe that no
    // program reads from is refused. No failure when started.
    CaptureFailure start(const QString &path, CaptureFormat format, bool append);
    // Takes the bytes of one read; nothing when no capture runs.
    void add(const char *bytes, qsizetype count);
    // Takes no more bytes and returns at once: the thread writes what waits, hands it to
    // the disk and closes the file, and ended() follows. Nothing when none runs.
    void stop();
    // Waits on the calling thread, at most milliseconds, for every stopped capture to
    // finish; what one has not written by then is given up. Returns the failures of the
    // captures given up (Unfinished), with their files.
    QList<std::pair<QString, CaptureFailure>> finishAll(int milliseconds);

    // A capture runs and takes bytes.
    bool isActive() const { return m_worker != nullptr; }
    // A stopped capture still writes what waited for its file.
    bool isFinishing() const { return !m_finishing.empty(); }
    // The file of the running capture, or else of the last one.
    QString filePath() const { return m_path; }
    // The size of that file: what it held at the start and the bytes written to it since
    // (not those still waiting to be written).
    qint64 size() const;
    // Bytes of that capture taken and not yet written.
    qint64 unwritten() const;

signals:
    // A capture has ended: stopped and finished, or stopped by itself. No failure when
    // every byte taken reached the file; what was written stays in the file either way.
    // Emitted on the thread of the writer's owner, once per capture started.
    void ended(const QString &path, const CaptureFailure &failure);
    // More of the bytes have reached the file (size() has grown). Emitted on the thread
    // of the writer's owner, at most once per write of the thread.
    void wrote();

private:
    struct Worker;
    void workerEnded(const std::shared_ptr<Worker> &worker);
    void workerWrote();
    // The capture's ending, with the bytes that never reached its file.
    static CaptureFailure endingOf(Worker &worker);

    std::shared_ptr<Worker> m_worker;
    // Stopped, still writing; the last one is the capture that filePath() names.
    std::vector<std::shared_ptr<Worker>> m_finishing;
    QString m_path;
    qint64 m_size = 0; // the size of the last capture once ended
};
