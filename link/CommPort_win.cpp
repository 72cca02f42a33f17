#include "CommPort_win.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <algorithm>

#include <windows.h>

namespace {

// The most one read takes from the device.
constexpr DWORD kReadChunk = 16 * 1024;
// The device's own queues, asked for at open; the driver may keep its own sizes.
constexpr DWORD kDeviceQueueBytes = 64 * 1024;
// With the interval and multiplier at MAXDWORD, a read returns at once with what the
// device holds, or waits for the first byte and returns with it; only when none comes in
// this many milliseconds does it complete empty. The longest wait those timeouts allow.
constexpr DWORD kFirstByteWaitMs = MAXDWORD - 1;
// After a read that completed empty, the next starts this much later, in milliseconds:
// a device that keeps completing empty must not keep the program busy.
constexpr int kEmptyReadRetryMs = 50;

enum class ReadOutcome { Pending, Data, Empty, Failed };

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

BYTE parityCode(Parity parity)
{
    switch (parity) {
    case Parity::Even: return EVENPARITY;
    case Parity::Odd: return ODDPARITY;
    case Parity::Mark: return MARKPARITY;
    case Parity::Space: return SPACEPARITY;
    case Parity::None: break;
    }
    return NOPARITY;
}

BYTE stopBitsCode(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::OneAndHalf: return ONE5STOPBITS;
    case StopBits::Two: return TWOSTOPBITS;
    case StopBits::One: break;
    }
    return ONESTOPBIT;
}

// One overlapped operation: its event (manual reset, as overlapped I/O needs) and the
// notifier that wakes the event loop when it is signalled.
struct Operation {
    OVERLAPPED overlapped{};
    std::unique_ptr<QWinEventNotifier> notifier;
    bool pending = false;

    bool create()
    {
        overlapped = {};
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent)
            return false;
        notifier = std::make_unique<QWinEventNotifier>(overlapped.hEvent);
        return true;
    }
    void destroy()
    {
        // This may run inside the notifier's own signal: it goes once that is over, and
        // the event it watched with it, so that no new event takes the handle's value
        // while the notifier still knows it.
        const HANDLE event = overlapped.hEvent;
        if (notifier) {
            notifier->setEnabled(false);
            QWinEventNotifier *old = notifier.release();
            if (event)
                QObject::connect(old, &QObject::destroyed, [event] { ::CloseHandle(event); });
            old->deleteLater();
        } else if (event) {
            ::CloseHandle(event);
        }
        overlapped = {};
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

} // namespace

void applyMode(DCB &dcb, const SerialMode &mode)
{
    if (mode.baudRate)
        dcb.BaudRate = DWORD(*mode.baudRate);
    if (mode.dataBits)
        dcb.ByteSize = BYTE(*mode.dataBits);
    if (mode.parity) {
        dcb.Parity = parityCode(*mode.parity);
        dcb.fParity = *mode.parity != Parity::None;
    }
    if (mode.stopBits)
        dcb.StopBits = stopBitsCode(*mode.stopBits);
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

struct CommPort::Private {
    explicit Private(CommPort *port) : q(port) {}

    CommPort *q;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;
    Operation reading;
    Operation writing;
    QByteArray chunk{qsizetype(kReadChunk), Qt::Uninitialized};
    // Read from the device and not yet taken: kept over a loss, so nothing is lost.
    QByteArray received;
    // The write in flight, whose bytes must live until it completes, and those after it.
    QByteArray inFlight;
    QByteArray queued;
    bool lost = false;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    void startRead();
    void startReadLater();
    // Takes a completed read into received.
    ReadOutcome finishRead();
    void startWrite();
    void finishWrite();
    void release();
    void fail();
};

void CommPort::Private::startRead()
{
    while (isOpen() && !reading.pending && received.size() < kBufferLimit) {
        // Each read asks for what the device holds now, or for one byte when it holds
        // none: so it completes as soon as bytes are there, whether the driver ends a
        // read at the first byte (as the timeouts ask) or only once it has every byte
        // asked for (as some emulations of these devices do).
        DWORD wanted = 1;
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(handle, &errors, &status) && status.cbInQue > 0)
            wanted = std::min({DWORD(status.cbInQue), kReadChunk, DWORD(kBufferLimit - received.size())});
        // The system resets the event as the read starts and sets it when it completes,
        // also when it completes at once.
        if (!::ReadFile(handle, chunk.data(), wanted, nullptr, &reading.overlapped)
            && ::GetLastError() != ERROR_IO_PENDING) {
            fail();
            return;
        }
        reading.pending = true;
        const ReadOutcome outcome = finishRead();
        if (outcome == ReadOutcome::Empty)
            startReadLater();
        if (outcome != ReadOutcome::Data)
            return;
    }
}

void CommPort::Private::startReadLater()
{
    QTimer::singleShot(kEmptyReadRetryMs, q, [this] { startRead(); });
}

ReadOutcome CommPort::Private::finishRead()
{
    if (!reading.pending)
        return ReadOutcome::Pending;
    DWORD count = 0;
    if (!::GetOverlappedResult(handle, &reading.overlapped, &count, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return ReadOutcome::Pending;
        reading.pending = false;
        if (error == ERROR_OPERATION_ABORTED)
            return ReadOutcome::Empty;
        fail();
        return ReadOutcome::Failed;
    }
    reading.pending = false;
    // The event stays set until the next read starts; left set, its notifier would fire
    // again and again while the buffer is full.
    ::ResetEvent(reading.overlapped.hEvent);
    if (count == 0) {
        // An empty completion is the first-byte wait running out, or a device that has
        // gone; only a live device still answers for its state.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status)) {
            fail();
            return ReadOutcome::Failed;
        }
        return ReadOutcome::Empty;
    }
    received.append(chunk.constData(), count);
    return ReadOutcome::Data;
}

