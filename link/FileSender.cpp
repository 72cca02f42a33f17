#include "FileSender.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The most the reader asks of the file at a time.
constexpr qint64 kReadPiece = FileSender::kAhead;
// How long the sender's end waits for a reader that was told to end, in milliseconds. A
// read the system holds (a share that has gone) is left to end on its own.
constexpr int kReaderEndWaitMs = 1000;

} // namespace

// The file and the thread that reads it ahead. The bytes read and the flags are shared
// under the mutex; the file belongs to the thread, which closes it when it ends. The
// thread holds the reader too, so the sender may let go of it while a read is held up.
struct FileSender::Reader {
    QFile file;
    qint64 size = 0;               // the file's size at the start
    std::mutex mutex;
    std::condition_variable wake;  // to the thread: room for more, or stop
    std::condition_variable ended; // to the sender: the thread has finished
    QByteArray ready;              // read, not yet taken by the sender
    bool atEnd = false;            // everything there is to read has been read
    bool shrunk = false;           // the file ended before size
    bool failed = false;
    Failure failure;
    bool stopping = false;
    bool finished = false;
    FileSender *owner = nullptr;   // null once the sender wants no more news
    bool newsQueued = false;       // a readerNews() is on its way to the sender

    void run();
    // Under the mutex.
    void tellOwner();
};

void FileSender::Reader::tellOwner()
{
    if (!owner || newsQueued)
        return;
    newsQueued = true;
    QMetaObject::invokeMethod(owner, &FileSender::readerNews, Qt::QueuedConnection);
}

void FileSender::Reader::run()
{
    QByteArray piece;
    qint64 read = 0;
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (ready.size() >= kReadAhead) {
            wake.wait(lock, [this] { return stopping || ready.size() < kReadAhead; });
            continue;
        }
        lock.unlock();
        piece.resize(qsizetype(kReadPiece));
        errno = 0;
        const qint64 count = file.read(piece.data(), piece.size());
        const int error = errno;
        lock.lock();
        if (count < 0) {
            failed = true;
            failure.error = error;
            failure.systemText = file.errorString();
        } else {
            ready.append(piece.constData(), qsizetype(count));
            read += count;
            atEnd = count == 0;
            shrunk = atEnd && read < size;
        }
        tellOwner();
        if (failed || atEnd)
            break;
    }
    lock.unlock();
    file.close();
    lock.lock();
    finished = true;
    ended.notify_all();
}

FileSender::FileSender(std::function<void(QByteArrayView)> write, std::function<qint64()> queued)
    : m_write(std::move(write)), m_queued(std::move(queued))
{
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &FileSender::pump);
}

FileSender::~FileSender()
{
    if (!m_reader)
        return;
    const std::shared_ptr<Reader> reader = std::move(m_reader);
    std::unique_lock lock(reader->mutex);
    reader->owner = nullptr;
    reader->stopping = true;
    reader->wake.notify_one();
    // The file is closed before the sender goes, unless the system holds a read.
    reader->ended.wait_for(lock, std::chrono::milliseconds(kReaderEndWaitMs), [&] { return reader->finished; });
}

std::optional<FileSender::Failure> FileSender::start(const QString &path)
{
    Failure failure;
    // A path that names a pipe or a device is refused before it is opened: opening a pipe
    // with no writer would wait for one.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        failure.notAFile = true;
        return failure;
    }
    auto reader = std::make_shared<Reader>();
    reader->file.setFileName(path);
    errno = 0;
    if (!reader->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        failure.error = errno;
        failure.systemText = reader->file.errorString();
        return failure;
    }
    m_path = path;
    m_size = reader->file.size();
    m_given = 0;
    m_taken = 0;
    m_sentAtEnd = 0;
    m_end.reset();
    m_failure = {};
    reader->size = m_size;
    reader->owner = this;
    // The file moves to the thread: it is the one that reads and closes it.
    std::thread([reader] { reader->run(); }).detach();
    m_reader = std::move(reader);
    return std::nullopt;
}

void FileSender::readerNews()
{
    if (!m_reader)
        return;
    {
        std::lock_guard lock(m_reader->mutex);
        m_reader->newsQueued = false;
    }
    pump();
}

void FileSender::pump()
{
    if (!m_reader)
        return;
    Reader &reader = *m_reader;
    qint64 handed = 0;
    for (qint64 room = kAhead - m_queued(); handed < kAhead && room > 0; room = kAhead - m_queued()) {
        // As much as the link has room for of what was read, in one piece: one hand-over.
        {
            std::lock_guard lock(reader.mutex);
            const qsizetype count = qsizetype(std::min({room, kAhead - handed, qint64(reader.ready.size())}));
            if (count == 0)
                break;
            const bool wasFull = reader.ready.size() >= kReadAhead;
            m_piece.resize(count);
            std::copy_n(reader.ready.constData(), count, m_piece.data());
            reader.ready.remove(0, count);
            if (wasFull)
                reader.wake.notify_one();
        }
        m_write(m_piece);
        // The write may have ended the sending: a link that finds its peer gone inside it.
        if (!isActive())
            return;
        m_given += m_piece.size();
        handed += m_piece.size();
        // A file that grows while it is sent is sent as far as it goes.
        m_size = qMax(m_size, m_given);
        noteTaken();
    }
    if (handed > 0)
        emit progressed();
    bool empty = false;
    bool atEnd = false;
    bool failed = false;
    bool shrunk = false;
    {
        std::lock_guard lock(reader.mutex);
        empty = reader.ready.isEmpty();
        atEnd = reader.atEnd;
        failed = reader.failed;
        shrunk = reader.shrunk;
        if (failed)
            m_failure = reader.failure;
    }
    // What was read before an error or the end goes first.
    if (empty && failed) {
        finish(End::ReadError);
        return;
    }
    if (empty && atEnd) {
        if (m_queued() == 0)
            finish(shrunk ? End::Shrunk : End::Done);
        return;
    }
    // Stopped at the turn's bound with room in the link: the next turn follows the events
    // that came meanwhile. A full link calls again once it has taken bytes; a reader with
    // nothing ready, once it has read more.
    if (!empty && m_queued() < kAhead)
        m_nextTurn.start();
}

qint64 FileSender::takenNow() const
{
    return qBound<qint64>(0, m_given - m_queued(), m_given);
}

void FileSender::noteTaken()
{
    m_taken = takenNow();
}

void FileSender::linkTook()
{
    if (!isActive())
        return;
    noteTaken();
    m_nextTurn.start();
}

void FileSender::stop()
{
    if (isActive())
        finish(End::Stopped);
}

void FileSender::linkLost()
{
    if (isActive())
        finish(End::LinkLost);
}

qint64 FileSender::sent() const
{
    if (!isActive())
        return m_sentAtEnd;
    return takenNow();
}

void FileSender::finish(End end)
{
    // What the link still holds of a stopped file goes on, but is not counted as sent
    // here: only what was taken by now. A lost link has dropped what it held: what it had
    // taken before is what went.
    switch (end) {
    case End::Done:
    case End::Shrunk:
        m_sentAtEnd = m_given;
        break;
    case End::LinkLost:
        m_sentAtEnd = m_taken;
        break;
    case End::Stopped:
    case End::ReadError:
        noteTaken();
        m_sentAtEnd = m_taken;
        break;
    }
    m_end = end;
    m_nextTurn.stop();
    {
        const std::shared_ptr<Reader> reader = std::move(m_reader);
        std::lock_guard lock(reader->mutex);
        reader->owner = nullptr;
        reader->stopping = true;
        reader->wake.notify_one();
    }
    emit ended(end);
}
