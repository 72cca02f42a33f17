#include "CaptureWriter.h"

#include "CaptureLog.h"
#include "DiskSync.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// How long the thread waits for a full pipe to take more before it looks whether it is
// to give up, in milliseconds.
constexpr int kPollStepMs = 50;
// After a stop has given up, how long it waits for the thread to notice, in milliseconds.
// A write the system itself holds (a file on a server that has gone) is left to end on
// its own.
constexpr int kGiveUpWaitMs = 500;

} // namespace

// The file and the thread that writes it. The buffer and the flags are shared under the
// mutex; the file belongs to the thread until it has ended. The thread holds the worker
// too, so a stop may leave a write the system holds and the thread ends on its own.
struct CaptureWriter::Worker {
    QFile file;
    QString path; // a file opened from its descriptor forgets its name
    std::mutex mutex;
    std::condition_variable wake;  // to the thread: more to write, or stop
    std::condition_variable ended; // to the owner: the thread has finished
    QByteArray pending;            // taken, not yet handed to the file
    Clock::time_point writeBy;     // when the oldest pending byte must be written
    bool stopping = false;
    bool finished = false;
    bool broken = false;           // the capture has failed; nothing more is taken
    CaptureFailure failure;        // why, for the owner
    CaptureWriter *owner = nullptr; // null once the owner waits no longer
    bool wroteNoticed = false;     // a wrote() is on its way to the owner
    std::atomic<bool> giveUp{false};
    std::atomic<qint64> written{0};
    std::thread thread;

    void run();
    CaptureFailure writeOut(const QByteArray &bytes);
    void noteWritten();
    void fail(const CaptureFailure &why);
};

void CaptureWriter::Worker::noteWritten()
{
    std::lock_guard lock(mutex);
    if (!owner || wroteNoticed)
        return;
    wroteNoticed = true;
    QMetaObject::invokeMethod(owner, &CaptureWriter::workerWrote, Qt::QueuedConnection);
}

// Under the mutex. A failure found first stays the reason.
void CaptureWriter::Worker::fail(const CaptureFailure &why)
{
    pending.clear();
    if (broken)
        return;
    broken = true;
    failure = why;
    if (owner)
        QMetaObject::invokeMethod(owner, &CaptureWriter::workerFailed, Qt::QueuedConnection);
}

CaptureFailure CaptureWriter::Worker::writeOut(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        CaptureFailure failure;
        const qint64 n = writeSome(file, bytes.constData() + done, bytes.size() - done, &failure);
        if (n < 0)
            return failure;
        if (n > 0) {
            done += n;
            written += n;
            noteWritten();
            continue;
        }
        // A full pipe: wait for its reader, but never past a stop that gave up.
        if (giveUp)
            return {CaptureFailure::Cause::GaveUp, 0, {}, 0};
        waitUntilWritable(file, kPollStepMs);
    }
    return {};
}

void CaptureWriter::Worker::run()
{
    QByteArray writing;
    Clock::time_point lastSync = Clock::now();
    std::unique_lock lock(mutex);
    while (!broken) {
        if (pending.isEmpty()) {
            if (stopping)
                break;
            wake.wait(lock, [this] { return stopping || broken || !pending.isEmpty(); });
            continue;
        }
        wake.wait_until(lock, writeBy, [this] { return stopping || broken || pending.size() >= kBlockBytes; });
        if (broken)
            break;
        const bool timed = pending.size() < kBlockBytes;
        writing.swap(pending);
        lock.unlock();

        CaptureFailure failure = writeOut(writing);
        writing.resize(0); // keeps its capacity for the next swap
        // What waited for its second goes to the disk at once. During a flood the blocks
        // never wait; the disk still gets them at least once a second. A file removed
        // meanwhile is found then too.
        const Clock::time_point now = Clock::now();
        if (!failure.failed() && (timed || now - lastSync >= std::chrono::milliseconds(kFlushMs))) {
            failure = syncToDisk(file.handle());
            if (!failure.failed())
                failure = checkStillAt(file.handle(), path);
            lastSync = now;
        }

        lock.lock();
        if (failure.failed())
            fail(failure);
    }
    if (!broken) {
        lock.unlock();
        const CaptureFailure failure = syncToDisk(file.handle());
        lock.lock();
        if (failure.failed())
            fail(failure);
    }
    finished = true;
    ended.notify_all();
}

CaptureWriter::CaptureWriter() = default;

