// What only the Windows link does: its port names, the close request that reaches a TCP
// connect wait, and, against a fake of the system's communications calls, what a real
// port under Wine never does. tst_link_peers holds the cases both systems share.
// Winsock's header must come before the one windows.h would otherwise bring in.
#include <winsock2.h>

#include "CommCalls_win.h"
#include "link_params.h"
#include "link_peers.h"
#include "ParamText.h"
#include "PortLink.h"

#include <QCloseEvent>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// A port that exists only in the test: the calls the serial device makes, answered as a
// driver the test steers would answer them. Reads and writes wait until the test ends
// them, unless writes are set to complete at once.
struct FakePort {
    enum class State : quint8 { Idle, Pending, Done, Aborted, Failed };
    static inline const HANDLE kHandle = reinterpret_cast<HANDLE>(quintptr(0x4711));

    DCB state{};
    COMMTIMEOUTS timeouts{};
    QByteArray written;         // what the device took
    DWORD mostPerWrite = 0;     // a write takes at most this many bytes; 0: all
    bool writesComplete = true; // a write completes at once
    bool firstReadFails = false;
    DWORD readError = ERROR_SUCCESS; // a read that ends ends with this error: the device has gone
    QByteArray incoming;             // received by the device, not yet read
    bool stuck = false;         // a cancel ends nothing
    bool substitutes = false;   // the control block takes every setting, some as others
    bool present = true;        // the system names the port
    int opens = 0;
    OVERLAPPED *readOp = nullptr;
    char *readBuffer = nullptr;
    DWORD readWanted = 0;
    DWORD readCount = 0;
    OVERLAPPED *writeOp = nullptr;
    State read = State::Idle;
    State write = State::Idle;
    DWORD writeCount = 0;
    QByteArray writeBytes;
    int reads = 0;
    int writes = 0;
    int readResults = 0;  // GetOverlappedResult calls on a read that has ended
    int writeResults = 0; // likewise on a write
    // What the driver's output queue holds at each look (ClearCommError), and what it held
    // when a purge threw it away.
    QList<DWORD> outQueue;
    DWORD outQueueAtPurge = 0;
    // An operation started while the event of the one before was still set: an ended
    // operation left its event set, and the loop woke for it again and again.
    bool staleEvent = false;

    static FakePort *current;

