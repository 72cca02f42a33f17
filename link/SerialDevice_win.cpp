#include "SerialDevice.h"

#include "CommCalls_win.h"
#include "DriverDrain.h"
#include "LinkRead.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <windows.h>

// The device is opened exclusively and worked with overlapped reads and writes: one read
// is always waiting on the device, and its completion wakes the event loop through the
// read's event, so bytes are taken as soon as they arrive and nothing runs while none do.

namespace {

// The most one read takes from the device.
constexpr DWORD kReadChunk = 16 * 1024;
// The device's own queues, asked for at open; the driver may keep its own sizes.
constexpr DWORD kDeviceQueueBytes = 64 * 1024;
// With the interval and multiplier at MAXDWORD, a read returns at once with what the
// device holds, or waits for the first byte and returns with it; only when none comes in
// this many milliseconds does it complete empty. The longest wait those timeouts allow.
constexpr DWORD kFirstByteWaitMs = MAXDWORD - 1;
// After a read that completed empty, or an operation the system aborted, the next starts
// this much later, in milliseconds: a device that keeps doing so must not keep the
// program busy.
constexpr int kRetryMs = 50;
// The longest a close waits for a cancelled operation to end, in milliseconds; a driver
// that takes longer keeps what the operation needs, and the window goes on.
constexpr DWORD kCancelWaitMs = 1000;
// Where the system keeps its devices' names, and room for what one of them stands for.
constexpr QStringView kDeviceNamespace = u"\\\\.\\";
constexpr std::size_t kDeviceTargetChars = 1024;

enum class Outcome : quint8 { Pending, Done, Empty, Aborted, Failed };

OpenFailure failureForError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
        return OpenFailure::NoSuchDevice;
    // A communications device opens for one program at a time: the system refuses a
    // second open with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenFailure::Busy;
    default:
        return OpenFailure::System;
    }
}

// The notifier that wakes the event loop when an event is set, and that event (manual
// reset, as overlapped I/O needs). Once made, a pair lives as long as the process: an
// operation that ends gives it back to a pool, and the next operation takes it from there.
// A notifier's wait may still run its callback after setEnabled(false) has returned: Wine's
// thread pool queues it when the event was set just as the wait was taken off, which a
// close brings about every time (it waits for the cancelled read's event, then disables
// the notifier). The callback uses the notifier, which must therefore never go; in the
// pool it only wakes the loop once for nothing.
struct Waiter {
    HANDLE event = nullptr;
    QWinEventNotifier *notifier = nullptr;
};

std::vector<Waiter> &idleWaiters()
{
    static std::vector<Waiter> idle;
    return idle;
}

std::optional<Waiter> takeWaiter()
{
    std::vector<Waiter> &idle = idleWaiters();
    if (!idle.empty()) {
        const Waiter waiter = idle.back();
        idle.pop_back();
        ::ResetEvent(waiter.event);
        waiter.notifier->setEnabled(true);
        return waiter;
    }
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return std::nullopt;
    return Waiter{event, new QWinEventNotifier(event)};
}

void giveBack(const Waiter &waiter)
{
    waiter.notifier->setEnabled(false);
    QObject::disconnect(waiter.notifier, &QWinEventNotifier::activated, nullptr, nullptr);
    idleWaiters().push_back(waiter);
}

// One overlapped operation: its block and buffer, which the system uses until the
// operation ends, and its waiter. The event must be reset on every way an operation ends,
// or its notifier would wake the loop again and again.
struct Operation {
    std::unique_ptr<OVERLAPPED> overlapped;
    QByteArray buffer;
    Waiter waiter;
    bool pending = false;

