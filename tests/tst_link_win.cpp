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
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

#include <cstring>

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
    bool stuck = false;         // a cancel ends nothing
    OVERLAPPED *readOp = nullptr;
    OVERLAPPED *writeOp = nullptr;
    State read = State::Idle;
    State write = State::Idle;
    DWORD writeCount = 0;
    QByteArray writeBytes;
    int reads = 0;
    int writes = 0;
    int readResults = 0;  // GetOverlappedResult calls on a read that has ended
    int writeResults = 0; // likewise on a write
    // An operation started while the event of the one before was still set: an ended
    // operation left its event set, and the loop woke for it again and again.
    bool staleEvent = false;

    static FakePort *current;

    static HANDLE WINAPI createFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
    {
        return kHandle;
    }
    static BOOL WINAPI closeHandle(HANDLE handle) { return handle == kHandle; }
    static BOOL WINAPI getCommState(HANDLE, LPDCB dcb)
    {
        *dcb = current->state;
        return TRUE;
    }
    static BOOL WINAPI setCommState(HANDLE, LPDCB dcb)
    {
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
    static BOOL WINAPI purgeComm(HANDLE, DWORD) { return TRUE; }
    static BOOL WINAPI clearCommError(HANDLE, LPDWORD errors, LPCOMSTAT status)
    {
        *errors = 0;
        *status = {};
        return TRUE;
    }
    static BOOL WINAPI readFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED overlapped)
    {
        FakePort &port = *current;
        ++port.reads;
        port.staleEvent |= ::WaitForSingleObject(overlapped->hEvent, 0) == WAIT_OBJECT_0;
        if (port.firstReadFails) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        port.readOp = overlapped;
        port.read = State::Pending;
        ::ResetEvent(overlapped->hEvent);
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
        if (!reading)
            *count = port.writeCount;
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

    static CommCalls calls()
    {
        return {createFile, closeHandle, getCommState, setCommState, getCommTimeouts, setCommTimeouts,
                setupComm, purgeComm, clearCommError, readFile, writeFile, getOverlappedResult, cancelIoEx};
    }

    // The pending read ends as the system ends an operation it aborted.
    void abortRead()
    {
        read = State::Aborted;
        ::SetEvent(readOp->hEvent);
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

class tst_LinkWin : public QObject {
    Q_OBJECT

private slots:
    void portName_data();
    void portName();
    void tcpCloseRequestEndsConnectWait();

    void fakeFirstReadFailsOpen();
    void fakeSettingRefused();
    void fakePortGivenBack_data();
    void fakePortGivenBack();
    void fakeWriteTakenInPart();
    void fakeWriteFromTheTakenNotice();
    void fakeAbortedOperationsGoOn();
    void fakeStuckDriverLetsCloseReturn();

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

QTEST_MAIN(tst_LinkWin)
#include "tst_link_win.moc"