    static HANDLE WINAPI createFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
    {
        ++current->opens;
        if (!current->present) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return kHandle;
    }
    static DWORD WINAPI queryDosDevice(LPCWSTR, LPWSTR target, DWORD size)
    {
        static constexpr wchar_t kTarget[] = L"\\Device\\Serial6";
        if (!current->present || size < std::size(kTarget) + 1) {
            ::SetLastError(current->present ? ERROR_INSUFFICIENT_BUFFER : ERROR_FILE_NOT_FOUND);
            return 0;
        }
        std::copy(std::begin(kTarget), std::end(kTarget), target);
        target[std::size(kTarget)] = L'\0';
        return DWORD(std::size(kTarget) + 1);
    }
    static BOOL WINAPI closeHandle(HANDLE handle) { return handle == kHandle; }
    static BOOL WINAPI getCommState(HANDLE, LPDCB dcb)
    {
        *dcb = current->state;
        return TRUE;
    }
    static BOOL WINAPI setCommState(HANDLE, LPDCB dcb)
    {
        if (current->substitutes) {
            current->state = substituted(*dcb);
            return TRUE;
        }
        // As a UART that has no 1.5 stop bits with 8 data bits: all or nothing.
        if (dcb->StopBits == ONE5STOPBITS && dcb->ByteSize == 8) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        current->state = *dcb;
        return TRUE;
    }
    static BOOL WINAPI getCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts)
    {
        *timeouts = current->timeouts;
        return TRUE;
    }
    static BOOL WINAPI setCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts)
    {
        current->timeouts = *timeouts;
        return TRUE;
    }
    static BOOL WINAPI setupComm(HANDLE, DWORD, DWORD) { return TRUE; }
    static BOOL WINAPI purgeComm(HANDLE, DWORD flags)
    {
        if (flags & PURGE_TXCLEAR)
            current->outQueueAtPurge = current->outQueue.isEmpty() ? 0 : current->outQueue.front();
        return TRUE;
    }
    static BOOL WINAPI clearCommError(HANDLE, LPDWORD errors, LPCOMSTAT status)
    {
        FakePort &port = *current;
        *errors = 0;
        *status = {};
        status->cbInQue = DWORD(port.incoming.size());
        // The driver's output queue as it empties, one figure a look; the last stays.
        if (!port.outQueue.isEmpty()) {
            status->cbOutQue = port.outQueue.front();
            if (port.outQueue.size() > 1)
                port.outQueue.removeFirst();
        }
        return TRUE;
    }
    static BOOL WINAPI readFile(HANDLE, LPVOID buffer, DWORD count, LPDWORD, LPOVERLAPPED overlapped)
    {
        FakePort &port = *current;
        ++port.reads;
        port.staleEvent |= ::WaitForSingleObject(overlapped->hEvent, 0) == WAIT_OBJECT_0;
        if (port.firstReadFails) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        port.readOp = overlapped;
        port.readBuffer = static_cast<char *>(buffer);
        port.readWanted = count;
        port.read = State::Pending;
        ::ResetEvent(overlapped->hEvent);
        // As the time-outs ask: bytes already there are handed over at once.
        if (!port.incoming.isEmpty()) {
            port.completeRead();
            return TRUE;
        }
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    static BOOL WINAPI writeFile(HANDLE, LPCVOID data, DWORD count, LPDWORD, LPOVERLAPPED overlapped)
    {
        FakePort &port = *current;
        ++port.writes;
        port.staleEvent |= ::WaitForSingleObject(overlapped->hEvent, 0) == WAIT_OBJECT_0;
        port.writeOp = overlapped;
        port.writeBytes = QByteArray(static_cast<const char *>(data), qsizetype(count));
        port.writeCount = port.mostPerWrite ? qMin(count, port.mostPerWrite) : count;
        ::ResetEvent(overlapped->hEvent);
        if (!port.writesComplete) {
            port.write = State::Pending;
            ::SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        port.finishWrite(State::Done);
        return TRUE;
    }
    static BOOL WINAPI getOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD count, BOOL)
    {
        FakePort &port = *current;
        const bool reading = overlapped == port.readOp;
        const State state = reading ? port.read : port.write;
        *count = 0;
        if (state == State::Pending) {
            ::SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        ++(reading ? port.readResults : port.writeResults);
        if (state == State::Aborted) {
            ::SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        if (state == State::Failed) {
            ::SetLastError(port.readError);
            return FALSE;
        }
        *count = reading ? port.readCount : port.writeCount;
        return TRUE;
    }
    static BOOL WINAPI cancelIoEx(HANDLE, LPOVERLAPPED)
    {
        FakePort &port = *current;
        if (port.stuck)
            return TRUE;
        if (port.read == State::Pending)
            port.abortRead();
        if (port.write == State::Pending)
            port.finishWrite(State::Aborted);
        return TRUE;
    }

    // What a driver that puts its own settings in place of those it cannot make keeps:
    // as Wine over a pseudo-terminal does, a speed it has no constant for as 38,400,
    // 1.5 stop bits as 2, always 8 data bits and no parity, and no RTS/CTS flow control.
    static DCB substituted(DCB dcb)
    {
        static constexpr DWORD kMadeSpeeds[] = {4800, 9600, 19200, 38400, 57600, 115200};
        if (std::find(std::begin(kMadeSpeeds), std::end(kMadeSpeeds), dcb.BaudRate) == std::end(kMadeSpeeds))
            dcb.BaudRate = 38400;
        if (dcb.StopBits == ONE5STOPBITS)
            dcb.StopBits = TWOSTOPBITS;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.fOutxCtsFlow = FALSE;
        return dcb;
    }

    static CommCalls calls()
    {
        return {createFile, closeHandle, getCommState, setCommState, getCommTimeouts, setCommTimeouts,
                setupComm, purgeComm, clearCommError, readFile, writeFile, getOverlappedResult, cancelIoEx,
                queryDosDevice};
    }

    // The pending read ends as the system ends an operation it aborted.
    void abortRead()
    {
        read = State::Aborted;
        readCount = 0;
        ::SetEvent(readOp->hEvent);
    }
    // The pending read ends with what has arrived, or with readError when that is set.
    void completeRead()
    {
        if (readError != ERROR_SUCCESS) {
            read = State::Failed;
            readCount = 0;
        } else {
            read = State::Done;
            readCount = DWORD(qMin(qsizetype(readWanted), incoming.size()));
            std::memcpy(readBuffer, incoming.constData(), readCount);
            incoming.remove(0, qsizetype(readCount));
        }
        ::SetEvent(readOp->hEvent);
    }
    // Bytes reach the device; a read under way ends with them.
    void arrive(const QByteArray &bytes)
    {
        incoming += bytes;
        if (read == State::Pending)
            completeRead();
    }
    // The pending write ends: done (taking writeCount bytes) or aborted (taking none).
    void finishWrite(State end)
    {
        write = end;
        if (end == State::Aborted)
            writeCount = 0;
        written += writeBytes.first(qsizetype(writeCount));
        ::SetEvent(writeOp->hEvent);
    }
};

FakePort *FakePort::current = nullptr;

// Puts a fake port in place of the system's calls while it lives.
class FakeCalls {
public:
    explicit FakeCalls(FakePort &port)
    {
        FakePort::current = &port;
        commCalls() = FakePort::calls();
    }
    ~FakeCalls()
    {
        commCalls() = systemCommCalls();
        FakePort::current = nullptr;
    }
    FakeCalls(const FakeCalls &) = delete;
    FakeCalls &operator=(const FakeCalls &) = delete;
};

// A device as another program left it: 4800 baud, 7 data bits, XON/XOFF, RTS toggled,
// time-outs of its own.
FakePort foundPort()
{
    FakePort port;
    port.state.DCBlength = sizeof port.state;
    port.state.BaudRate = 4800;
    port.state.ByteSize = 7;
    port.state.Parity = ODDPARITY;
    port.state.fParity = TRUE;
    port.state.StopBits = TWOSTOPBITS;
    port.state.fOutX = TRUE;
    port.state.fInX = TRUE;
    port.state.XonChar = 0x11;
    port.state.XoffChar = 0x13;
    port.state.fRtsControl = RTS_CONTROL_TOGGLE;
    port.state.fDtrControl = DTR_CONTROL_DISABLE;
    port.timeouts = {1, 2, 3, 4, 5};
    return port;
}

bool operator==(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout && a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier
        && a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant
        && a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier
        && a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

bool sameBlock(const DCB &a, const DCB &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(ModeField)

class tst_LinkWin : public QObject {
    Q_OBJECT

private slots:
    void portName_data();
    void portName();
    void tcpCloseRequestEndsConnectWait();

    void fakeFirstReadFailsOpen();
    void fakeSettingRefused();
    void fakeSettingSubstituted_data();
    void fakeSettingSubstituted();
    void portSettingSubstituted_data();
    void portSettingSubstituted();
    void fakePortGivenBack_data();
    void fakePortGivenBack();
    void fakeWriteTakenInPart();
    void fakeWriteFromTheTakenNotice();
    void fakeAbortedOperationsGoOn();
    void fakeStuckDriverLetsCloseReturn();
    void fakeCloseLetsTheDriverSend();
    void fakeOpenCloseCycles();
    void fakeLostPortNotOpenedToLook();
    void portLostNotOpenedToLook();

};

void tst_LinkWin::portName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM port") << "COM3" << "\\\\.\\COM3";
    QTest::newRow("two digits") << "COM12" << "\\\\.\\COM12";
    QTest::newRow("device path as it stands") << "\\\\.\\COM4" << "\\\\.\\COM4";
    QTest::newRow("empty") << "" << "";
}

void tst_LinkWin::portName()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(resolvePortName(name), path);
}

// A window whose close request gives up the link's open, as the main window's does.
class ClosingWindow : public QWidget {
public:
    explicit ClosingWindow(PortLink &link) : m_link(link) {}
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closeRequests;
        m_link.cancelOpen();
        event->accept();
    }

private:
    PortLink &m_link;
};

void tst_LinkWin::tcpCloseRequestEndsConnectWait()
{
    // The system's close request (the title bar's close, File > Exit) comes through while
    // a connect waits; the dispatcher counts it as input, which the wait must not hold.
    SilentServer server;
    QVERIFY(server.port() != 0);
    PortLink link;
    ClosingWindow window(link);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    constexpr int kCloseAfterMs = 300;
    QTimer::singleShot(kCloseAfterMs, &window, [&window] {
        ::PostMessageW(reinterpret_cast<HWND>(window.winId()), WM_CLOSE, 0, 0);
    });
    const OpenResult result = link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), QString::number(server.port())));
    QCOMPARE(result.failure, OpenFailure::Cancelled);
    QCOMPARE(window.closeRequests, 1);
}