    // Calls completed, on receiver's thread, whenever the operation's event is set.
    template <typename Handler>
    bool create(QObject *receiver, Handler completed)
    {
        const std::optional<Waiter> taken = takeWaiter();
        if (!taken)
            return false;
        waiter = *taken;
        overlapped = std::make_unique<OVERLAPPED>();
        overlapped->hEvent = waiter.event;
        QObject::connect(waiter.notifier, &QWinEventNotifier::activated, receiver, completed);
        return true;
    }
    HANDLE event() const { return waiter.event; }
    // The operation is over: the next starts with its event clear.
    void ended()
    {
        pending = false;
        ::ResetEvent(event());
    }
    // The operation has ended, or never started: its waiter goes back to the pool. This
    // may run inside the notifier's own signal, which Qt allows.
    void destroy()
    {
        if (waiter.notifier)
            giveBack(waiter);
        waiter = {};
        overlapped.reset();
        buffer.clear();
        pending = false;
    }
    // The driver did not end the operation in time: its block, buffer and event stay
    // with it for good, since it may still write into them or set the event; so does the
    // notifier, disabled.
    void abandon()
    {
        if (waiter.notifier) {
            waiter.notifier->setEnabled(false);
            QObject::disconnect(waiter.notifier, &QWinEventNotifier::activated, nullptr, nullptr);
        }
        waiter = {};
        (void)overlapped.release();
        (void)new QByteArray(std::move(buffer));
        buffer = QByteArray();
        pending = false;
    }
};

// A named object that stands for the device while this program has it open. Windows'
// own drivers refuse a second open of a communications device, but not every system that
// runs Windows programs does; two instances of this program never share a port either way.
HANDLE claimDevice(const QString &path)
{
    // A backslash in an object's name would name a namespace: the path's become slashes.
    const QString name = QStringLiteral("Local\\Lintaro.serial.") + path.toUpper().replace(u'\\', u'/');
    const HANDLE claim = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (claim && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        return nullptr;
    }
    return claim;
}

HANDLE openDevice(const QString &path)
{
    // No sharing: the device is this program's alone while it is open.
    return commCalls().createFile(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// The field of mode the device refuses, found by setting the fields one more at a time
// over what it had. The device control block takes all or nothing, so the whole mode
// tells only that something was refused. Nothing when it refuses none of them alone.
std::optional<ModeField> refusedField(HANDLE handle, const DCB &found, const SerialMode &mode)
{
    SerialMode partial;
    const auto refused = [&] {
        DCB dcb = found;
        applyMode(dcb, partial);
        return !commCalls().setCommState(handle, &dcb);
    };
    partial.baudRate = mode.baudRate;
    if (refused())
        return ModeField::Baud;
    partial.dataBits = mode.dataBits;
    if (refused())
        return ModeField::DataBits;
    partial.parity = mode.parity;
    if (refused())
        return ModeField::Parity;
    partial.stopBits = mode.stopBits;
    if (refused())
        return ModeField::StopBits;
    partial.flow = mode.flow;
    if (refused())
        return ModeField::Flow;
    return std::nullopt;
}

} // namespace

struct SerialDevice::Private {
    explicit Private(SerialDevice *device) : q(device) {}

    SerialDevice *q;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;
    Operation reading;
    Operation writing;
    // Read from the device and not yet taken: kept over a loss, so nothing is lost.
    QByteArray received;
    // Bytes waiting behind the write in flight (writing.buffer).
    QByteArray queued;
    // The device as found at open, and its control block as the link set it.
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
    DCB applied{};
    // Set while an open runs: a failure then fails the open rather than losing the link.
    bool opening = false;
    DWORD openError = 0;
    bool lost = false;
    // Set while write() runs: what the device takes meanwhile is its result, not announced.
    bool collecting = false;
    qint64 collected = 0;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    void startRead();
    void startLater(void (Private::*start)());
    Outcome finishRead();
    void readCompleted();
    void startWrite();
    void finishWrite();
    void taken(qint64 count);
    // Lets the driver send what it holds, for a bounded time; gives what is left of the
    // bytes counted as sent, which the close drops.
    qint64 drainOutput();
    void giveBack();
    void release();
    void fail(DWORD error);
};

void SerialDevice::Private::startRead()
{
    const CommCalls &calls = commCalls();
    while (isOpen() && !reading.pending && received.size() < kReadBufferSize) {
        // Each read asks for what the device holds now, or for one byte when it holds
        // none: so it completes as soon as bytes are there, whether the driver ends a
        // read at the first byte (as the timeouts ask) or only once it has every byte
        // asked for (as some emulations of these devices do).
        DWORD wanted = 1;
        DWORD errors = 0;
        COMSTAT status{};
        if (calls.clearCommError(handle, &errors, &status) && status.cbInQue > 0)
            wanted = std::min({DWORD(status.cbInQue), kReadChunk, DWORD(kReadBufferSize - received.size())});
        // The system resets the event as the read starts and sets it when it completes,
        // also when it completes at once.
        if (!calls.readFile(handle, reading.buffer.data(), wanted, nullptr, reading.overlapped.get())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                fail(error);
                return;
            }
        }
        reading.pending = true;
        const Outcome outcome = finishRead();
        if (outcome == Outcome::Empty || outcome == Outcome::Aborted)
            startLater(&Private::startRead);
        if (outcome != Outcome::Done)
            return;
    }
}

