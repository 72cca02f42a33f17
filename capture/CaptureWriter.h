#pragma once

#include "CaptureFailure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

enum class CaptureFormat {
    Raw = 0, // every byte read, in order, nothing added
    Log = 1, // one timestamped line per read (see captureLogLine)
};

// Writes what the link reads into a file from a thread of its own, so that a slow disk
// or a pipe nobody reads never holds up the window. add() only copies into a buffer; the
// thread writes it in large blocks, and whatever waits is written and handed to the disk
// within a second, and at stop(). While nothing is added the thread sleeps.
//
// What the file has not yet taken is bounded: a file that takes the bytes slower than
// they come ends the capture (TooSlow) once kMaxQueuedBytes wait for it, and a stop waits
// for a file that takes nothing at most kStopWaitMs before it gives the rest up (GaveUp).
class CaptureWriter : public QObject {
    Q_OBJECT

public:
    // Bytes gathered before the thread writes them without waiting for the second to end.
    static constexpr qsizetype kBlockBytes = 256 * 1024;
    // The most a byte waits in the buffer, in milliseconds.
    static constexpr int kFlushMs = 1000;
    // The most bytes taken and not yet written.
    static constexpr qint64 kMaxQueuedBytes = 16 * 1024 * 1024;
    // How long a stop waits for a file that takes nothing, in milliseconds. One that
    // still takes bytes is waited for up to kStopLimitMs in all.
    static constexpr int kStopWaitMs = 2000;
    static constexpr int kStopLimitMs = 10000;

    CaptureWriter();
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Starts capturing into path, after what it holds (append) or in place of it; a
    // capture already running is stopped first. Never waits for the file: a pipe that no
    // program reads from is refused. No failure when started.
    CaptureFailure start(const QString &path, CaptureFormat format, bool append);
    // Takes the bytes of one read; nothing when no capture runs.
    void add(const char *bytes, qsizetype count);
    // Writes what waits, hands it to the disk and closes the file, waiting a bounded time
    // for a file that does not take it. No failure when everything reached the file.
    // Nothing when none runs.
    CaptureFailure stop();

    bool isActive() const { return m_worker != nullptr; }
    QString filePath() const { return m_path; }
    // The size of the file: what it held at the start and the bytes written to it since
    // (not those still waiting to be written).
    qint64 size() const;

signals:
    // The capture has stopped by itself; what was written before stays in the file.
    // Emitted on the thread of the writer's owner.
    void failed(const CaptureFailure &failure);
    // More of the bytes have reached the file (size() has grown). Emitted on the thread
    // of the writer's owner, at most once per write of the thread.
    void wrote();

private:
    struct Worker;
    void workerFailed();
    void workerWrote();

    std::shared_ptr<Worker> m_worker;
    CaptureFormat m_format = CaptureFormat::Raw;
    QString m_path;
    qint64 m_startSize = 0; // the file's size at the start
    qint64 m_taken = 0;     // bytes taken since the start
    qint64 m_size = 0;      // the size once stopped
};