void tst_LinkWin::fakeFirstReadFailsOpen()
{
    FakePort port = foundPort();
    port.firstReadFails = true;
    const FakePort found = port;
    FakeCalls calls(port);
    PortLink link;
    QSignalSpy lostChanges(&link, &PortLink::lostChanged);
    const OpenResult result = link.OpenPort(serialParams(QStringLiteral("COM7")));
    // A device that fails at once is no open link, shown as one that nothing retries.
    QCOMPARE(result.failure, OpenFailure::System);
    QVERIFY(!link.isLost());
    QCOMPARE(lostChanges.size(), 0);
    QCOMPARE(link.WritePort("x"), qsizetype(0));
    QVERIFY(sameBlock(port.state, found.state));
    QVERIFY(port.timeouts == found.timeouts);
}

void tst_LinkWin::fakeSettingRefused()
{
    FakePort port = foundPort();
    const FakePort found = port;
    FakeCalls calls(port);
    PortLink link;
    const OpenResult refused = link.OpenPort(serialParams(QStringLiteral("COM7"), QStringLiteral("9600,n,8,1.5")));
    QCOMPARE(refused.failure, OpenFailure::RefusedSetting);
    QCOMPARE(refused.modeFault.field, ModeField::StopBits);
    QCOMPARE(refused.modeFault.text, QStringLiteral("1.5"));
    QCOMPARE(refused.modeText, QStringLiteral("9600,n,8,1.5"));
    // The speed named before the refused field is not left on the device either.
    QVERIFY(sameBlock(port.state, found.state));
    QVERIFY(port.timeouts == found.timeouts);
    QCOMPARE(link.WritePort("x"), qsizetype(0));
    // With 7 data bits the same stop bits are taken.
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"), QStringLiteral("9600,n,7,1.5"))));
    QCOMPARE(int(port.state.StopBits), ONE5STOPBITS);
}

