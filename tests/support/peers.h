#pragma once

// The far ends of a link, shared by tests, benchmarks and fuzz targets: a pseudo-terminal
// standing in for a serial device, a TCP server on 127.0.0.1, and a writer that floods
// either from a thread. Header only; every wait is bounded.
//
//   PtyPeer device;                       // the link opens device.devicePath()
//   device.send("ping");                  // bytes the device sends to the link
//   QTRY_COMPARE(device.received(), QByteArray("pong"));
//   device.unplug();                      // the device vanishes
//
//   NamedPty named;                       // a device under a fixed name (named.path())
//   QVERIFY(named.plugIn());              // a device takes the name; named.peer() is it
//   QVERIFY(named.unplug());              // the device and its name vanish
//
//   TcpPeer server;                       // the link connects to 127.0.0.1:server.port()
//   QVERIFY(server.waitForClient());
//   server.send("ping");
//   QTRY_COMPARE(server.received(), QByteArray("pong"));
//
//   LoopbackServer raw;                   // the same server, its client a bare descriptor
//   FloodWriter writer;                   // for a writer thread (benchmarks)
//   writer.start(raw.takeClient(), data);

#include "link_peers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <limits>
#include <memory>
#include <thread>

namespace peers {
// The longest a peer waits for the other side, in milliseconds.
constexpr int kPeerTimeoutMs = 5000;
// Bytes taken from a descriptor at a time.
constexpr size_t kChunkSize = 4096;
// The pause between two looks at a condition that sends no wake-up, in milliseconds.
constexpr int kNapMs = 1;
} // namespace peers

// A pseudo-terminal pair in raw mode. The link opens the device side (the slave,
// /dev/pts/N); the test works the controller side (the master). The peer keeps a device
// descriptor of its own, which never reads: it keeps the termios between opens of the
// link and tells how many bytes wait on the device side.
class PtyPeer {
public:
    PtyPeer()
    {
        termios raw{};
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B38400);
        raw.c_cflag |= CREAD;
        char name[128] = {};
        if (::openpty(&m_master, &m_device, name, &raw, nullptr) != 0) {
            m_master = m_device = -1;
            return;
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // A program the test starts must not hold either side by inheritance.
        for (int side : {m_master, m_device})
            ::fcntl(side, F_SETFD, FD_CLOEXEC);
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyPeer() { unplug(); }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isValid() const { return m_master >= 0; }
    // The device path the link opens, such as /dev/pts/3.
    QString devicePath() const { return m_path; }
    // The controller side, non-blocking, for a writer of its own (FloodWriter).
    int masterFd() const { return m_master; }

    // Sends bytes to whoever has the device open. False if they could not all be
    // written within the peer time-out.
    bool send(QByteArrayView bytes)
    {
        const QDeadlineTimer deadline(peers::kPeerTimeoutMs);
        qsizetype done = 0;
        while (m_master >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd waitFor{m_master, POLLOUT, 0};
            if (::poll(&waitFor, 1, int(deadline.remainingTime())) <= 0)
                return false;
        }
        return done == bytes.size();
    }

    // Everything the link has written to the device so far; never waits.
    QByteArray received()
    {
        char chunk[peers::kChunkSize];
        while (m_master >= 0) {
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_received.append(chunk, n);
        }
        return m_received;
    }

    // Bytes sent by the peer that no one has read from the device yet.
    int queuedAtDevice() const
    {
        int count = -1;
        if (m_device >= 0)
            ::ioctl(m_device, TIOCINQ, &count);
        return count;
    }

    // Waits until count bytes wait on the device side: the kernel moves what send()
    // wrote there a little later. It does not run the event loop, so an open link cannot
    // take the bytes meanwhile; use it, not QTRY_COMPARE, while a link is open.
    bool waitForQueued(int count, int timeoutMs = peers::kPeerTimeoutMs) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (queuedAtDevice() < count) {
            if (deadline.hasExpired())
                return false;
            ::poll(nullptr, 0, peers::kNapMs);
        }
        return queuedAtDevice() == count;
    }

    // The device's termios. The kernel keeps a pseudo-terminal at 8 data bits, no parity
    // and CREAD whatever is asked; speed, stop bits, PARODD and CMSPAR are kept as set.
    // Debian's glibc reports a change that the kernel left wholly undone as a failure.
    bool getTermios(termios *line) const { return m_master >= 0 && ::tcgetattr(m_master, line) == 0; }
    bool setTermios(const termios &line) { return m_master >= 0 && ::tcsetattr(m_master, TCSANOW, &line) == 0; }

    // The device vanishes: whoever still has it open gets a hang-up.
    void unplug()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_device >= 0)
            ::close(m_device);
        m_master = m_device = -1;
    }

private:
    int m_master = -1;
    int m_device = -1;
    QString m_path;
    QByteArray m_received;
};

// A device reached under a fixed name, as udev or socat's link= names one: a link to a
// pseudo-terminal's device in a folder of its own. A device that comes back is another
// pseudo-terminal under the same name.
class NamedPty {
public:
    NamedPty() : m_path(m_dir.filePath(QStringLiteral("ttyV0"))) {}

    const QString &path() const { return m_path; }
    // The device now under the name; valid after plugIn().
    PtyPeer &peer() { return *m_peer; }