void SerialDevice::Private::startLater(void (Private::*start)())
{
    QTimer::singleShot(kRetryMs, q, [this, start] { (this->*start)(); });
}

Outcome SerialDevice::Private::finishRead()
{
    if (!reading.pending)
        return Outcome::Pending;
    const CommCalls &calls = commCalls();
    DWORD count = 0;
    if (!calls.getOverlappedResult(handle, reading.overlapped.get(), &count, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return Outcome::Pending;
        reading.ended();
        if (error == ERROR_OPERATION_ABORTED)
            return Outcome::Aborted;
        fail(error);
        return Outcome::Failed;
    }
    reading.ended();
    if (count == 0) {
        // An empty completion is the first-byte wait running out, or a device that has
        // gone; only a live device still answers for its state.
        DWORD errors = 0;
        COMSTAT status{};
        if (!calls.clearCommError(handle, &errors, &status)) {
            fail(::GetLastError());
            return Outcome::Failed;
        }
        return Outcome::Empty;
    }
    received.append(reading.buffer.constData(), count);
    return Outcome::Done;
}

void SerialDevice::Private::readCompleted()
{
    const Outcome outcome = finishRead();
    if (outcome == Outcome::Empty || outcome == Outcome::Aborted)
        startLater(&Private::startRead);
    if (outcome != Outcome::Done)
        return;
    startRead();
    emit q->readyRead();
}

void SerialDevice::Private::startWrite()
{
    if (!isOpen() || writing.pending || queued.isEmpty())
        return;
    writing.buffer.swap(queued);
    queued.clear();
    if (!commCalls().writeFile(handle, writing.buffer.constData(), DWORD(writing.buffer.size()), nullptr,
                               writing.overlapped.get())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            writing.buffer.clear();
            fail(error);
            return;
        }
    }
    writing.pending = true;
    // A write that completed at once is taken now.
    finishWrite();
}

void SerialDevice::Private::finishWrite()
{
    if (!writing.pending)
        return;
    DWORD count = 0;
    const bool done = commCalls().getOverlappedResult(handle, writing.overlapped.get(), &count, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return;
    writing.ended();
    if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) {
        writing.buffer.clear();
        fail(error);
        return;
    }
    // What the device did not take, of a write it took in part or of one the system
    // aborted, goes again ahead of what waits behind it. The count is told only then:
    // a handler of it may write, and must find the queue whole and no write under way.
    const qsizetype took = qMin(qsizetype(count), writing.buffer.size());
    queued.prepend(writing.buffer.sliced(took));
    writing.buffer.clear();
    taken(took);
    // A write that took nothing, or was aborted, tries again a moment later, so that a
    // device that keeps refusing does not keep the program busy.
    if (took == 0 || error == ERROR_OPERATION_ABORTED)
        startLater(&Private::startWrite);
    else
        startWrite();
}

void SerialDevice::Private::taken(qint64 count)
{
    if (count <= 0)
        return;
    if (collecting)
        collected += count;
    else
        emit q->written(count);
}

qint64 SerialDevice::Private::drainOutput()
{
    const CommCalls &calls = commCalls();
    const int bitsPerByte = 1 + applied.ByteSize + (applied.Parity == NOPARITY ? 0 : 1)
                            + (applied.StopBits == ONESTOPBIT ? 1 : 2);
    const qint64 left = waitForDriverQueue(applied.BaudRate, bitsPerByte, [this, &calls]() -> qint64 {
        DWORD errors = 0;
        COMSTAT status{};
        return calls.clearCommError(handle, &errors, &status) ? qint64(status.cbOutQue) : 0;
    });
    // The driver's queue holds the write under way too, which is not counted yet: only
    // what lies beyond it was counted as sent, and goes with the purge.
    const qint64 uncounted = writing.pending ? writing.buffer.size() : 0;
    return qMax<qint64>(0, left - uncounted);
}