void tst_LinkWin::fakeSettingSubstituted_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<ModeField>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("offered") << "115200,n,8,1" << true << ModeField::Baud << "";
    QTest::newRow("speed kept as another") << "14400,n,8,1" << false << ModeField::Baud << "14400";
    QTest::newRow("speed alone") << "56000" << false << ModeField::Baud << "56000";
    QTest::newRow("1.5 stop bits as 2") << "115200,n,8,1.5" << false << ModeField::StopBits << "1.5";
    QTest::newRow("7 data bits as 8") << "9600,e,7,1" << false << ModeField::DataBits << "7";
    QTest::newRow("parity dropped") << "9600,o,8,1" << false << ModeField::Parity << "o";
    QTest::newRow("no RTS/CTS") << "9600,n,8,1,p" << false << ModeField::Flow << "p";
    QTest::newRow("XON/XOFF kept") << "9600,n,8,2,x" << true << ModeField::Baud << "";
}

// A driver that takes every control block and keeps some settings as others fails the
// open, naming the first setting it did not keep; the device is left as it was found.
void tst_LinkWin::fakeSettingSubstituted()
{
    QFETCH(QString, mode);
    QFETCH(bool, opens);
    QFETCH(ModeField, field);
    QFETCH(QString, text);
    FakePort port = foundPort();
    port.state.ByteSize = 8;
    port.state.Parity = NOPARITY;
    port.state.fParity = FALSE;
    port.substitutes = true;
    const FakePort found = port;
    FakeCalls calls(port);
    PortLink link;
    const OpenResult result = link.OpenPort(serialParams(QStringLiteral("COM7"), mode));
    QCOMPARE(bool(result), opens);
    if (opens)
        return;
    QCOMPARE(result.failure, OpenFailure::RefusedSetting);
    QCOMPARE(result.modeFault.field, field);
    QCOMPARE(result.modeFault.text, text);
    QCOMPARE(result.modeText, mode);
    QVERIFY(sameBlock(port.state, found.state));
    QVERIFY(port.timeouts == found.timeouts);
    QCOMPARE(link.WritePort("x"), qsizetype(0));
}

