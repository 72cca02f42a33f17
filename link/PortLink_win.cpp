#include "PortLink.h"

#include "CommPort_win.h"
#include "ParamText.h"
#include "TcpEndpoint.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// The longest a TCP open waits for the connection, in milliseconds.
constexpr int kConnectTimeoutMs = 21000;
// How often a lost serial link tries to open its device again, in milliseconds.
constexpr int kReopenIntervalMs = 200;

OpenFailure tcpFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return OpenFailure::Refused;
    case QAbstractSocket::SocketTimeoutError: return OpenFailure::NoAnswer;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError: return OpenFailure::Unreachable;
    default: return OpenFailure::System;
    }
}

// Connects socket and waits for the outcome for at most timeoutMs, as a blocking connect
// would. Meanwhile the event loop runs, with user input held back until the wait is
// over, so that windows repaint and answer the desktop while the peer is slow to answer.
// *waiting points at the wait while it runs, so that cancelOpen can end it.
OpenFailure connectWithin(QTcpSocket &socket, const QHostAddress &address, quint16 port, int timeoutMs,
                         QEventLoop **waiting, const bool &cancelled)
{
    QEventLoop loop;
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    socket.connectToHost(address, port);
    if (!cancelled && socket.state() != QAbstractSocket::ConnectedState
        && socket.error() == QAbstractSocket::UnknownSocketError) {
        *waiting = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        *waiting = nullptr;
    }
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    if (cancelled) {
        socket.abort();
        return OpenFailure::Cancelled;
    }
    if (socket.state() == QAbstractSocket::ConnectedState)
        return OpenFailure::None;
    // Neither made nor refused: the deadline ran out, or the application is quitting.
    const QAbstractSocket::SocketError error = socket.error();
    socket.abort();
    return error == QAbstractSocket::UnknownSocketError ? OpenFailure::NoAnswer : tcpFailure(error);
}

} // namespace

// A link is open while serial or socket is set. A serial port whose device was lost stays
// set but closed: the link still counts as open, so ClosePort ends it as usual.
struct PortLink::Private {
    explicit Private(PortLink *link) : q(link) {}

    PortLink *q;
    std::unique_ptr<CommPort> serial;
    std::unique_ptr<QTcpSocket> socket;
    std::function<void()> readyRead;
    // Set while ReadAvailable runs: what it pulls itself reports no ready-read.
    bool reading = false;
    // The serial link's port name and mode, kept to open the device again after a loss.
    QString portName;
    SerialMode mode;
    QTimer reopenTimer;
    bool lost = false;
    // The TCP connect's wait while it runs, and whether the window asked to give it up.
    QEventLoop *connectWait = nullptr;
    bool connectCancelled = false;

    OpenResult openSerial(const QString &name, const QString &modeText);
    OpenResult openTcp(const QString &addressText, const QString &portText);
    void tryReopen();
    void setLost(bool isLost);
};

OpenResult PortLink::Private::openSerial(const QString &name, const QString &modeText)
{
    OpenResult result;
    result.portName = name;
    result.path = resolvePortName(name);
    if (name.isEmpty()) {
        result.failure = OpenFailure::NoPortName;
        return result;
    }
    // A mode string that does not read would leave the device at whatever it had, and the
    // user would see garbage with no hint why; it fails the open instead.
    ModeFault fault;
    const std::optional<SerialMode> serialMode = parseModeString(modeText, &fault);
    if (!serialMode) {
        result.failure = OpenFailure::BadModeString;
        result.modeFault = fault;
        result.modeText = modeText;
        return result;
    }
    auto port = std::make_unique<CommPort>();
    result = port->open(name, result.path, *serialMode, false);
    if (!result)
        return result;
    QObject::connect(port.get(), &CommPort::readyRead, q, [this] {
        if (readyRead && !reading)
            readyRead();
    });
    // What came before the loss stays readable; the reader is told once, from the event
    // loop, since the loss may be noticed inside a read.
    QObject::connect(port.get(), &CommPort::lost, q, [this] {
        setLost(true);
        reopenTimer.start(kReopenIntervalMs);
        if (serial && serial->bytesAvailable() > 0)
            QMetaObject::invokeMethod(q, [this] {
                if (readyRead)
                    readyRead();
            }, Qt::QueuedConnection);
    });
    serial = std::move(port);
    portName = name;
    mode = *serialMode;
    return result;
}

