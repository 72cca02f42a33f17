#pragma once

// The far ends of the window's link for benchmarks, on plain descriptors so that a
// thread of their own can work them while the window runs its event loop: a TCP
// server on 127.0.0.1 only, a pseudo-terminal standing in for a serial device, and a
// writer that floods either from a stream (Streams.h), bounded in bytes and seconds.

#include "Streams.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace peers {
// The longest a peer waits for the other side, in milliseconds.
constexpr int kWaitMs = 5000;
} // namespace peers

// Listens on 127.0.0.1 (never any other address), port chosen by the system, and
// takes one client. The taken connection is non-blocking, without Nagle's delay.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackServer()
    {
        if (m_client >= 0)
            ::close(m_client);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // 0 when the server could not listen.
    quint16 port() const { return m_port; }

    // The client's connection (the connect itself completes in the kernel); -1 if none
    // came in time.
    int takeClient()
    {
        pollfd in{m_listener, POLLIN, 0};
        if (m_client < 0 && ::poll(&in, 1, peers::kWaitMs) == 1) {
            m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            const int on = 1;
            if (m_client >= 0)
                ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        return m_client;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

// A pseudo-terminal pair, raw. The window opens the device (slave) path; the peer works
// the non-blocking master. The peer keeps a device descriptor of its own, so the
// device lives between opens; it never reads from it.
class PtyDevice {
public:
    PtyDevice()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_device, name, nullptr, nullptr) != 0) {
            m_master = m_device = -1;
            return;
        }
        termios raw{};
        ::tcgetattr(m_device, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_device, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyDevice()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_device >= 0)
            ::close(m_device);
    }
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // Empty when no pseudo-terminal could be made.
    QString devicePath() const { return m_path; }
    int master() const { return m_master; }

private:
    int m_master = -1;
    int m_device = -1;
    QString m_path;
};

// Writes a stream into a non-blocking descriptor from a thread, as fast as the other
// side takes it, until limit bytes are written, the time limit passes or stop().
class StreamWriter {
public:
    ~StreamWriter() { stop(); }

    void start(int fd, ByteStream stream, qint64 limit, std::chrono::milliseconds timeLimit)
    {
        stop();
        m_stop = false;
        m_written = 0;
        m_waitedNs = 0;
        m_done = false;
        m_thread = std::thread([this, fd, stream = std::move(stream), limit, timeLimit] {
            constexpr int kChunk = 4096;
            constexpr int kPollMs = 50;
            using Clock = std::chrono::steady_clock;
            const auto started = Clock::now();
            const auto deadline = started + timeLimit;
            char chunk[kChunk];
            qint64 at = 0;
            while (at < limit && !m_stop && Clock::now() < deadline) {
                const int size = int(qMin<qint64>(kChunk, limit - at));
                for (int i = 0; i < size; ++i)
                    chunk[i] = stream(at + i);
                const ssize_t n = ::write(fd, chunk, size_t(size));
                if (n > 0) {
                    at += n;
                    m_written = at;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                // The other side takes nothing more for now: held back.
                const auto waitStart = Clock::now();
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, kPollMs);
                m_waitedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - waitStart).count();
            }
            m_seconds = std::chrono::duration<double>(Clock::now() - started).count();
            m_done = true;
        });
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    qint64 written() const { return m_written; }
    bool done() const { return m_done; }
    // Of the writer's time, the share spent waiting for the other side to take more.
    double heldShare() const { return m_seconds > 0 ? m_waitedNs / 1e9 / m_seconds : 0; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_written{0};
    std::atomic<qint64> m_waitedNs{0};
    std::atomic<double> m_seconds{0};
};