void tst_LinkWin::portSettingSubstituted_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<ModeField>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("14400") << "14400,n,8,1" << ModeField::Baud << "14400";
    QTest::newRow("56000") << "56000,n,8,1" << ModeField::Baud << "56000";
    QTest::newRow("1.5 stop bits") << "115200,n,8,1.5" << ModeField::StopBits << "1.5";
    QTest::newRow("7 data bits") << "9600,e,7,1" << ModeField::DataBits << "7";
}

// The COM port under Wine, a pseudo-terminal behind it, takes these settings and keeps
// others: the open fails, naming the setting, and the port keeps the line it had.
void tst_LinkWin::portSettingSubstituted()
{
    QFETCH(QString, mode);
    QFETCH(ModeField, field);
    QFETCH(QString, text);
    SerialPeer device;
    if (!device.isValid())
        QSKIP("no serial device to test against");
    {
        PortLink link;
        QVERIFY(link.OpenPort(serialParams(device.portName(), QStringLiteral("57600,n,8,1"))));
    }
    PortLink link;
    const OpenResult result = link.OpenPort(serialParams(device.portName(), mode));
    QCOMPARE(result.failure, OpenFailure::RefusedSetting);
    QCOMPARE(result.modeFault.field, field);
    QCOMPARE(result.modeFault.text, text);
    const std::optional<SerialPeer::Line> held = device.heldLine();
    QVERIFY(held);
    QCOMPARE(held->baudRate, 57600);
    QVERIFY(!held->twoStopBits);
    QVERIFY(link.OpenPort(serialParams(device.portName())));
    link.WritePort("taken");
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("taken"), 10000);
}

void tst_LinkWin::fakePortGivenBack_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("xonXoff");
    QTest::addColumn<bool>("rtsCts");
    QTest::newRow("no flow letter") << "115200,n,8,1" << false << false;
    QTest::newRow("x") << "115200,n,8,1,x" << true << false;
    QTest::newRow("p") << "115200,e,8,2,p" << false << true;
}