OpenResult PortLink::Private::openTcp(const QString &addressText, const QString &portText)
{
    OpenResult result;
    const std::optional<TcpEndpoint> endpoint = readTcpEndpoint(addressText, portText, result);
    if (!endpoint)
        return result;

    auto tcp = std::make_unique<QTcpSocket>();
    tcp->setReadBufferSize(kReadBufferSize);
    result.failure = connectWithin(*tcp, QHostAddress(endpoint->address), endpoint->port, kConnectTimeoutMs,
                                   &connectWait, connectCancelled);
    if (!result) {
        result.systemError = tcp->errorString();
        return result;
    }
    // Each typed key is one small write; without this it could wait for the previous ack.
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A peer that closes or resets the connection leaves the link lost until it is closed.
    QTcpSocket *raw = tcp.get();
    const auto noticeGone = [this, raw] {
        if (socket.get() == raw && raw->state() != QAbstractSocket::ConnectedState)
            setLost(true);
    };
    QObject::connect(raw, &QAbstractSocket::disconnected, q, noticeGone);
    QObject::connect(raw, &QAbstractSocket::errorOccurred, q, noticeGone);
    QObject::connect(raw, &QIODevice::readyRead, q, [this] {
        if (readyRead && !reading)
            readyRead();
    });
    socket = std::move(tcp);
    return result;
}

void PortLink::Private::tryReopen()
{
    if (!serial || serial->isOpen())
        return;
    // Missing, busy or not yet ready: the next look tries again. What the device received
    // while it was away is the link's, so its input is kept.
    if (!serial->open(portName, resolvePortName(portName), mode, true))
        return;
    reopenTimer.stop();
    setLost(false);
}

void PortLink::Private::setLost(bool isLost)
{
    if (lost == isLost)
        return;
    lost = isLost;
    emit q->lostChanged(lost);
}

PortLink::PortLink()
    : d(std::make_unique<Private>(this))
{
    QObject::connect(&d->reopenTimer, &QTimer::timeout, this, [this] { d->tryReopen(); });
}

PortLink::~PortLink()
{
    // Whoever listens may be going away with the link.
    blockSignals(true);
    ClosePort();
}

OpenResult PortLink::OpenPort(const LinkParams &params)
{
    ClosePort();
    // A request to give up that came after the last open had returned is not this one's.
    d->connectCancelled = false;
    return params.kind == LinkKind::NET ? d->openTcp(params.netIP, params.netPort)
                                        : d->openSerial(params.comPortName, params.comBaudRate);
}

void PortLink::cancelOpen()
{
    d->connectCancelled = true;
    if (d->connectWait)
        d->connectWait->quit();
}

void PortLink::ClosePort()
{
    d->reopenTimer.stop();
    if (d->serial) {
        QObject::disconnect(d->serial.get(), nullptr, this, nullptr);
        d->serial->close();
        d->serial.reset();
    }
    // The close is the user's: it is no loss.
    closeSocket(d->socket, this);
    d->setLost(false);
}

void PortLink::WritePort(QByteArrayView bytes)
{
    // A block over kBlockSize is refused whole rather than cut.
    if (bytes.isEmpty() || bytes.size() > kBlockSize)
        return;
    if (d->socket)
        writeToSocket(*d->socket, bytes);
    else if (d->serial)
        d->serial->write(bytes);
}

qsizetype PortLink::ReadAvailable(char *buffer, qsizetype capacity)
{
    if (capacity <= 0)
        return 0;
    const QScopedValueRollback<bool> reading(d->reading, true);
    qsizetype total = 0;
    if (d->serial) {
        // What the device holds goes first, then what it has completed since, until
        // capacity is reached or nothing more waits.
        while (total < capacity) {
            total += d->serial->read(buffer + total, capacity - total);
            if (total >= capacity || (d->serial->bytesAvailable() == 0 && !d->serial->pull()))
                break;
        }
        return total;
    }
    if (!d->socket)
        return 0;
    // What Qt holds, then what the system holds, until capacity is reached or nothing
    // more waits. A peer that has closed leaves the socket unconnected; what it sent
    // before stays readable.
    while (total < capacity) {
        const qsizetype chunk = readUpTo(*d->socket, buffer + total, capacity - total);
        total += chunk;
        if (total >= capacity || chunk < kBlockSize)
            break;
        const bool pulled = d->socket->state() == QAbstractSocket::ConnectedState
            && d->socket->waitForReadyRead(0);
        if (!pulled || d->socket->bytesAvailable() <= 0)
            break;
    }
    return total;
}

void PortLink::setReadyReadHandler(std::function<void()> handler)
{
    d->readyRead = std::move(handler);
}

bool PortLink::isLost() const
{
    return d->lost;
}
