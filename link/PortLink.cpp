#include "PortLink.h"

#include "LinkRead.h"
#include "ParamText.h"
#include "SerialDevice.h"
#include "TcpConnect.h"
#include "TcpEndpoint.h"

#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How often a lost serial link looks whether its device is back, in milliseconds.
constexpr int kReopenIntervalMs = 200;
// The looks in a row, one second's worth, that must find a device that came back there
// and free before the link opens it again.
constexpr int kSettleLooks = 5;

int g_connectTimeoutMs = kConnectTimeoutMs;

// Takes what source holds, then asks it for what the system holds, until capacity is
// reached or nothing more waits. A pseudo-terminal hands over at most about 4 KB at a
// time, so one notification per hand-over would cost an event loop pass for every 4 KB.
template <typename Read, typename Pull>
qsizetype readAll(char *buffer, qsizetype capacity, Read read, Pull pull)
{
    qsizetype total = 0;
    while (total < capacity) {
        const qsizetype chunk = read(buffer + total, capacity - total);
        total += chunk;
        // A small hand-over means the writer is slower than the reader: the system has
        // nothing more for now, and a look would only cost a call.
        if (total >= capacity || chunk < kBlockSize || !pull())
            break;
    }
    return total;
}

} // namespace

// A link is open while serial or socket is set. A serial device that was lost stays set
// but closed: the link still counts as open, so ClosePort ends it as usual.
struct PortLink::Private {
    explicit Private(PortLink *link) : q(link) {}

    PortLink *q;
    std::unique_ptr<SerialDevice> serial;
    std::unique_ptr<QTcpSocket> socket;
    // Bytes given to the socket that it has not handed to the system yet.
    qint64 socketQueued = 0;
    std::function<void()> readyRead;
    // Set while ReadAvailable runs: what it pulls from the system itself reports no
    // ready-read to the reader.
    bool reading = false;
    // The serial link's port name and mode, kept to open the device again after a loss.
    QString portName;
    SerialMode mode;
    QTimer reopenTimer;
    // Looks in a row that found the lost device back and free.
    int freeLooks = 0;
    bool lost = false;
    ConnectCancel connectCancel;

    OpenResult openSerial(const QString &name, const QString &modeText);
    OpenResult openTcp(const QString &addressText, const QString &portText);
    void noticeReadable();
    void serialLost();
    qint64 socketHanded();
    void tryReopen();
    void setLost(bool isLost);
};

void PortLink::Private::noticeReadable()
{
    if (readyRead && !reading)
        readyRead();
}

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
    auto device = std::make_unique<SerialDevice>();
    result = device->open(name, *serialMode, false);
    if (!result) {
        result.modeText = modeText;
        return result;
    }
    SerialDevice *raw = device.get();
    QObject::connect(raw, &SerialDevice::readyRead, q, [this] { noticeReadable(); });
    QObject::connect(raw, &SerialDevice::written, q, &PortLink::bytesWritten);
    QObject::connect(raw, &SerialDevice::lost, q, [this] { serialLost(); });
    serial = std::move(device);
    portName = name;
    mode = *serialMode;
    return result;
}

void PortLink::Private::serialLost()
{
    setLost(true);
    freeLooks = 0;
    reopenTimer.start(kReopenIntervalMs);
    // No notification comes for what was left behind; the reader is told once, from the
    // event loop, since the loss may be noticed inside a read.
    if (serial && serial->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(
            serial.get(), [this] { if (readyRead) readyRead(); }, Qt::QueuedConnection);
    }
}

OpenResult PortLink::Private::openTcp(const QString &addressText, const QString &portText)
{
    OpenResult result;
    const std::optional<TcpEndpoint> endpoint = readTcpEndpoint(addressText, portText, result);
    if (!endpoint)
        return result;
    std::unique_ptr<QTcpSocket> tcp = connectTcp(endpoint->address, endpoint->port, g_connectTimeoutMs,
                                                 &connectCancel, result);
    if (!tcp)
        return result;
    tcp->setReadBufferSize(kReadBufferSize);
    // Each typed key is one small write; without this it could wait for the previous ack.
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A peer that closes or resets the connection leaves the link lost until it is closed.
    // What the socket still held for it is dropped, and so not counted as sent.
    QTcpSocket *raw = tcp.get();
    const auto noticeGone = [this, raw] {
        if (socket.get() != raw || raw->state() == QAbstractSocket::ConnectedState)
            return;
        socketQueued = 0;
        setLost(true);
    };
    QObject::connect(raw, &QAbstractSocket::disconnected, q, noticeGone);
    QObject::connect(raw, &QAbstractSocket::errorOccurred, q, noticeGone);
    QObject::connect(raw, &QIODevice::readyRead, q, [this] { noticeReadable(); });
    QObject::connect(raw, &QIODevice::bytesWritten, q, [this, raw] {
        if (socket.get() != raw || raw->state() != QAbstractSocket::ConnectedState)
            return;
        if (const qint64 handed = socketHanded())
            emit q->bytesWritten(handed);
    });
    socket = std::move(tcp);
    socketQueued = 0;
    return result;
}