void tst_LinkWin::fakePortGivenBack()
{
    QFETCH(QString, mode);
    QFETCH(bool, xonXoff);
    QFETCH(bool, rtsCts);
    FakePort port = foundPort();
    const FakePort found = port;
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"), mode)));
    QCOMPARE(bool(port.state.fOutX), xonXoff);
    QCOMPARE(bool(port.state.fInX), xonXoff);
    QCOMPARE(bool(port.state.fOutxCtsFlow), rtsCts);
    QCOMPARE(int(port.state.fRtsControl), rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE);
    QVERIFY(!(port.timeouts == found.timeouts));
    const DCB applied = port.state;
    link.ClosePort();

    // Time-outs and control block as found, but for the line settings the link set.
    QVERIFY(port.timeouts == found.timeouts);
    DCB expected = found.state;
    expected.BaudRate = applied.BaudRate;
    expected.ByteSize = applied.ByteSize;
    expected.Parity = applied.Parity;
    expected.fParity = applied.fParity;
    expected.StopBits = applied.StopBits;
    QVERIFY(sameBlock(port.state, expected));
    QCOMPARE(int(port.state.BaudRate), 115200);
    QCOMPARE(int(port.state.ByteSize), 8);
}

void tst_LinkWin::fakeWriteTakenInPart()
{
    FakePort port = foundPort();
    port.mostPerWrite = 3;
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    qint64 later = 0;
    connect(&link, &PortLink::bytesWritten, this, [&later](qint64 count) { later += count; });

    // Taken three bytes at a time, at once: the rest goes on until all is there.
    QCOMPARE(link.WritePort("0123456789"), qsizetype(10));
    QCOMPARE(port.written, QByteArray("0123456789"));
    QCOMPARE(port.writes, 4);

    // Taken later, in part: counted as it is taken, and the rest follows.
    port.writesComplete = false;
    QCOMPARE(link.WritePort("abcd"), qsizetype(0));
    port.writeCount = 2;
    port.finishWrite(FakePort::State::Done);
    QTRY_COMPARE(later, qint64(2));
    QTRY_COMPARE(int(port.write), int(FakePort::State::Pending));
    QCOMPARE(port.writeBytes, QByteArray("cd"));
    port.finishWrite(FakePort::State::Done);
    QTRY_COMPARE(later, qint64(4));
    QCOMPARE(port.written, QByteArray("0123456789abcd"));
    QVERIFY(!port.staleEvent);
}

// A handler of bytesWritten that writes more (a file sent block by block) finds the rest
// of a write taken in part queued, and no write under way: every byte goes once, in order,
// and the link knows what still waits.
void tst_LinkWin::fakeWriteFromTheTakenNotice()
{
    FakePort port = foundPort();
    port.writesComplete = false;
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    QList<qint64> waitingAtNotice;
    connect(&link, &PortLink::bytesWritten, this, [&](qint64) {
        waitingAtNotice << link.bytesToWrite();
        if (waitingAtNotice.size() == 1)
            link.WriteStream("efgh");
    });

    QCOMPARE(link.WriteStream("abcd"), qsizetype(0));
    QCOMPARE(link.bytesToWrite(), qint64(4));
    port.writeCount = 1;
    port.finishWrite(FakePort::State::Done);
    QTRY_COMPARE(waitingAtNotice.size(), 1);
    QCOMPARE(waitingAtNotice[0], qint64(3));
    QTRY_COMPARE(int(port.write), int(FakePort::State::Pending));
    QCOMPARE(port.writeBytes, QByteArray("bcdefgh"));
    port.finishWrite(FakePort::State::Done);
    QTRY_COMPARE(waitingAtNotice.size(), 2);
    QCOMPARE(waitingAtNotice[1], qint64(0));
    QCOMPARE(port.written, QByteArray("abcdefgh"));
    QVERIFY(!port.staleEvent);
}

void tst_LinkWin::fakeAbortedOperationsGoOn()
{
    FakePort port = foundPort();
    port.writesComplete = false;
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    qint64 later = 0;
    connect(&link, &PortLink::bytesWritten, this, [&later](qint64 count) { later += count; });

    // An aborted read: the next read starts, with the event of the last one clear.
    QCOMPARE(port.reads, 1);
    port.abortRead();
    QTRY_COMPARE(port.reads, 2);
    QCOMPARE(port.readResults, 1);

    // An aborted write: what it held goes again, ahead of what waited behind it.
    QCOMPARE(link.WritePort("abc"), qsizetype(0));
    QCOMPARE(link.WritePort("de"), qsizetype(0));
    port.writesComplete = true;
    port.finishWrite(FakePort::State::Aborted);
    QTRY_COMPARE(port.written, QByteArray("abcde"));
    QCOMPARE(port.writes, 2);
    QCOMPARE(later, qint64(5));
    QVERIFY(!port.staleEvent);
}

