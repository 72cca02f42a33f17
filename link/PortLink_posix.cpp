#include "PortLink.h"

#include "DeviceLine.h"
#include "ParamText.h"
#include "PortCheck.h"
#include "TcpConnect.h"
#include "TcpEndpoint.h"

#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <QScopedValueRollback>

#include <algorithm>
#include <cstring>

namespace {

// The longest a TCP open waits for the connection, in milliseconds.
constexpr int kConnectTimeoutMs = 21000;
// How often a lost serial link looks whether its device is back, in milliseconds.
constexpr int kReopenIntervalMs = 200;
// The looks in a row, one second's worth, that must find a device that came back there
// and free before the link opens it again.
constexpr int kSettleLooks = 5;

// A vanished device (unplugged, pseudo-terminal master closed) shows as one of these.
bool isDeviceLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

QSerialPort::Parity toQtParity(Parity parity)
{
    switch (parity) {
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQtStopBits(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case StopBits::Two: return QSerialPort::TwoStop;
    case StopBits::One: break;
    }
    return QSerialPort::OneStop;
}

// Sets each setting that mode names. The results are not looked at: a setting the driver
// refuses leaves the port running with what it had.
void applyMode(QSerialPort &port, const SerialMode &mode)
{
    if (mode.baudRate)
        port.setBaudRate(*mode.baudRate);
    if (mode.dataBits)
        port.setDataBits(static_cast<QSerialPort::DataBits>(*mode.dataBits));
    if (mode.parity)
        port.setParity(toQtParity(*mode.parity));
    if (mode.stopBits)
        port.setStopBits(toQtStopBits(*mode.stopBits));
}

// Whether path names a character device now; a cheap look before a whole open.
bool deviceIsThere(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Closes a descriptor when it goes, unless it was handed on.
class DescriptorGuard {
public:
    explicit DescriptorGuard(int descriptor) : m_descriptor(descriptor) {}
    ~DescriptorGuard()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    DescriptorGuard(const DescriptorGuard &) = delete;
    DescriptorGuard &operator=(const DescriptorGuard &) = delete;
    void release() { m_descriptor = -1; }

private:
    int m_descriptor;
};

} // namespace

// A link is open while serial or socket is set. A serial port whose device was lost stays
// set but closed: the link still counts as open, so ClosePort ends it as usual.
struct PortLink::Private {
    explicit Private(PortLink *link) : q(link) {}

    PortLink *q;
    std::unique_ptr<QSerialPort> serial;
    // Set while serial is open; see DeviceLine.h.
    std::unique_ptr<HeldDevice> held;
    std::unique_ptr<QTcpSocket> socket;
    // What Qt had already received from a serial device when it was lost.
    QByteArray serialLeftover;
    std::function<void()> readyRead;
    // Set while ReadAvailable runs: what it pulls from the kernel itself reports no
    // ready-read to the reader.
    bool reading = false;
    // The serial link's port name and mode, kept to open the device again after a loss.
    QString portName;
    QString modeText;
    QTimer reopenTimer;
    // Looks in a row that found the lost device back and free.
    int freeLooks = 0;
    bool lost = false;
    ConnectCancel connectCancel;

    // The link's ready-read notification calls readyRead.
    void watchReads();
    OpenResult openSerial(const QString &name, const QString &mode, bool reopen);
    OpenResult openTcp(const QString &addressText, const QString &portText);
    void watchSerial(QSerialPort *port);
    void releaseSerial();
    void tryReopen();
    void setLost(bool isLost);
};

OpenResult PortLink::Private::openSerial(const QString &name, const QString &mode, bool reopen)
{
    const QString path = resolvePortName(name);
    OpenResult result = checkSerialDevice(name, path);
    if (!result)
        return result;
    // A mode string that does not read would leave the device at whatever it had, and the
    // user would see garbage with no hint why; it fails the open instead.
    ModeFault fault;
    const std::optional<SerialMode> serialMode = parseModeString(mode, &fault);
    if (!serialMode) {
        result.failure = OpenFailure::BadModeString;
        result.modeFault = fault;
        result.modeText = mode;
        return result;
    }

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setReadBufferSize(kReadBufferSize);
    // Flow control is off at every open, whatever the device had: a mode string has no
    // field for it. The close gives the device's own setting back.
    port->setFlowControl(QSerialPort::NoFlowControl);

    auto device = std::make_unique<HeldDevice>(path);
    // Looked at before the port opens: its open would switch the device to raw mode
    // under the other program.
    if (const OpenResult held = checkNoOtherHolder(name, path); !held)
        return held;
    applyMode(*port, device->currentMode());
    // QSerialPort takes a lock file and sets TIOCEXCL, so a second open of the device fails.
    if (!port->open(QIODevice::ReadWrite)) {
        device.reset();
        return diagnoseSerialFailure(name, path);
    }
    applyMode(*port, *serialMode);
    // At an open whatever was queued in either direction before it is dropped. A device
    // that comes back keeps what it received meanwhile: it belongs to the link.
    port->clear(reopen ? QSerialPort::Output : QSerialPort::AllDirections);

    watchSerial(port.get());
    serial = std::move(port);
    held = std::move(device);
    portName = name;
    modeText = mode;
    return result;
}

void PortLink::Private::watchSerial(QSerialPort *port)
{
    // A lost device left open would keep its descriptor readable and the event loop
    // spinning. Its release is queued, because the port must not be closed inside its
    // own notification. Only a loss is queued: every poll that finds nothing reports a
    // time-out, and an event for each would add a wake-up to every tick of an idle link.
    QObject::connect(port, &QSerialPort::errorOccurred, port, [this, port](QSerialPort::SerialPortError error) {
        if (!isDeviceLost(error))
            return;
        QMetaObject::invokeMethod(
            port,
            [this, port] {
                if (serial.get() == port)
                    releaseSerial();
            },
            Qt::QueuedConnection);
    });
}

OpenResult PortLink::Private::openTcp(const QString &addressText, const QString &portText)
{
    OpenResult result;
    const std::optional<TcpEndpoint> endpoint = readTcpEndpoint(addressText, portText, result);
    if (!endpoint)
        return result;

    const TcpConnectOutcome outcome = connectTcp(endpoint->address, endpoint->port, kConnectTimeoutMs, &connectCancel);
    if (outcome.descriptor < 0) {
        result.failure = tcpFailureForErrno(outcome.error);
        result.systemError = QString::fromLocal8Bit(std::strerror(outcome.error));
        return result;
    }
    // The connection is closed on every way out until the socket has taken it.
    DescriptorGuard connection(outcome.descriptor);
    auto tcp = std::make_unique<QTcpSocket>();
    tcp->setReadBufferSize(kReadBufferSize);
    if (!tcp->setSocketDescriptor(outcome.descriptor)) {
        result.failure = OpenFailure::System;
        result.systemError = tcp->errorString();
        return result;
    }
    connection.release();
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
    socket = std::move(tcp);
    return result;
}

void PortLink::Private::watchReads()
{
    QIODevice *device = socket ? static_cast<QIODevice *>(socket.get()) : serial.get();
    if (!device)
        return;
    QObject::connect(device, &QIODevice::readyRead, device, [this] {
        if (readyRead && !reading)
            readyRead();
    });
}

void PortLink::Private::releaseSerial()
{
    if (!serial || !serial->isOpen())
        return;
    serialLeftover += serial->readAll();
    serial->close();
    held.reset();
    // No notification comes for what was left behind; the reader is told once, from the
    // event loop, since this may run inside a read.
    if (!serialLeftover.isEmpty()) {
        QMetaObject::invokeMethod(
            serial.get(), [this] {
                if (readyRead)
                    readyRead();
            },
            Qt::QueuedConnection);
    }
    setLost(true);
    freeLooks = 0;
    reopenTimer.start(kReopenIntervalMs);
}

void PortLink::Private::tryReopen()
{
    if (!serial || serial->isOpen())
        return;
    // A device that has just come back is left alone for a moment: a program started to
    // take it at once (a modem manager's probe, a terminal program run by hand) would
    // otherwise find the link there first, and open it beside the link, since root's
    // opens pass the exclusive hold. Held by another program, it is not taken at all.
    const QString path = resolvePortName(portName);
    if (!deviceIsThere(path) || findDeviceHolder(path, false)) {
        freeLooks = 0;
        return;
    }
    if (++freeLooks < kSettleLooks)
        return;
    // Busy or not yet ready (the system may still be setting its permissions): the next
    // look tries again.
    if (!openSerial(portName, modeText, true))
        return;
    watchReads();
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
    d->connectCancel.reset();
    const OpenResult opened = params.kind == LinkKind::NET
        ? d->openTcp(params.netIP, params.netPort)
        : d->openSerial(params.comPortName, params.comBaudRate, false);
    if (opened)
        d->watchReads();
    return opened;
}

void PortLink::cancelOpen()
{
    d->connectCancel.cancel();
}

void PortLink::ClosePort()
{
    d->reopenTimer.stop();
    if (d->serial) {
        if (d->serial->isOpen()) {
            d->serial->clear(QSerialPort::AllDirections);
            // The device goes back as it was found at open, except the line settings of
            // the link, which stay on it.
            d->held->saveLine(d->serial->handle());
            d->serial->close();
            d->held->restoreLine();
        }
        d->serial.reset();
        d->held.reset();
    }
    d->serialLeftover.clear();
    // The close is the user's: it is no loss.
    closeSocket(d->socket, this);
    d->setLost(false);
}

void PortLink::WritePort(QByteArrayView bytes)
{
    // A block over kBlockSize is refused whole rather than cut.
    if (bytes.isEmpty() || bytes.size() > kBlockSize)
        return;

    if (d->socket) {
        // A peer that has gone makes the write fail. Qt's socket layer sets SIGPIPE to
        // be ignored before it writes, also on a socket it was handed, so a broken pipe
        // never ends the process.
        writeToSocket(*d->socket, bytes);
    } else if (d->serial && d->serial->isOpen()) {
        d->serial->write(bytes.data(), bytes.size());
        d->serial->flush();
        if (isDeviceLost(d->serial->error()))
            d->releaseSerial();
    }
}

qsizetype PortLink::ReadAvailable(char *buffer, qsizetype capacity)
{
    if (capacity <= 0)
        return 0;
    if (!d->socket && !d->serial)
        return 0;
    if (d->serial && d->serial->isOpen() && isDeviceLost(d->serial->error()))
        d->releaseSerial();
    // What came before a loss goes first, also once the device is back; what the device
    // has sent since follows in the same read, for its notification may be spent.
    qsizetype total = 0;
    if (d->serial) {
        total = qMin(d->serialLeftover.size(), capacity);
        std::copy_n(d->serialLeftover.constData(), total, buffer);
        d->serialLeftover.remove(0, total);
        if (!d->serial->isOpen())
            return total;
    }

    // What Qt holds, then what the kernel holds, until capacity is reached or nothing
    // more waits. A pseudo-terminal hands over at most about 4 KB at a time, so one
    // notification per hand-over would cost an event loop pass for every 4 KB.
    QIODevice &device = d->socket ? static_cast<QIODevice &>(*d->socket) : *d->serial;
    const QScopedValueRollback<bool> reading(d->reading, true);
    while (total < capacity) {
        const qsizetype chunk = readUpTo(device, buffer + total, capacity - total);
        total += chunk;
        // A small hand-over means the writer is slower than the reader: the kernel has
        // nothing more for now, and a look would only cost a system call.
        if (total >= capacity || chunk < kBlockSize)
            break;
        // Takes what the kernel holds now into Qt's buffer without waiting; false when
        // nothing was there.
        bool pulled = false;
        if (d->socket)
            pulled = d->socket->state() == QAbstractSocket::ConnectedState && d->socket->waitForReadyRead(0);
        else
            pulled = d->serial->waitForReadyRead(0) && !isDeviceLost(d->serial->error());
        if (!pulled || device.bytesAvailable() <= 0)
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
