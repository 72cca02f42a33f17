#pragma once

// The far ends of a link, made inside a test: a pseudo-terminal standing in for a serial
// device, and a TCP server on 127.0.0.1. Header only; every wait is bounded.
//
//   PtyPeer device;                       // the link opens device.devicePath()
//   device.send("ping");                  // bytes the device sends to the link
//   QTRY_COMPARE(device.received(), QByteArray("pong"));
//   device.unplug();                      // the device vanishes
//
//   TcpPeer server;                       // the link connects to 127.0.0.1:server.port()
//   QVERIFY(server.waitForClient());
//   server.send("ping");
//   QTRY_COMPARE(server.received(), QByteArray("pong"));

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyPeer() { unplug(); }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isValid() const { return m_master >= 0; }
    // The device path the link opens, such as /dev/pts/3.
    QString devicePath() const { return m_path; }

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

// A TCP server on 127.0.0.1, port chosen by the system, that takes one client.
class TcpPeer {
public:
    TcpPeer() { m_server.listen(QHostAddress::LocalHost, 0); }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }
    // Stops listening, so that a connect to port() is refused. A client already taken
    // stays connected.
    void stopListening() { m_server.close(); }

    // Takes the client that connected (the connect itself completes in the kernel).
    bool waitForClient(int timeoutMs = peers::kPeerTimeoutMs)
    {
        if (!m_client && (m_server.hasPendingConnections() || m_server.waitForNewConnection(timeoutMs))) {
            m_client.reset(m_server.nextPendingConnection());
            m_client->setParent(nullptr); // owned here, not by the server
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
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QByteArray m_received;
};
