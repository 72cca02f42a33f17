// The peers of link_peers.h on Linux: a pseudo-terminal under a name of its own, and a
// listener whose queue is full.
#include "link_peers.h"

#include "peers.h"

#include <QSocketNotifier>

#include <termios.h>

namespace {

// The rates of the B constants the tests ask for.
int baudOf(speed_t speed)
{
    static constexpr std::pair<speed_t, int> kRates[] = {
        {B1200, 1200},   {B2400, 2400},     {B4800, 4800},     {B9600, 9600},   {B19200, 19200},
        {B38400, 38400}, {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B921600, 921600},
    };
    for (const auto &[constant, rate] : kRates) {
        if (constant == speed)
            return rate;
    }
    return 0;
}

} // namespace

// Sends from the event loop, as the far end of a cable does, so that a flood larger than
// the terminal's buffer reaches a link that reads in the same thread.
struct SerialPeer::Private {
    NamedPty device;
    QByteArray unsent;
    std::unique_ptr<QSocketNotifier> writable;

    bool plugIn()
    {
        unsent.clear();
        writable.reset();
        if (!device.plugIn() || !device.peer().isValid())
            return false;
        writable = std::make_unique<QSocketNotifier>(device.peer().masterFd(), QSocketNotifier::Write);
        writable->setEnabled(false);
        QObject::connect(writable.get(), &QSocketNotifier::activated, writable.get(), [this] { sendSome(); });
        return true;
    }
    void sendSome()
    {
        while (!unsent.isEmpty()) {
            const ssize_t n = ::write(device.peer().masterFd(), unsent.constData(), size_t(unsent.size()));
            if (n <= 0)
                break;
            unsent.remove(0, qsizetype(n));
        }
        writable->setEnabled(!unsent.isEmpty());
    }
};

SerialPeer::SerialPeer()
    : d(std::make_unique<Private>())
{
    d->plugIn();
}

SerialPeer::~SerialPeer() = default;

bool SerialPeer::isValid() const
{
    return d->writable != nullptr;
}

QString SerialPeer::portName() const
{
    return d->device.path();
}

bool SerialPeer::canUnplug() const
{
    return true;
}

bool SerialPeer::send(QByteArrayView bytes)
{
    if (!d->writable)
        return false;
    d->unsent.append(bytes.data(), bytes.size());
    d->sendSome();
    return true;
}

QByteArray SerialPeer::received()
{
    return d->device.peer().received();
}

bool SerialPeer::unplug()
{
    d->writable.reset();
    d->unsent.clear();
    return d->device.unplug();
}

bool SerialPeer::plugIn()
{
    return d->plugIn();
}

std::optional<SerialPeer::Line> SerialPeer::heldLine()
{
    termios line{};
    if (!d->device.peer().getTermios(&line))
        return std::nullopt;
    return Line{baudOf(::cfgetospeed(&line)), bool(line.c_cflag & CSTOPB)};
}

QString SerialPeer::absentPortName()
{
    return QStringLiteral("lintaro-no-such-port");
}

QString SerialPeer::notSerialPortName()
{
    return QStringLiteral("/dev/null");
}

SilentServer::SilentServer()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(int(m_listener), reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(int(m_listener), 0) != 0
        || ::getsockname(int(m_listener), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // A backlog of 0 takes one connection, which is never accepted.
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_filler >= 0 && ::connect(int(m_filler), reinterpret_cast<sockaddr *>(&address), length) == 0)
        m_port = ntohs(address.sin_port);
}

SilentServer::~SilentServer()
{
    for (qintptr descriptor : {m_filler, m_listener}) {
        if (descriptor >= 0)
            ::close(int(descriptor));
    }
}
