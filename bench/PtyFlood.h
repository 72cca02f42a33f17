#pragma once

// A pseudo-terminal whose master side a thread floods with a given stream, so a
// benchmark can drain the slave side as a serial device. Bounded in bytes (the
// stream) and in time (the limit), whatever the reader does.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class PtyFlood {
public:
    PtyFlood() = default;
    ~PtyFlood()
    {
        stop();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyFlood(const PtyFlood &) = delete;
    PtyFlood &operator=(const PtyFlood &) = delete;

    // Makes the pair; the slave is raw (CR stays CR, nothing echoed) and stays open
    // for as long as this lives, so the device exists between opens of the link.
    bool open()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return false;
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_slave, F_SETFL, ::fcntl(m_slave, F_GETFL) | O_NONBLOCK);
        m_slaveName = QString::fromLocal8Bit(name);
        return true;
    }

    // The device path to open as a serial port (/dev/pts/N).
    QString slaveName() const { return m_slaveName; }
    // The slave end, non-blocking, for a reader that polls it directly.
    int slaveFd() const { return m_slave; }

    // Writes stream into the master from a thread until all is written or limit passes.
    void start(QByteArray stream, std::chrono::milliseconds limit)
    {
        stop();
        m_stop = false;
        m_written = 0;
        m_writer = std::thread([this, stream = std::move(stream), limit] {
            constexpr qsizetype kChunk = 4096;
            constexpr int kPollMs = 50;
            const auto deadline = std::chrono::steady_clock::now() + limit;
            qsizetype at = 0;
            while (at < stream.size() && !m_stop && std::chrono::steady_clock::now() < deadline) {
                pollfd out{m_master, POLLOUT, 0};
                if (::poll(&out, 1, kPollMs) <= 0)
                    continue;
                const ssize_t n = ::write(m_master, stream.constData() + at,
                                          size_t(qMin(kChunk, stream.size() - at)));
                if (n > 0) {
                    at += n;
                    m_written = at;
                }
            }
        });
    }

    // Ends the writer (at once if it is still writing) and waits for it.
    void stop()
    {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
    }

    qsizetype written() const { return m_written; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    std::thread m_writer;
    std::atomic<bool> m_stop{false};
    std::atomic<qsizetype> m_written{0};
};
