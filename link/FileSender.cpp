#include "FileSender.h"

#include <QFileInfo>

#include <cerrno>

FileSender::FileSender(std::function<void(QByteArrayView)> write, std::function<qint64()> queued)
    : m_write(std::move(write)), m_queued(std::move(queued))
{
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &FileSender::pump);
}

std::optional<FileSender::Failure> FileSender::start(const QString &path)
{
    m_path = path;
    m_given = 0;
    m_sentAtEnd = 0;
    m_atEnd = false;
    m_failure = {};
    // A path that names a pipe or a device is refused before it is opened: opening a pipe
    // with no writer would wait for one.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        m_failure.notAFile = true;
        return m_failure;
    }
    m_file.setFileName(path);
    errno = 0;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_failure.error = errno;
        m_failure.systemText = m_file.errorString();
        return m_failure;
    }
    m_size = m_file.size();
    // The first turn runs from the event loop, once the caller has taken the start.
    m_nextTurn.start();
    return std::nullopt;
}

void FileSender::pump()
{
    if (!isActive())
        return;
    qint64 handed = 0;
    for (qint64 room = kAhead - m_queued(); !m_atEnd && handed < kAhead && room > 0; room = kAhead - m_queued()) {
        // As much as the link has room for, in one piece: one read, one hand-over.
        m_piece.resize(qsizetype(qMin(room, kAhead - handed)));
        errno = 0;
        const qint64 count = m_file.read(m_piece.data(), m_piece.size());
        if (count < 0) {
            m_failure.error = errno;
            m_failure.systemText = m_file.errorString();
            finish(End::ReadError);
            return;
        }
        if (count == 0) {
            m_atEnd = true;
            break;
        }
        m_write(QByteArrayView(m_piece.constData(), count));
        m_given += count;
        handed += count;
    }
    if (handed > 0)
        emit progressed();
    if (m_atEnd) {
        if (m_queued() == 0)
            finish(End::Done);
        return;
    }
    // Stopped at the turn's bound with room in the link: the next turn follows the events
    // that came meanwhile. A full link calls again once it has taken bytes.
    if (m_queued() < kAhead)
        m_nextTurn.start();
}

void FileSender::linkTook()
{
    if (isActive())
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
    return qMax<qint64>(0, m_given - m_queued());
}

void FileSender::finish(End end)
{
    // What the link still holds of a stopped file goes on, but is not counted as sent
    // here: only what was taken by now.
    m_sentAtEnd = end == End::Done ? m_given : qMax<qint64>(0, m_given - m_queued());
    m_nextTurn.stop();
    m_file.close();
    emit ended(end);
}
