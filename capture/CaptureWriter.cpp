#include "CaptureWriter.h"

#include "CaptureLog.h"
#include "DiskSync.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {

// How long the thread waits for a full pipe to take more before it looks whether it is
// to give up, in milliseconds.
constexpr int kPollStepMs = 50;
// After a capture has been given up, how long the owner waits for its thread to notice,
// in milliseconds. A write the system itself holds (a file on a server that has gone) is
// left to end on its own.
constexpr int kGiveUpWaitMs = 500;
// The most the destruction of the writer waits for stopped captures, in milliseconds.
constexpr int kDestroyWaitMs = 10000;

} // namespace

// The file and the thread that writes it. The buffer and the flags are shared under the
// mutex; the file belongs to the thread until it has ended. The thread holds the worker
// too, so the owner may let go of a write the system holds and the thread ends on its own.
struct CaptureWriter::Worker {
    QFile file;
    QString path; // a file opened from its descriptor forgets its name
    CaptureFormat format = CaptureFormat::Raw;
    std::mutex mutex;
    std::condition_variable wake;  // to the thread: more to write, or stop
    std::condition_variable ended; // to the owner: the thread has finished
    QByteArray pending;            // taken, not yet handed to the file
    Clock::time_point writeBy;     // when the oldest pending byte must be written
    bool stopping = false;
    bool finished = false;
    bool broken = false;           // the capture has failed; nothing more is taken
    CaptureFailure failure;        // why, for the owner
    CaptureWriter *owner = nullptr; // null once the owner wants no more news
    bool wroteNoticed = false;     // a wrote() is on its way to the owner
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> giveUp{false};
    std::atomic<qint64> written{0};
    qint64 startSize = 0;          // the file's size at the start
    qint64 taken = 0;              // bytes taken since the start; the owner's thread only
    std::thread thread;

    void run();
    CaptureFailure writeOut(const QByteArray &bytes);
    void noteWritten();
    void fail(const CaptureFailure &why);
    // Under the mutex, once the thread has finished.
    void announceEnd(const std::shared_ptr<Worker> &self);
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
}

void CaptureWriter::Worker::announceEnd(const std::shared_ptr<Worker> &self)
{
    if (!owner)
        return;
    CaptureWriter *to = owner;
    QMetaObject::invokeMethod(to, [to, self] { to->workerEnded(self); }, Qt::QueuedConnection);
}

CaptureFailure CaptureWriter::Worker::writeOut(const QByteArray &bytes)
{
    qsizetype done = 0;
    // After a stop, a file that takes nothing for kStopWaitMs is given up; the wait starts
    // again with every byte it takes, and at the stop itself.
    Clock::time_point lastTaken = Clock::now();
    bool stopSeen = stopRequested;
    while (done < bytes.size()) {
        CaptureFailure failure;
        const qint64 n = writeSome(file, bytes.constData() + done, bytes.size() - done, &failure);
        if (n < 0)
            return failure;
        if (n > 0) {
            done += n;
            written += n;
            lastTaken = Clock::now();
            noteWritten();
            continue;
        }
        // A full pipe: wait for its reader, but never past a give-up.
        if (giveUp)
            return {CaptureFailure::Cause::GaveUp, 0, {}, 0};
        if (stopRequested && !stopSeen) {
            stopSeen = true;
            lastTaken = Clock::now();
        }
        if (stopSeen && Clock::now() - lastTaken >= std::chrono::milliseconds(kStopWaitMs))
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
    // The file is closed here, so that it is complete for whoever looks once the end is
    // known.
    lock.unlock();
    file.close();
    lock.lock();
    finished = true;
    ended.notify_all();
}

CaptureWriter::CaptureWriter() = default;

CaptureWriter::~CaptureWriter()
{
    stop();
    // Whoever listens may be going away with the writer.
    blockSignals(true);
    finishAll(kDestroyWaitMs);
}

CaptureFailure CaptureWriter::start(const QString &path, CaptureFormat format, bool append)
{
    stop();
    auto worker = std::make_shared<Worker>();
    worker->file.setFileName(path);
    worker->path = path;
    worker->format = format;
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
    m_path = path;
    // A device such as /dev/full has no size; what is appended to it counts from 0.
    worker->startSize = qMax<qint64>(0, worker->file.size());
    worker->owner = this;
    worker->pending.reserve(kBlockBytes);
    worker->thread = std::thread([worker] {
        worker->run();
        std::lock_guard lock(worker->mutex);
        worker->announceEnd(worker);
    });
    m_worker = std::move(worker);
    return {};
}

qint64 CaptureWriter::size() const
{
    const Worker *last = m_worker ? m_worker.get() : m_finishing.empty() ? nullptr : m_finishing.back().get();
    return last ? last->startSize + last->written : m_size;
}

qint64 CaptureWriter::unwritten() const
{
    const Worker *last = m_worker ? m_worker.get() : m_finishing.empty() ? nullptr : m_finishing.back().get();
    return last ? qMax<qint64>(0, last->taken - last->written) : 0;
}

void CaptureWriter::add(const char *bytes, qsizetype count)
{
    if (!m_worker || count <= 0)
        return;
    const QByteArray line = m_worker->format == CaptureFormat::Log
        ? captureLogLine(QDateTime::currentDateTime(), QByteArrayView(bytes, count))
        : QByteArray();
    const QByteArrayView taken = m_worker->format == CaptureFormat::Log ? QByteArrayView(line)
                                                                       : QByteArrayView(bytes, count);
    bool wakeNow = false;
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->broken)
            return;
        // Everything taken that the file has not: what waits here and what the thread
        // is writing.
        if (m_worker->taken - m_worker->written + taken.size() > kMaxQueuedBytes) {
            m_worker->giveUp = true;
            m_worker->fail({CaptureFailure::Cause::TooSlow, 0, {}, 0});
            wakeNow = true;
        } else {
            if (m_worker->pending.isEmpty()) {
                m_worker->writeBy = Clock::now() + std::chrono::milliseconds(kFlushMs);
                wakeNow = true;
            }
            m_worker->pending.append(taken.data(), taken.size());
            m_worker->taken += taken.size();
            wakeNow = wakeNow || m_worker->pending.size() >= kBlockBytes;
        }
    }
    if (wakeNow)
        m_worker->wake.notify_one();
}

