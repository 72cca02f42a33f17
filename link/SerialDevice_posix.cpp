#include "SerialDevice.h"

#include "DeviceLine.h"
#include "DriverDrain.h"
#include "LinkRead.h"
#include "PortCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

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

QSerialPort::FlowControl toQtFlow(FlowControl flow)
{
    switch (flow) {
    case FlowControl::XonXoff: return QSerialPort::SoftwareControl;
    case FlowControl::RtsCts: return QSerialPort::HardwareControl;
    case FlowControl::None: break;
    }
    return QSerialPort::NoFlowControl;
}

// Sets each setting that mode names, and its flow control. Returns the first setting the
// port refused, with the mode string's text of it; nothing when every one took. Linux has
// no 1.5 stop bits at all (the port would quietly take 1). A pseudo-terminal has no line:
// it keeps 8 data bits and no parity whatever is asked, and no byte carries either, so
// there they are not refused.
std::optional<ModeFault> applyMode(QSerialPort &port, const SerialMode &mode, bool lineless)
{
    const auto refused = [&mode](ModeField field) { return ModeFault{field, modeFieldText(mode, field)}; };
    if (mode.baudRate && !port.setBaudRate(*mode.baudRate))
        return refused(ModeField::Baud);
    if (mode.dataBits && !port.setDataBits(static_cast<QSerialPort::DataBits>(*mode.dataBits)) && !lineless)
        return refused(ModeField::DataBits);
    if (mode.parity && !port.setParity(toQtParity(*mode.parity)) && !lineless)
        return refused(ModeField::Parity);
    if (mode.stopBits == StopBits::OneAndHalf
        || (mode.stopBits && !port.setStopBits(toQtStopBits(*mode.stopBits))))
        return refused(ModeField::StopBits);
    if (!port.setFlowControl(toQtFlow(mode.flow)))
        return refused(ModeField::Flow);
    return std::nullopt;
}

// Whether path is the device side of a pseudo-terminal, under whatever name it was reached.
bool isPseudoTerminal(const QString &path)
{
    return QFileInfo(path).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

// Whether path names a character device now; a cheap look before a whole open.
bool deviceIsThere(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Bytes the driver holds for the device: taken from the program, and so counted as sent,
// but not on the line yet. A pseudo-terminal hands its bytes to its far end at once and
// holds none.
qint64 driverQueued(int fd)
{
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

} // namespace

struct SerialDevice::Private {
    explicit Private(SerialDevice *device) : q(device) {}

    SerialDevice *q;
    std::unique_ptr<QSerialPort> port;
    // Set while port is open; see DeviceLine.h.
    std::unique_ptr<DeviceLine> line;
    // What Qt had already received from the device when it was lost.
    QByteArray leftover;
    // Bytes of writes the device has not taken yet, and the notifier that hands them on
    // once it takes more.
    QByteArray pending;
    std::unique_ptr<QSocketNotifier> writable;

    bool isOpen() const { return port && port->isOpen(); }
    void handPending();
    void dropPending();
    // Before the port closes: its descriptor is about to go.
    void dropNotifier();
    // Lets the driver send what it holds, for as long as that takes at the line's speed
    // within a bound, then drops the rest; returns the count dropped.
    qint64 drainOutput();
    void release();
};

void SerialDevice::Private::handPending()
{
    const ssize_t taken = ::write(int(port->handle()), pending.constData(), size_t(pending.size()));
    if (taken < 0 && errno != EAGAIN && errno != EINTR) {
        // The device has failed; its loss is noticed by the reads. The notifier stays,
        // switched off: this runs inside its own notification, and a later write that
        // finds the device full needs it again.
        dropPending();
        return;
    }
    if (taken <= 0)
        return;
    pending.remove(0, qsizetype(taken));
    if (pending.isEmpty())
        writable->setEnabled(false);
    emit q->written(taken);
}

void SerialDevice::Private::dropPending()
{
    pending.clear();
    if (writable)
        writable->setEnabled(false);
}

void SerialDevice::Private::dropNotifier()
{
    dropPending();
    // Deleted from the event loop: a close may come from a slot of its own notification.
    if (writable)
        writable.release()->deleteLater();
}

qint64 SerialDevice::Private::drainOutput()
{
    const int fd = int(port->handle());
    const int bitsPerByte = 1 + port->dataBits() + (port->parity() == QSerialPort::NoParity ? 0 : 1)
                            + (port->stopBits() == QSerialPort::OneStop ? 1 : 2);
    const qint64 left = waitForDriverQueue(port->baudRate(), bitsPerByte, [fd] { return driverQueued(fd); });
    // What is left would hold the close itself for as long as the driver lets it drain.
    if (left > 0)
        port->clear(QSerialPort::Output);
    return left;
}

void SerialDevice::Private::release()
{
    if (!isOpen())
        return;
    leftover += port->readAll();
    dropNotifier();
    port->close();
    line.reset();
    emit q->lost();
}

SerialDevice::SerialDevice()
    : d(std::make_unique<Private>(this))
{
}

SerialDevice::~SerialDevice()
{
    close();
}

OpenResult SerialDevice::open(const QString &portName, const SerialMode &mode, bool keepInput)
{
    if (!keepInput)
        d->leftover.clear();
    const QString path = resolvePortName(portName);
    OpenResult result = checkSerialDevice(portName, path);
    if (!result)
        return result;

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setReadBufferSize(kReadBufferSize);
    auto device = std::make_unique<DeviceLine>(path);
    // Looked at before the port opens: its open would switch the device to raw mode
    // under the other program.
    if (const OpenResult other = checkNoOtherHolder(portName, path); !other)
        return other;
    // What the mode string does not name keeps the device's own setting.
    applyMode(*port, device->currentMode(), true);
    // QSerialPort takes a lock file and sets TIOCEXCL, so a second open of the device fails.
    if (!port->open(QIODevice::ReadWrite)) {
        device.reset();
        return diagnoseSerialFailure(portName, path);
    }
    // All or nothing: with one setting refused the link would run at the device's old
    // one, and the user would see garbage with no hint why. The port's close gives the
    // device back as it found it.
    const bool lineless = isPseudoTerminal(path);
    std::optional<ModeFault> refused = applyMode(*port, mode, lineless);
    // A driver may take a setting and keep another in its place (a speed it cannot make as
    // the nearest one it can): what the device holds is read back.
    if (!refused) {
        if (const std::optional<ModeField> field = settingNotHeld(mode, device->lineNow(), lineless))
            refused = ModeFault{*field, modeFieldText(mode, *field)};
    }
    if (refused) {
        port->close();
        result.failure = OpenFailure::RefusedSetting;
        result.modeFault = *refused;
        return result;
    }
    // At an open whatever was queued in either direction before it is dropped. A device
    // that comes back keeps what it received meanwhile: it belongs to the link.
    port->clear(keepInput ? QSerialPort::Output : QSerialPort::AllDirections);

    QSerialPort *raw = port.get();
    // A lost device left open would keep its descriptor readable and the event loop
    // spinning. Its release is queued, because the port must not be closed inside its
    // own notification. Only a loss is queued: a read that finds nothing reports a
    // time-out, and an event for each would wake the idle loop once more for nothing.
    connect(raw, &QSerialPort::errorOccurred, this, [this, raw](QSerialPort::SerialPortError error) {
        if (!isDeviceLost(error))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, raw] {
                if (d->port.get() == raw)
                    d->release();
            },
            Qt::QueuedConnection);
    });
    connect(raw, &QIODevice::readyRead, this, &SerialDevice::readyRead);
    d->port = std::move(port);
    d->line = std::move(device);
    d->writable = std::make_unique<QSocketNotifier>(d->port->handle(), QSocketNotifier::Write);
    d->writable->setEnabled(false);
    connect(d->writable.get(), &QSocketNotifier::activated, this, [this] { d->handPending(); });
    if (!d->leftover.isEmpty())
        QMetaObject::invokeMethod(this, &SerialDevice::readyRead, Qt::QueuedConnection);
    return result;
}