void SerialDevice::Private::giveBack()
{
    // The device goes back as it was found at open, except the line settings the link
    // set, which stay on it.
    DCB back = found;
    back.BaudRate = applied.BaudRate;
    back.ByteSize = applied.ByteSize;
    back.Parity = applied.Parity;
    back.fParity = applied.fParity;
    back.StopBits = applied.StopBits;
    const CommCalls &calls = commCalls();
    calls.setCommState(handle, &back);
    calls.setCommTimeouts(handle, &foundTimeouts);
}

void SerialDevice::Private::release()
{
    if (!isOpen())
        return;
    const CommCalls &calls = commCalls();
    // Ends the read and the write under way; each then completes, and its buffer may go
    // only after that, or, from a driver that does not end it in time, never.
    calls.purgeComm(handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    calls.cancelIoEx(handle, nullptr);
    for (Operation *operation : {&reading, &writing}) {
        if (operation->pending && ::WaitForSingleObject(operation->event(), kCancelWaitMs) != WAIT_OBJECT_0) {
            operation->abandon();
            continue;
        }
        if (operation->pending) {
            DWORD count = 0;
            calls.getOverlappedResult(handle, operation->overlapped.get(), &count, FALSE);
        }
        operation->destroy();
    }
    calls.closeHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    ::CloseHandle(claim);
    claim = nullptr;
    queued.clear();
}

void SerialDevice::Private::fail(DWORD error)
{
    if (opening) {
        // The open fails: the device goes back exactly as it was found, its line
        // settings too.
        openError = error;
        const CommCalls &calls = commCalls();
        calls.setCommState(handle, &found);
        calls.setCommTimeouts(handle, &foundTimeouts);
        release();
        return;
    }
    if (lost)
        return;
    release();
    lost = true;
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
        d->received.clear();
    OpenResult result;
    result.portName = portName;
    result.path = resolvePortName(portName);
    if (result.path.isEmpty()) {
        result.failure = OpenFailure::NoPortName;
        return result;
    }
    const HANDLE claim = claimDevice(result.path);
    if (!claim) {
        result.failure = OpenFailure::Busy;
        return result;
    }
    const CommCalls &calls = commCalls();
    const HANDLE handle = openDevice(result.path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(claim);
        result.failure = failureForError(error);
        result.systemError = qt_error_string(int(error));
        return result;
    }
    const auto failed = [&](OpenFailure failure, DWORD error) {
        calls.closeHandle(handle);
        ::CloseHandle(claim);
        result.failure = failure;
        if (error != ERROR_SUCCESS)
            result.systemError = qt_error_string(int(error));
        return result;
    };
    DCB found{};
    found.DCBlength = sizeof found;
    COMMTIMEOUTS foundTimeouts{};
    if (!calls.getCommState(handle, &found) || !calls.getCommTimeouts(handle, &foundTimeouts))
        return failed(OpenFailure::NotSerialDevice, ERROR_SUCCESS);
    // A device that has gone while its name is still there (an adapter being
    // unplugged) opens but no longer answers for its state.
    DWORD errors = 0;
    COMSTAT status{};
    if (!calls.clearCommError(handle, &errors, &status))
        return failed(OpenFailure::NoSuchDevice, ::GetLastError());
    // All or nothing, and so is the device control block: with one field refused, the
    // device would run at every setting it had before, and the user would see garbage
    // with no hint why.
    DCB applied = found;
    applyMode(applied, mode);
    if (!calls.setCommState(handle, &applied)) {
        const DWORD error = ::GetLastError();
        const std::optional<ModeField> field = refusedField(handle, found, mode);
        calls.setCommState(handle, &found);
        if (!field)
            return failed(OpenFailure::System, error);
        result.modeFault = {*field, modeFieldText(mode, *field)};
        return failed(OpenFailure::RefusedSetting, ERROR_SUCCESS);
    }
    // A driver may take a setting and keep another in its place (a speed it cannot make
    // as the nearest one it can, 1.5 stop bits as 2): the block read back tells.
    DCB held{};
    held.DCBlength = sizeof held;
    if (calls.getCommState(handle, &held)) {
        if (const std::optional<ModeField> field = settingNotHeld(mode, modeOf(held))) {
            calls.setCommState(handle, &found);
            result.modeFault = {*field, modeFieldText(mode, *field)};
            return failed(OpenFailure::RefusedSetting, ERROR_SUCCESS);
        }
    }
    calls.setupComm(handle, kDeviceQueueBytes, kDeviceQueueBytes);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kFirstByteWaitMs;
    if (!calls.setCommTimeouts(handle, &timeouts) || !d->reading.create(this, [this] { d->readCompleted(); })
        || !d->writing.create(this, [this] { d->finishWrite(); })) {
        const DWORD error = ::GetLastError();
        d->reading.destroy();
        d->writing.destroy();
        calls.setCommState(handle, &found);
        calls.setCommTimeouts(handle, &foundTimeouts);
        return failed(OpenFailure::System, error);
    }
    calls.purgeComm(handle, PURGE_TXCLEAR | (keepInput ? 0 : PURGE_RXCLEAR));

    d->handle = handle;
    d->claim = claim;
    d->found = found;
    d->foundTimeouts = foundTimeouts;
    d->applied = applied;
    d->lost = false;
    d->reading.buffer.resize(qsizetype(kReadChunk));
    // The first read tells whether the device works at all: one that fails fails the
    // open, and the device is given back.
    d->opening = true;
    d->openError = ERROR_SUCCESS;
    d->startRead();
    d->opening = false;
    if (!d->isOpen()) {
        result.failure = failureForError(d->openError) == OpenFailure::NoSuchDevice ? OpenFailure::NoSuchDevice
                                                                                    : OpenFailure::System;
        result.systemError = qt_error_string(int(d->openError));
        return result;
    }
    if (!d->received.isEmpty())
        QMetaObject::invokeMethod(this, &SerialDevice::readyRead, Qt::QueuedConnection);
    return result;
}

bool SerialDevice::isOpen() const
{
    return d->isOpen();
}

qint64 SerialDevice::close()
{
    qint64 dropped = 0;
    if (d->isOpen()) {
        dropped = d->drainOutput();
        d->giveBack();
    }
    d->release();
    d->received.clear();
    d->lost = false;
    return dropped;
}

qsizetype SerialDevice::bytesAvailable() const
{
    return d->received.size();
}

qsizetype SerialDevice::read(char *buffer, qsizetype capacity)
{
    const qsizetype count = qMin(capacity, d->received.size());
    if (count <= 0)
        return 0;
    std::copy_n(d->received.constData(), count, buffer);
    d->received.remove(0, count);
    // A full buffer stopped the reads; there is room again. A read that completes at once
    // brings bytes that no notification announces: the reader is told from the event loop.
    const qsizetype before = d->received.size();
    d->startRead();
    if (d->received.size() > before)
        QMetaObject::invokeMethod(this, &SerialDevice::readyRead, Qt::QueuedConnection);
    return count;
}

bool SerialDevice::pull()
{
    const Outcome outcome = d->finishRead();
    if (outcome == Outcome::Empty || outcome == Outcome::Aborted)
        d->startLater(&Private::startRead);
    if (outcome != Outcome::Done)
        return false;
    d->startRead();
    return true;
}

qsizetype SerialDevice::write(QByteArrayView bytes)
{
    if (!d->isOpen() || bytes.isEmpty())
        return 0;
    d->queued.append(bytes.data(), bytes.size());
    d->collecting = true;
    d->collected = 0;
    d->startWrite();
    d->collecting = false;
    return qsizetype(d->collected);
}

qsizetype SerialDevice::bytesToWrite() const
{
    return d->queued.size() + (d->writing.pending ? d->writing.buffer.size() : 0);
}

bool SerialDevice::isThereAndFree(const QString &portName)
{
    // Nothing opens the device to look: on many adapters an open and a close pulse DTR and
    // RTS, which resets a board that resets on DTR, and a program that opens the port
    // meanwhile would be refused. The system names a port in its device namespace while
    // its device is there (Wine keeps the name of a port whose Unix device has gone: there
    // the open after the settle second is the look). Another instance of this program
    // that holds the port shows by its claim; any other holder, only when the open fails.
    const QString path = resolvePortName(portName);
    if (!path.startsWith(kDeviceNamespace))
        return false;
    const QString name = path.sliced(kDeviceNamespace.size());
    std::array<wchar_t, kDeviceTargetChars> target{};
    if (!commCalls().queryDosDevice(reinterpret_cast<LPCWSTR>(name.utf16()), target.data(), DWORD(target.size()))
        && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    const HANDLE claim = claimDevice(path);
    if (!claim)
        return false;
    ::CloseHandle(claim);
    return true;
}