// Close lets the driver send what it holds of the bytes counted as sent before it purges
// the port; what a driver still holds after the bytes' time at the line's speed is
// dropped, and the close says how much, to be taken off what was counted.
void tst_LinkWin::fakeCloseLetsTheDriverSend()
{
    FakePort port = foundPort();
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"), QStringLiteral("9600,n,8,1"))));
    QCOMPARE(link.WritePort(QByteArray(1000, 'x')), qsizetype(1000));
    port.outQueue = {1000, 600, 200, 0};
    QCOMPARE(link.ClosePort(), qint64(0));
    QCOMPARE(port.outQueueAtPurge, DWORD(0));

    // A device that takes nothing (flow control held off): 500 bytes are half a second at
    // 9600 bits a second; then they go.
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"), QStringLiteral("9600,n,8,1"))));
    QCOMPARE(link.WritePort(QByteArray(500, 'y')), qsizetype(500));
    port.outQueue = {500};
    QCOMPARE(link.ClosePort(), qint64(500));
    QCOMPARE(port.outQueueAtPurge, DWORD(500));
}

void tst_LinkWin::fakeStuckDriverLetsCloseReturn()
{
    // A driver that never ends a cancelled read or write: the close gives up waiting for
    // it after a moment rather than freezing the window.
    FakePort port = foundPort();
    port.writesComplete = false;
    port.stuck = true;
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    QCOMPARE(link.WritePort("held"), qsizetype(0));
    QElapsedTimer closing;
    closing.start();
    link.ClosePort();
    qInfo("the close returned after %lld ms", closing.elapsed());
    // The next open works as usual.
    port.stuck = false;
    port.writesComplete = true;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    QCOMPARE(link.WritePort("next"), qsizetype(4));
}

// The link opened and closed hundreds of times while bytes arrive, each close meeting the
// read in another state: under way, ended with its notification not yet seen, being seen
// (the close comes from the notification itself), ended by the device's failure. No wait
// on an operation may outlive it: one that did made the process fault in the system's
// thread pool within a few cycles.
void tst_LinkWin::fakeOpenCloseCycles()
{
    constexpr int kCycles = 400;
    constexpr int kWaitMs = 10000;
    FakePort port = foundPort();
    FakeCalls calls(port);
    PortLink link;
    QByteArray delivered;
    bool closeOnNotice = false;
    link.setReadyReadHandler([&] {
        char buffer[256];
        while (const qsizetype count = link.ReadAvailable(buffer, sizeof buffer))
            delivered.append(buffer, count);
        if (closeOnNotice)
            link.ClosePort();
    });
    QByteArray seen;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const QString mode = cycle % 3 ? QStringLiteral("115200,n,8,1") : QStringLiteral("9600,e,8,1");
        QVERIFY2(link.OpenPort(serialParams(QStringLiteral("COM7"), mode)), qPrintable(QString::number(cycle)));
        const QByteArray line = "line " + QByteArray::number(cycle) + "\r\n";
        switch (cycle % 4) {
        case 0: // seen; the close meets the next read under way
        case 1: // seen by a handler that closes the link
            closeOnNotice = cycle % 4 == 1;
            port.arrive(line);
            seen += line;
            QVERIFY2(QTest::qWaitFor([&] { return delivered == seen; }, kWaitMs), qPrintable(QString::number(cycle)));
            break;
        case 2: // ended, and closed before its notification comes: the bytes go with the link
            port.arrive(line);
            break;
        case 3: // the device fails
            port.readError = ERROR_GEN_FAILURE;
            port.arrive(line);
            QVERIFY2(QTest::qWaitFor([&] { return link.isLost(); }, kWaitMs), qPrintable(QString::number(cycle)));
            break;
        }
        link.ClosePort();
        closeOnNotice = false;
        port.readError = ERROR_SUCCESS;
        port.incoming.clear();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(delivered, seen);

    // The link works as it did before.
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    port.arrive("last");
    QVERIFY(QTest::qWaitFor([&] { return delivered.endsWith("last"); }, kWaitMs));
    QCOMPARE(delivered, seen + "last");
}