void CaptureWriter::stop()
{
    if (!m_worker)
        return;
    std::shared_ptr<Worker> worker = std::move(m_worker);
    {
        std::lock_guard lock(worker->mutex);
        worker->stopping = true;
        worker->stopRequested = true;
    }
    worker->wake.notify_one();
    m_finishing.push_back(std::move(worker));
}

QList<std::pair<QString, CaptureFailure>> CaptureWriter::finishAll(int milliseconds)
{
    QList<std::pair<QString, CaptureFailure>> givenUp;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (const std::shared_ptr<Worker> &worker : std::exchange(m_finishing, {})) {
        bool done = false;
        {
            std::unique_lock lock(worker->mutex);
            const auto isFinished = [&] { return worker->finished; };
            done = worker->ended.wait_until(lock, limit, isFinished);
            if (!done) {
                worker->giveUp = true;
                done = worker->ended.wait_for(lock, std::chrono::milliseconds(kGiveUpWaitMs), isFinished);
                worker->failure = {CaptureFailure::Cause::Unfinished, 0, {}, 0};
                worker->broken = true;
            }
            worker->owner = nullptr;
        }
        if (done) {
            worker->thread.join();
        } else {
            // The system holds the write: the thread ends, and closes the file, once the
            // write returns. It no longer reaches this object.
            worker->thread.detach();
        }
        m_size = worker->startSize + worker->written;
        const CaptureFailure failure = endingOf(*worker);
        if (failure.cause == CaptureFailure::Cause::Unfinished)
            givenUp.append({worker->path, failure});
        else
            emit ended(worker->path, failure);
    }
    return givenUp;
}

CaptureFailure CaptureWriter::endingOf(Worker &worker)
{
    std::lock_guard lock(worker.mutex);
    CaptureFailure failure = worker.failure;
    if (failure.failed())
        failure.unwritten = qMax<qint64>(0, worker.taken - worker.written);
    return failure;
}

void CaptureWriter::workerEnded(const std::shared_ptr<Worker> &worker)
{
    // A capture that stopped by itself is no longer the running one.
    if (worker == m_worker) {
        m_worker.reset();
    } else {
        const auto at = std::find(m_finishing.begin(), m_finishing.end(), worker);
        // Already handled by finishAll().
        if (at == m_finishing.end())
            return;
        m_finishing.erase(at);
    }
    worker->thread.join();
    if (worker->path == m_path)
        m_size = worker->startSize + worker->written;
    emit ended(worker->path, endingOf(*worker));
}

void CaptureWriter::workerWrote()
{
    const auto again = [](Worker &worker) {
        std::lock_guard lock(worker.mutex);
        worker.wroteNoticed = false;
    };
    if (m_worker)
        again(*m_worker);
    for (const std::shared_ptr<Worker> &worker : m_finishing)
        again(*worker);
    emit wrote();
}
