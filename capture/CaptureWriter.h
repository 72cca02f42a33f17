#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

enum class CaptureFormat {
    Raw = 0, // every byte read, in order, nothing added
    Log = 1, // one timestamped line per read (see captureLogLine)
};

// Writes what the link reads into a file from a thread of its own, so that a slow disk
// never holds up the window. add() only copies into a buffer; the thread writes it in
// large blocks, and whatever waits is written and handed to the disk within a second,
// and at stop(). While nothing is added the thread sleeps.
class CaptureWriter : public QObject {
    Q_OBJECT

public:
    // Bytes gathered before the thread writes them without waiting for the second to end.
    static constexpr qsizetype kBlockBytes = 256 * 1024;
    // The most a byte waits in the buffer, in milliseconds.
    static constexpr int kFlushMs = 1000;

    CaptureWriter();
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Starts capturing into path, after what it holds (append) or in place of it; a
    // capture already running is stopped first. Empty when started, else the system's
    // reason why the file could not be opened.
    QString start(const QString &path, CaptureFormat format, bool append);
    // Takes the bytes of one read; nothing when no capture runs.
    void add(const char *bytes, qsizetype count);
    // Writes what waits, hands it to the disk and closes the file. Empty when everything
    // reached the file, else the system's reason why not. Nothing when none runs.
    QString stop();

    bool isActive() const { return m_thread != nullptr; }
    QString filePath() const { return m_path; }
    // The size the file has once everything taken is written.
    qint64 size() const { return m_size; }

signals:
    // A write failed, or the file was removed: the capture has stopped, and what was
    // written before stays in the file.
    // Emitted on the thread of the writer's owner.
    void failed(const QString &reason);

private:
    struct Worker;
    void workerFailed();

    std::unique_ptr<Worker> m_thread;
    CaptureFormat m_format = CaptureFormat::Raw;
    QString m_path;
    qint64 m_size = 0;
};