qint64 PortLink::Private::socketHanded()
{
    const qint64 queued = socket->bytesToWrite();
    const qint64 handed = qMax<qint64>(socketQueued - queued, 0);
    socketQueued = queued;
    return handed;
}

void PortLink::Private::tryReopen()
{
    if (!serial || serial->isOpen())
        return;
    // A device that has just come back is left alone for a moment: a program started to
    // take it at once (a modem manager's probe, a terminal program run by hand) would
    // otherwise find the link there first. Held by another program, it is not taken at all.
    if (!SerialDevice::isThereAndFree(portName)) {
        freeLooks = 0;
        return;
    }
    if (++freeLooks < kSettleLooks)
        return;
    // Busy or not yet ready (the system may still be setting its permissions): it is
    // tried again once the looks have found it there for another second. What the device
    // received while it was away is the link's.
    if (!serial->open(portName, mode, true)) {
        freeLooks = 0;
        return;
    }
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
    QObject::connect(&d->reopenTimer, &QTimer::timeout, this, [this] {
        d->tryReopen();
        emit lookedForDevice();
    });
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
    d->connectCancel.reset();
    return params.kind == LinkKind::NET ? d->openTcp(params.netIP, params.netPort)
                                        : d->openSerial(params.comPortName, params.comBaudRate);
}

void PortLink::cancelOpen()
{
    d->connectCancel.cancel();
}

qint64 PortLink::ClosePort()
{
    d->reopenTimer.stop();
    qint64 dropped = 0;
    if (d->serial) {
        QObject::disconnect(d->serial.get(), nullptr, this, nullptr);
        dropped = d->serial->close();
        d->serial.reset();
    }
    // What the system takes of the socket's queue now still goes, and counts as sent;
    // what Qt holds beyond it is dropped.
    if (d->socket && d->socket->state() == QAbstractSocket::ConnectedState) {
        d->socket->flush();
        if (const qint64 handed = d->socketHanded())
            emit bytesWritten(handed);
    }
    // The close is the user's: it is no loss.
    closeSocket(d->socket, this);
    d->socketQueued = 0;
    d->setLost(false);
    return dropped;
}

qsizetype PortLink::WritePort(QByteArrayView bytes)
{
    // A block over kBlockSize is refused whole rather than cut.
    if (bytes.size() > kBlockSize)
        return 0;
    return WriteStream(bytes);
}

qsizetype PortLink::WriteStream(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return 0;
    if (d->serial)
        return d->serial->write(bytes);
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    // A peer that has gone makes the write fail. Qt's socket layer sets SIGPIPE to be
    // ignored before it writes, also on a socket it was handed, so a broken pipe never
    // ends the process.
    QTcpSocket *raw = d->socket.get();
    const qint64 given = raw->write(bytes.data(), bytes.size());
    if (given > 0)
        d->socketQueued += given;
    raw->flush();
    if (d->socket.get() != raw || raw->state() != QAbstractSocket::ConnectedState)
        return 0;
    return qsizetype(d->socketHanded());
}

qint64 PortLink::bytesToWrite() const
{
    if (d->serial)
        return d->serial->bytesToWrite();
    return d->socket ? d->socketQueued : 0;
}

qsizetype PortLink::ReadAvailable(char *buffer, qsizetype capacity)
{
    if (capacity <= 0)
        return 0;
    const QScopedValueRollback<bool> reading(d->reading, true);
    if (d->serial) {
        SerialDevice &serial = *d->serial;
        return readAll(
            buffer, capacity, [&serial](char *to, qsizetype room) { return serial.read(to, room); },
            [&serial] { return serial.pull() && serial.bytesAvailable() > 0; });
    }
    if (!d->socket)
        return 0;
    // A peer that has closed leaves the socket unconnected; what it sent before stays
    // readable.
    QTcpSocket &socket = *d->socket;
    return readAll(
        buffer, capacity, [&socket](char *to, qsizetype room) { return readUpTo(socket, to, room); },
        [&socket] {
            return socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(0)
                && socket.bytesAvailable() > 0;
        });
}

void PortLink::setReadyReadHandler(std::function<void()> handler)
{
    d->readyRead = std::move(handler);
}

bool PortLink::isLost() const
{
    return d->lost;
}

int PortLink::connectTimeout()
{
    return g_connectTimeoutMs;
}

void PortLink::setConnectTimeout(int milliseconds)
{
    g_connectTimeoutMs = milliseconds;
}
