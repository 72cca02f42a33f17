// The peers of link_peers.h on Windows: the COM port scripts/test-windows.sh bridges to
// a pseudo-terminal outside Wine, and a listener whose queue is full.
// Winsock's header must come before the one windows.h would otherwise bring in.
#include <winsock2.h>

#include "link_peers.h"

#include "bridge_peer.h"

#include <QFile>

#include <windows.h>

namespace {

// Asks the runner for the device to go (lose) or come back (restore).
bool signalRunner(const QString &name)
{
    QFile file(qEnvironmentVariable("LINTARO_TEST_SIGNAL_DIR") + u'/' + name);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

struct SerialPeer::Private {
    QString port = qEnvironmentVariable("LINTARO_TEST_LINK_PORT");
    std::unique_ptr<BridgePeer> bridge;

    bool connect()
    {
        bridge = std::make_unique<BridgePeer>();
        if (port.isEmpty() || !bridge->open()) {
            bridge.reset();
            return false;
        }
        return true;
    }
};

SerialPeer::SerialPeer()
    : d(std::make_unique<Private>())
{
    // Connecting also waits for the bridge to have made the device.
    d->connect();
}

SerialPeer::~SerialPeer() = default;

bool SerialPeer::isValid() const
{
    return d->bridge != nullptr;
}

QString SerialPeer::portName() const
{
    return d->port;
}

bool SerialPeer::canUnplug() const
{
    return !qEnvironmentVariableIsEmpty("LINTARO_TEST_SIGNAL_DIR");
}

bool SerialPeer::send(QByteArrayView bytes)
{
    if (!d->bridge)
        return false;
    d->bridge->send(bytes.toByteArray());
    return true;
}

QByteArray SerialPeer::received()
{
    return d->bridge ? d->bridge->received() : QByteArray();
}

bool SerialPeer::unplug()
{
    // The runner keeps the device away once the bridge's peer has gone.
    if (!canUnplug() || !signalRunner(QStringLiteral("lose")))
        return false;
    d->bridge.reset();
    return true;
}

bool SerialPeer::plugIn()
{
    return signalRunner(QStringLiteral("restore")) && d->connect();
}

std::optional<SerialPeer::Line> SerialPeer::heldLine()
{
    const QString path = QStringLiteral("\\\\.\\") + d->port;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DCB held{};
    held.DCBlength = sizeof held;
    const bool read = ::GetCommState(handle, &held);
    ::CloseHandle(handle);
    if (!read)
        return std::nullopt;
    return Line{int(held.BaudRate), held.StopBits == TWOSTOPBITS};
}

QString SerialPeer::absentPortName()
{
    return QStringLiteral("COM231");
}

QString SerialPeer::notSerialPortName()
{
    return QStringLiteral("NUL");
}

SilentServer::SilentServer()
{
    // Winsock stays started for the rest of the test process.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    m_listener = qintptr(listener);
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 0) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // A backlog of 0 takes one connection, which is never accepted.
    const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, 0);
    m_filler = qintptr(filler);
    if (filler != INVALID_SOCKET && ::connect(filler, reinterpret_cast<sockaddr *>(&address), length) == 0)
        m_port = ntohs(address.sin_port);
}

SilentServer::~SilentServer()
{
    for (qintptr socket : {m_filler, m_listener}) {
        if (SOCKET(socket) != INVALID_SOCKET)
            ::closesocket(SOCKET(socket));
    }
}
