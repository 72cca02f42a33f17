#pragma once

// A named pipe (FIFO) in a temporary folder, for a capture that writes into it: with no
// reader, with a reader that opens it and never reads (the pipe takes what fits, then
// nothing), or one that reads what comes. POSIX only. Header only; every wait is bounded.
//
//   FifoPeer fifo;                        // fifo.path() is the pipe, nobody reads it
//   fifo.rescueAfter(10000);              // after 10 s a reader drains it, so a test of
//                                         // a program that waits on it ends, and fails
//   QVERIFY(fifo.openReader());           // a reader that never reads
//   fifo.drain();                         // what waits in the pipe now

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoPeer {
public:
    FifoPeer()
    {
        m_path = m_dir.filePath(QStringLiteral("fifo"));
        m_valid = m_dir.isValid() && ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~FifoPeer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_rescue.joinable())
            m_rescue.join();
        closeReader();
    }
    FifoPeer(const FifoPeer &) = delete;
    FifoPeer &operator=(const FifoPeer &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }

    // Opens the reading end, non-blocking, and reads nothing until drain().
    bool openReader()
    {
        closeReader();
        m_reader = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_reader >= 0;
    }
    void closeReader()
    {
        if (m_reader >= 0)
            ::close(m_reader);
        m_reader = -1;
    }
    // The most the pipe holds for its reader, in bytes.
    qint64 capacity() const { return m_reader >= 0 ? ::fcntl(m_reader, F_GETPIPE_SZ) : 0; }

    // What waits in the pipe now, read through the reader; never waits.
    QByteArray drain()
    {
        QByteArray got;
        char chunk[64 * 1024];
        while (m_reader >= 0) {
            const ssize_t n = ::read(m_reader, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, n);
        }
        return got;
    }

    // Whether the rescue has had to step in.
    bool rescued() const { return m_rescued; }

    // After ms milliseconds, unless the peer has gone first, a reader of its own opens the
    // pipe and reads and drops whatever comes, so that a program that waits on the pipe
    // (an open waiting for a reader, a write into a full pipe) goes on.
    void rescueAfter(int ms)
    {
        m_rescue = std::thread([this, ms] {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; }))
                return;
            m_rescued = true;
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char chunk[64 * 1024];
            while (fd >= 0 && !m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; })) {
                while (::read(fd, chunk, sizeof chunk) > 0) {
                }
            }
            if (fd >= 0)
                ::close(fd);
        });
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_valid = false;
    int m_reader = -1;
    std::thread m_rescue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_rescued{false};
};