void CommPort::Private::startWrite()
{
    if (!isOpen() || writing.pending || queued.isEmpty())
        return;
    inFlight.swap(queued);
    queued.clear();
    if (!::WriteFile(handle, inFlight.constData(), DWORD(inFlight.size()), nullptr, &writing.overlapped)
        && ::GetLastError() != ERROR_IO_PENDING) {
        inFlight.clear();
        fail();
        return;
    }
    writing.pending = true;
}

void CommPort::Private::finishWrite()
{
    if (!writing.pending)
        return;
    DWORD count = 0;
    if (!::GetOverlappedResult(handle, &writing.overlapped, &count, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        writing.pending = false;
        inFlight.clear();
        if (error != ERROR_OPERATION_ABORTED)
            fail();
        return;
    }
    writing.pending = false;
    ::ResetEvent(writing.overlapped.hEvent);
    inFlight.clear();
    startWrite();
}

void CommPort::Private::release()
{
    if (!isOpen())
        return;
    // Aborts the read and the write under way; each then completes, and its buffer may
    // go only after that.
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
    ::CancelIo(handle);
    DWORD count = 0;
    if (reading.pending)
        ::GetOverlappedResult(handle, &reading.overlapped, &count, TRUE);
    if (writing.pending)
        ::GetOverlappedResult(handle, &writing.overlapped, &count, TRUE);
    reading.destroy();
    writing.destroy();
    ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    ::CloseHandle(claim);
    claim = nullptr;
    inFlight.clear();
    queued.clear();
}

void CommPort::Private::fail()
{
    if (lost)
        return;
    release();
    lost = true;
    emit q->lost();
}

CommPort::CommPort()
    : d(std::make_unique<Private>(this))
{
}

CommPort::~CommPort()
{
    close();
}

OpenResult CommPort::open(const QString &portName, const QString &path, const SerialMode &mode,
                          bool keepInput)
{
    d->release();
    if (!keepInput)
        d->received.clear();
    OpenResult result;
    result.portName = portName;
    result.path = path;
    if (path.isEmpty()) {
        result.failure = OpenFailure::NoPortName;
        return result;
    }
    const HANDLE claim = claimDevice(path);
    if (!claim) {
        result.failure = OpenFailure::Busy;
        return result;
    }
    // No sharing: the device is this program's alone while it is open.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(claim);
        result.failure = failureForError(error);
        result.systemError = qt_error_string(int(error));
        return result;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::GetCommState(handle, &dcb)) {
        ::CloseHandle(handle);
        ::CloseHandle(claim);
        result.failure = OpenFailure::NotSerialDevice;
        return result;
    }
    // A device that has gone while its name is still there (an adapter being
    // unplugged) opens but no longer answers for its state.
    if (!::ClearCommError(handle, &errors, &status)) {
        ::CloseHandle(handle);
        ::CloseHandle(claim);
        result.failure = OpenFailure::NoSuchDevice;
        return result;
    }
    // The results are not looked at: a setting the driver refuses leaves the device
    // running with what it had.
    applyMode(dcb, mode);
    ::SetCommState(handle, &dcb);
    ::SetupComm(handle, kDeviceQueueBytes, kDeviceQueueBytes);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kFirstByteWaitMs;
    if (!::SetCommTimeouts(handle, &timeouts) || !d->reading.create() || !d->writing.create()) {
        const DWORD error = ::GetLastError();
        d->reading.destroy();
        d->writing.destroy();
        ::CloseHandle(handle);
        ::CloseHandle(claim);
        result.failure = OpenFailure::System;
        result.systemError = qt_error_string(int(error));
        return result;
    }
    ::PurgeComm(handle, PURGE_TXCLEAR | (keepInput ? 0 : PURGE_RXCLEAR));

    d->handle = handle;
    d->claim = claim;
    d->lost = false;
    connect(d->reading.notifier.get(), &QWinEventNotifier::activated, this, [this] {
        const ReadOutcome outcome = d->finishRead();
        if (outcome == ReadOutcome::Empty)
            d->startReadLater();
        if (outcome != ReadOutcome::Data)
            return;
        d->startRead();
        emit readyRead();
    });
    connect(d->writing.notifier.get(), &QWinEventNotifier::activated, this, [this] { d->finishWrite(); });
    d->startRead();
    if (!d->received.isEmpty())
        QMetaObject::invokeMethod(this, &CommPort::readyRead, Qt::QueuedConnection);
    return result;
}

bool CommPort::isOpen() const
{
    return d->isOpen();
}

void CommPort::close()
{
    d->release();
    d->received.clear();
    d->lost = false;
}

qsizetype CommPort::bytesAvailable() const
{
    return d->received.size();
}

qsizetype CommPort::read(char *buffer, qsizetype capacity)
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
        QMetaObject::invokeMethod(this, &CommPort::readyRead, Qt::QueuedConnection);
    return count;
}

bool CommPort::pull()
{
    const ReadOutcome outcome = d->finishRead();
    if (outcome == ReadOutcome::Empty)
        d->startReadLater();
    if (outcome != ReadOutcome::Data)
        return false;
    d->startRead();
    return true;
}

void CommPort::write(QByteArrayView bytes)
{
    if (!d->isOpen() || bytes.isEmpty())
        return;
    d->queued.append(bytes.data(), bytes.size());
    d->startWrite();
}

bool CommPort::isLost() const
{
    return d->lost;
}