// While the device is away the link looks for it without opening it, and opens it once
// the port has been there for the settle second: one open, not one per look.
void tst_LinkWin::fakeLostPortNotOpenedToLook()
{
    constexpr int kLooksAway = 6;
    constexpr int kSettleLooks = 5;
    constexpr int kWaitMs = 10000;
    FakePort port = foundPort();
    FakeCalls calls(port);
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(QStringLiteral("COM7"))));
    QSignalSpy looks(&link, &PortLink::lookedForDevice);
    port.readError = ERROR_BAD_COMMAND;
    port.present = false;
    port.completeRead();
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    const int opensWhenLost = port.opens;
    QTRY_VERIFY_WITH_TIMEOUT(looks.size() >= kLooksAway, kWaitMs);
    QCOMPARE(port.opens, opensWhenLost);

    port.readError = ERROR_SUCCESS;
    port.present = true;
    const qsizetype looksWhenBack = looks.size();
    QTRY_VERIFY_WITH_TIMEOUT(!link.isLost(), kWaitMs);
    QVERIFY2(looks.size() - looksWhenBack >= kSettleLooks, qPrintable(QString::number(looks.size() - looksWhenBack)));
    QCOMPARE(port.opens, opensWhenLost + 1);
    QByteArray delivered;
    link.setReadyReadHandler([&] {
        char buffer[16];
        while (const qsizetype count = link.ReadAvailable(buffer, sizeof buffer))
            delivered.append(buffer, count);
    });
    port.arrive("back");
    QTRY_COMPARE_WITH_TIMEOUT(delivered, QByteArray("back"), kWaitMs);
}

// The COM port under Wine taken away and brought back: the looks while it is away open it
// at most once a settle second (Wine keeps the port's name while its Unix device has gone,
// so there only the open can tell), where they used to open it at every look.
void tst_LinkWin::portLostNotOpenedToLook()
{
    constexpr int kLooksAway = 10;
    constexpr int kSettleLooks = 5;
    constexpr int kWaitMs = 20000;
    SerialPeer device;
    if (!device.isValid() || !device.canUnplug())
        QSKIP("no serial device here that can be taken away");
    static int opens = 0;
    static decltype(CommCalls::createFile) systemOpen = nullptr;
    CommCalls &calls = commCalls();
    systemOpen = calls.createFile;
    calls.createFile = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                          DWORD flags, HANDLE model) {
        ++opens;
        return systemOpen(path, access, share, security, how, flags, model);
    };
    const auto restore = qScopeGuard([] { commCalls() = systemCommCalls(); });

    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.portName())));
    QSignalSpy looks(&link, &PortLink::lookedForDevice);
    QVERIFY(device.unplug());
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    const int opensWhenLost = opens;
    const qsizetype looksWhenLost = looks.size();
    QTRY_VERIFY_WITH_TIMEOUT(looks.size() - looksWhenLost >= kLooksAway, kWaitMs);
    const int opensAway = opens - opensWhenLost;
    qInfo("%d opens in %lld looks while the device was away", opensAway, qint64(looks.size() - looksWhenLost));
    QVERIFY2(opensAway <= (looks.size() - looksWhenLost) / kSettleLooks + 1, qPrintable(QString::number(opensAway)));

    QVERIFY(device.plugIn());
    QTRY_VERIFY_WITH_TIMEOUT(!link.isLost(), kWaitMs);
    link.WritePort("back");
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), QByteArray("back"), kWaitMs);
}

QTEST_MAIN(tst_LinkWin)
#include "tst_link_win.moc"