CaptureWriter::~CaptureWriter()
{
    stop();
}

CaptureFailure CaptureWriter::start(const QString &path, CaptureFormat format, bool append)
{
    stop();
    auto worker = std::make_shared<Worker>();
    worker->file.setFileName(path);
    worker->path = path;
    // Only a regular file has an end to append to; a device such as /dev/full or a pipe is
    // written as it is.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (!append)
        mode |= QIODevice::Truncate;
    else if (QFileInfo(path).isFile())
        mode |= QIODevice::Append;
    const CaptureFailure failure = openCaptureFile(worker->file, mode);
    if (failure.failed())
        return failure;
    m_format = format;
    m_path = path;
    // A device such as /dev/full has no size; what is appended to it counts from 0.
    m_startSize = qMax<qint64>(0, worker->file.size());
    m_taken = 0;
    m_size = m_startSize;
    worker->owner = this;
    worker->pending.reserve(kBlockBytes);
    worker->thread = std::thread([worker] { worker->run(); });
    m_worker = std::move(worker);
    return {};
}

qint64 CaptureWriter::size() const
{
    return m_worker ? m_startSize + m_worker->written : m_size;
}

void CaptureWriter::add(const char *bytes, qsizetype count)
{
    if (!m_worker || count <= 0)
        return;
    const QByteArray line = m_format == CaptureFormat::Log
        ? captureLogLine(QDateTime::currentDateTime(), QByteArrayView(bytes, count))
        : QByteArray();
    const QByteArrayView taken = m_format == CaptureFormat::Log ? QByteArrayView(line)
                                                               : QByteArrayView(bytes, count);
    bool wakeNow = false;
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->broken)
            return;
        // Everything taken that the file has not: what waits here and what the thread
        // is writing.
        if (m_taken - m_worker->written + taken.size() > kMaxQueuedBytes) {
            m_worker->giveUp = true;
            m_worker->fail({CaptureFailure::Cause::TooSlow, 0, {}, 0});
            wakeNow = true;
        } else {
            if (m_worker->pending.isEmpty()) {
                m_worker->writeBy = Clock::now() + std::chrono::milliseconds(kFlushMs);
                wakeNow = true;
            }
            m_worker->pending.append(taken.data(), taken.size());
            m_taken += taken.size();
            wakeNow = wakeNow || m_worker->pending.size() >= kBlockBytes;
        }
    }
    if (wakeNow)
        m_worker->wake.notify_one();
}

CaptureFailure CaptureWriter::stop()
{
    if (!m_worker)
        return {};
    const std::shared_ptr<Worker> worker = std::move(m_worker);
    CaptureFailure failure;
    bool ended = false;
    {
        std::unique_lock lock(worker->mutex);
        worker->stopping = true;
        worker->wake.notify_one();
        // Waited for as long as the file takes bytes, up to the limit; one that takes
        // nothing for kStopWaitMs is given up.
        const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kStopLimitMs);
        qint64 seen = worker->written;
        const auto isFinished = [&] { return worker->finished; };
        while (!(ended = worker->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), isFinished))) {
            if (worker->written == seen || Clock::now() >= limit)
                break;
            seen = worker->written;
        }
        if (!ended) {
            worker->giveUp = true;
            ended = worker->ended.wait_for(lock, std::chrono::milliseconds(kGiveUpWaitMs), isFinished);
            if (!worker->broken) {
                worker->broken = true;
                worker->failure = {CaptureFailure::Cause::GaveUp, 0, {}, 0};
            }
        }
        worker->owner = nullptr;
        failure = worker->failure;
    }
    if (ended) {
        worker->thread.join();
        worker->file.close();
    } else {
        // The system holds the write: the thread ends, and closes the file, once the
        // write returns. It no longer reaches this object.
        worker->thread.detach();
    }
    m_size = m_startSize + worker->written;
    if (failure.failed())
        failure.unwritten = qMax<qint64>(0, m_taken - worker->written);
    return failure;
}

void CaptureWriter::workerFailed()
{
    // Only a capture that is still the one that failed is stopped: a stop and a new
    // start may have come in between.
    if (!m_worker)
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        if (!m_worker->broken)
            return;
    }
    const CaptureFailure failure = stop();
    emit failed(failure);
}

void CaptureWriter::workerWrote()
{
    if (m_worker) {
        std::lock_guard lock(m_worker->mutex);
        m_worker->wroteNoticed = false;
    }
    emit wrote();
}