bool SerialDevice::isOpen() const
{
    return d->isOpen();
}

qint64 SerialDevice::close()
{
    d->dropNotifier();
    d->leftover.clear();
    if (!d->isOpen()) {
        d->port.reset();
        return 0;
    }
    const qint64 dropped = d->drainOutput();
    d->port->clear(QSerialPort::Input);
    // The device goes back as it was found at open, except the line settings of the link,
    // which stay on it.
    d->line->saveLine(int(d->port->handle()));
    d->port->close();
    d->line->restoreLine();
    d->line.reset();
    d->port.reset();
    return dropped;
}

qsizetype SerialDevice::bytesAvailable() const
{
    return d->leftover.size() + (d->isOpen() ? qsizetype(d->port->bytesAvailable()) : 0);
}

qsizetype SerialDevice::read(char *buffer, qsizetype capacity)
{
    if (d->isOpen() && isDeviceLost(d->port->error()))
        d->release();
    // What came before a loss goes first, also once the device is back.
    const qsizetype kept = qMin(d->leftover.size(), capacity);
    std::copy_n(d->leftover.constData(), kept, buffer);
    d->leftover.remove(0, kept);
    if (!d->isOpen())
        return kept;
    return kept + readUpTo(*d->port, buffer + kept, capacity - kept);
}

bool SerialDevice::pull()
{
    return d->isOpen() && d->port->waitForReadyRead(0) && !isDeviceLost(d->port->error());
}

qsizetype SerialDevice::write(QByteArrayView bytes)
{
    if (!d->isOpen() || bytes.isEmpty())
        return 0;
    // Behind bytes still waiting, so that everything goes out in order.
    if (!d->pending.isEmpty()) {
        d->pending.append(bytes.data(), bytes.size());
        return 0;
    }
    ssize_t taken = ::write(int(d->port->handle()), bytes.data(), size_t(bytes.size()));
    if (taken < 0) {
        if (errno != EAGAIN && errno != EINTR)
            return 0;
        taken = 0;
    }
    if (taken < bytes.size()) {
        d->pending = bytes.sliced(qsizetype(taken)).toByteArray();
        d->writable->setEnabled(true);
    }
    return qsizetype(taken);
}

qsizetype SerialDevice::bytesToWrite() const
{
    return d->pending.size();
}

bool SerialDevice::isThereAndFree(const QString &portName)
{
    const QString path = resolvePortName(portName);
    return deviceIsThere(path) && !findDeviceHolder(path, false);
}