    // A new device takes the name. False when the name could not be made.
    bool plugIn()
    {
        m_peer = std::make_unique<PtyPeer>();
        QFile::remove(m_path);
        return QFile::link(m_peer->devicePath(), m_path);
    }
    // The device vanishes, and its name with it. False when the name was not there.
    bool unplug()
    {
        if (m_peer)
            m_peer->unplug();
        return QFile::remove(m_path);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<PtyPeer> m_peer;
};

// Listens on 127.0.0.1 (never any other address), port chosen by the system, and takes
// one client as a bare descriptor: non-blocking, without Nagle's delay.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        constexpr int kBacklog = 8;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, kBacklog) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackServer()
    {
        if (m_client >= 0)
            ::close(m_client);
        stopListening();
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    bool isListening() const { return m_listener >= 0 && m_port != 0; }
    // 0 when the server could not listen.
    quint16 port() const { return m_port; }
    // Stops listening, so that a connect to port() is refused; a client taken stays.
    void stopListening()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    // The client's connection (the connect itself completes in the kernel); -1 if none
    // came in time. The server keeps it and closes it at its end.
    int takeClient(int timeoutMs = peers::kPeerTimeoutMs)
    {
        pollfd in{m_listener, POLLIN, 0};
        if (m_client < 0 && m_listener >= 0 && ::poll(&in, 1, timeoutMs) == 1) {
            m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            const int on = 1;
            if (m_client >= 0)
                ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        return m_client;
    }
    // The client's descriptor, now the caller's to close.
    int releaseClient()
    {
        const int client = m_client;
        m_client = -1;
        return client;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

// The loopback server with its client as a QTcpSocket of the test's thread.
class TcpPeer {
public:
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.port(); }
    QString portText() const { return QString::number(port()); }
    // Stops listening, so that a connect to port() is refused. A client already taken
    // stays connected.
    void stopListening() { m_server.stopListening(); }

    // Takes the client that connected (the connect itself completes in the kernel).
    bool waitForClient(int timeoutMs = peers::kPeerTimeoutMs)
    {
        if (!m_client && m_server.takeClient(timeoutMs) >= 0) {
            m_client = std::make_unique<QTcpSocket>();
            if (!m_client->setSocketDescriptor(m_server.releaseClient()))
                m_client.reset();
        }
        return m_client != nullptr;
    }
    QTcpSocket *client() const { return m_client.get(); }

    // Sends bytes and waits until the system has taken them all.
    bool send(QByteArrayView bytes)
    {
        if (!m_client || m_client->write(bytes.data(), bytes.size()) != bytes.size())
            return false;
        while (m_client->bytesToWrite() > 0) {
            if (!m_client->waitForBytesWritten(peers::kPeerTimeoutMs))
                return false;
        }
        return true;
    }

    // Everything the client has sent so far; never waits.
    QByteArray received()
    {
        if (m_client) {
            if (m_client->state() == QAbstractSocket::ConnectedState)
                m_client->waitForReadyRead(0);
            m_received += m_client->readAll();
        }
        return m_received;
    }

    // Ends the connection in order (FIN): the client reads what was sent, then the end.
    void closeClient()
    {
        if (m_client)
            m_client->disconnectFromHost();
    }
    // Resets the connection (RST): what was in flight is lost, and the client's next
    // send fails.
    void resetClient()
    {
        if (!m_client)
            return;
        const linger hardClose{1, 0};
        ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
        m_client->abort();
    }

private:
    LoopbackServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QByteArray m_received;
};

// Writes data into a descriptor from a thread of its own: as fast as the other side
// takes it, or paced at rate bytes per second (rate > 0), once or over and over (loop),
// until done or stop(). For benchmarks' floods and paced feeds.
class FloodWriter {
public:
    ~FloodWriter() { stop(); }

    void start(int fd, QByteArray data, qint64 rate = 0, bool loop = false)
    {
        stop();
        m_stop = false;
        m_done = false;
        m_written = 0;
        m_waitedNs = 0;
        m_thread = std::thread([this, fd, data = std::move(data), rate, loop] {
            using Clock = std::chrono::steady_clock;
            const auto started = Clock::now();
            const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
            qint64 written = 0;
            while (!m_stop && !data.isEmpty() && (loop || written < data.size())) {
                qint64 due = loop ? std::numeric_limits<qint64>::max() : data.size() - written;
                if (rate > 0) {
                    const timespec nap{0, 1000000}; // a 1 ms step
                    ::nanosleep(&nap, nullptr);
                    due = std::min(due, qint64(seconds() * double(rate)) - written);
                }
                while (due > 0 && !m_stop) {
                    const qint64 at = written % data.size();
                    const qint64 chunk = std::min<qint64>({due, data.size() - at, 64 * 1024});
                    const ssize_t n = ::write(fd, data.constData() + at, size_t(chunk));
                    if (n > 0) {
                        written += n;
                        due -= n;
                        m_written = written;
                        continue;
                    }
                    if (n < 0 && errno != EINTR && errno != EAGAIN) {
                        m_stop = true;
                        break;
                    }
                    // The other side takes nothing more for now: held back.
                    const auto waitStart = Clock::now();
                    pollfd out{fd, POLLOUT, 0};
                    ::poll(&out, 1, 10);
                    m_waitedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - waitStart).count();
                }
            }
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            m_cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            m_seconds = seconds();
            m_done = true;
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    bool done() const { return m_done; }
    qint64 written() const { return m_written; }
    // The writer thread's own CPU seconds, once it has ended.
    double cpuSeconds() const { return m_cpu; }
    // Of the writer's time, the share spent waiting for the other side to take more.
    double heldShare() const { return m_seconds > 0 ? double(m_waitedNs) / 1e9 / m_seconds : 0; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_written{0};
    std::atomic<qint64> m_waitedNs{0};
    double m_cpu = 0;
    double m_seconds = 0;
};

