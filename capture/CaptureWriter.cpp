#include "CaptureWriter.h"

#include "CaptureLog.h"
#include "DiskSync.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

// The file and the thread that writes it. The buffer and the flags are shared under the
// mutex; the file belongs to the thread until it has ended.
struct CaptureWriter::Worker {
    QFile file;
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray pending;            // taken, not yet written
    Clock::time_point writeBy;     // when the oldest pending byte must be written
    bool stopping = false;
    bool broken = false;           // a write failed; nothing more is taken
    QString reason;                // why, for the owner
    std::thread thread;

    void run(CaptureWriter *owner);
    QString writeOut(const QByteArray &bytes);
};

QString CaptureWriter::Worker::writeOut(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return file.errorString();
        done += n;
    }
    return {};
}

void CaptureWriter::Worker::run(CaptureWriter *owner)
{
    QByteArray writing;
    Clock::time_point lastSync = Clock::now();
    std::unique_lock lock(mutex);
    for (;;) {
        if (pending.isEmpty()) {
            if (stopping)
                break;
            wake.wait(lock, [this] { return stopping || !pending.isEmpty(); });
            continue;
        }
        wake.wait_until(lock, writeBy, [this] { return stopping || pending.size() >= kBlockBytes; });
        const bool timed = pending.size() < kBlockBytes;
        writing.swap(pending);
        lock.unlock();

        QString failure = writeOut(writing);
        writing.resize(0); // keeps its capacity for the next swap
        // What waited for its second goes to the disk at once. During a flood the blocks
        // never wait; the disk still gets them at least once a second. A file removed
        // meanwhile is found then too.
        const Clock::time_point now = Clock::now();
        if (failure.isEmpty() && (timed || now - lastSync >= std::chrono::milliseconds(kFlushMs))) {
            failure = syncToDisk(file.handle());
            if (failure.isEmpty())
                failure = checkStillAt(file.handle(), file.fileName());
            lastSync = now;
        }

        lock.lock();
        if (!failure.isEmpty()) {
            broken = true;
            reason = failure;
            pending.clear();
            lock.unlock();
            QMetaObject::invokeMethod(owner, &CaptureWriter::workerFailed, Qt::QueuedConnection);
            return;
        }
    }
    lock.unlock();
    const QString failure = syncToDisk(file.handle());
    if (!failure.isEmpty()) {
        lock.lock();
        broken = true;
        reason = failure;
    }
}

CaptureWriter::CaptureWriter() = default;

CaptureWriter::~CaptureWriter()
{
    stop();
}

QString CaptureWriter::start(const QString &path, CaptureFormat format, bool append)
{
    stop();
    auto worker = std::make_unique<Worker>();
    worker->file.setFileName(path);
    // Only a regular file has an end to append to; a device such as /dev/full or a pipe is
    // written as it is.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!append)
        mode |= QIODevice::Truncate;
    else if (QFileInfo(path).isFile())
        mode |= QIODevice::Append;
    if (!worker->file.open(mode))
        return worker->file.errorString();
    m_format = format;
    m_path = path;
    // A device such as /dev/full has no size; what is appended to it counts from 0.
    m_size = qMax<qint64>(0, worker->file.size());
    worker->pending.reserve(kBlockBytes);
    worker->thread = std::thread(&Worker::run, worker.get(), this);
    m_thread = std::move(worker);
    return {};
}

void CaptureWriter::add(const char *bytes, qsizetype count)
{
    if (!m_thread || count <= 0)
        return;
    const QByteArray line = m_format == CaptureFormat::Log
        ? captureLogLine(QDateTime::currentDateTime(), QByteArrayView(bytes, count))
        : QByteArray();
    const QByteArrayView taken = m_format == CaptureFormat::Log ? QByteArrayView(line)
                                                               : QByteArrayView(bytes, count);
    bool wakeNow = false;
    {
        std::lock_guard lock(m_thread->mutex);
        if (m_thread->broken)
            return;
        if (m_thread->pending.isEmpty()) {
            m_thread->writeBy = Clock::now() + std::chrono::milliseconds(kFlushMs);
            wakeNow = true;
        }
        m_thread->pending.append(taken.data(), taken.size());
        wakeNow = wakeNow || m_thread->pending.size() >= kBlockBytes;
    }
    m_size += taken.size();
    if (wakeNow)
        m_thread->wake.notify_one();
}

QString CaptureWriter::stop()
{
    if (!m_thread)
        return {};
    {
        std::lock_guard lock(m_thread->mutex);
        m_thread->stopping = true;
    }
    m_thread->wake.notify_one();
    m_thread->thread.join();
    m_thread->file.close();
    const QString reason = m_thread->reason;
    m_thread.reset();
    return reason;
}

void CaptureWriter::workerFailed()
{
    // Only a capture that is still the one that failed is stopped: a stop and a new
    // start may have come in between.
    if (!m_thread || !m_thread->broken)
        return;
    const QString reason = stop();
    emit failed(reason);
}
