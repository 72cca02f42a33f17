// The Windows link against real peers: a COM port (LINTARO_TEST_LINK_PORT) whose far end
// is a BridgePeer, and a TCP server on 127.0.0.1; and against a fake of the system's
// communications calls, for what a real port under Wine never does.
// Winsock's header must come before the one windows.h would otherwise bring in.
#include <winsock2.h>

#include "CommCalls_win.h"
#include "bridge_peer.h"
#include "ParamText.h"
#include "PortLink.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <windows.h>

#include <cstring>

namespace {

// Bytes of a flood: many times what the device queues and what one read takes.
constexpr qsizetype kFloodBytes = 512 * 1024;
// The longest a test waits for bytes or a state, in milliseconds.
constexpr int kWaitMs = 20000;

QByteArray floodPattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Gathers what a link delivers, as the window does: on each notification, everything.
class Collector {
public:
    explicit Collector(PortLink &link) : m_link(link)
    {
        m_link.setReadyReadHandler([this] { take(); });
    }
    void take()
    {
        QByteArray buffer(kReadBufferSize, Qt::Uninitialized);
        while (const qsizetype count = m_link.ReadAvailable(buffer.data(), buffer.size()))
            m_bytes.append(buffer.constData(), count);
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    PortLink &m_link;
    QByteArray m_bytes;
};

LinkParams serialParams(const QString &port, const QString &mode = QStringLiteral("115200,n,8,1"))
{
    LinkParams params;
    params.kind = LinkKind::COM;
    params.comPortName = port;
    params.comBaudRate = mode;
    return params;
}

LinkParams netParams(const QString &address, const QString &port)
{
    LinkParams params;
    params.kind = LinkKind::NET;
    params.netIP = address;
    params.netPort = port;
    return params;
}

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

// A listening socket whose one place in the queue is taken by a connection it never
// accepts: a further connect to it is never answered.
class SilentServer {
public:
    SilentServer()
    {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return;
        m_started = true;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener == INVALID_SOCKET || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler != INVALID_SOCKET && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        for (SOCKET socket : {m_filler, m_listener}) {
            if (socket != INVALID_SOCKET)
                ::closesocket(socket);
        }
        if (m_started)
            ::WSACleanup();
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    quint16 port() const { return m_port; }

private:
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_filler = INVALID_SOCKET;
    quint16 m_port = 0;
    bool m_started = false;
};

void signalRunner(const QString &name)
{
    QFile file(qEnvironmentVariable("LINTARO_TEST_SIGNAL_DIR") + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

Q_DECLARE_METATYPE(OpenFailure)

class tst_LinkWin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void portName_data();
    void portName();
    void serialOpenFails_data();
    void serialOpenFails();
    void serialExchange();
    void serialOpenIsExclusive();
    void serialModeOutlastsClose_data();
    void serialModeOutlastsClose();
    void serialDeviceLostAndBack();
    void tcpExchange();
    void tcpOpenFails_data();
    void tcpOpenFails();
    void tcpCloseRequestEndsConnectWait();

    void fakeFirstReadFailsOpen();
    void fakeSettingRefused();
    void fakePortGivenBack_data();
    void fakePortGivenBack();
    void fakeWriteTakenInPart();
    void fakeAbortedOperationsGoOn();
    void fakeStuckDriverLetsCloseReturn();

private:
    QString m_linkPort;
    std::unique_ptr<BridgePeer> m_peer;
};

void tst_LinkWin::init()
{
    m_linkPort = qEnvironmentVariable("LINTARO_TEST_LINK_PORT");
    if (!QByteArray(QTest::currentTestFunction()).startsWith("serial"))
        return;
    if (m_linkPort.isEmpty() || BridgePeer::port() == 0)
        QSKIP("no COM port and peer given");
    // Every serial test needs the device to be there; its peer proves it is.
    m_peer = std::make_unique<BridgePeer>();
    QVERIFY(m_peer->open());
}

void tst_LinkWin::cleanup()
{
    m_peer.reset();
}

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

void tst_LinkWin::serialOpenFails_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<OpenFailure>("failure");
    QTest::newRow("no name") << "" << "115200,n,8,1" << OpenFailure::NoPortName;
    QTest::newRow("no such port") << "COM231" << "115200,n,8,1" << OpenFailure::NoSuchDevice;
    QTest::newRow("mode does not read") << "LINK" << "115200,x,8,1" << OpenFailure::BadModeString;
    QTest::newRow("not a serial device") << "NUL" << "115200,n,8,1" << OpenFailure::NotSerialDevice;
}

void tst_LinkWin::serialOpenFails()
{
    QFETCH(QString, port);
    QFETCH(QString, mode);
    QFETCH(OpenFailure, failure);
    if (port == u"LINK")
        port = m_linkPort;
    PortLink link;
    const OpenResult result = link.OpenPort(serialParams(port, mode));
    QCOMPARE(result.failure, failure);
    // A failed open leaves nothing open: a second open of the same port gets as far.
    QCOMPARE(link.OpenPort(serialParams(port, mode)).failure, failure);
}

void tst_LinkWin::serialExchange()
{
    BridgePeer &peer = *m_peer;
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(m_linkPort)));
    Collector collector(link);

    const QByteArray frame("\x01" "A40\x35\x37\r", 7);
    link.WritePort(frame);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), frame, kWaitMs);

    // Every byte value, many times over: nothing lost, nothing changed, in order.
    const QByteArray flood = floodPattern(kFloodBytes);
    QElapsedTimer drain;
    drain.start();
    peer.send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes().size(), flood.size(), kWaitMs);
    // For the record, not a target: the runner prints it beside a plain reader's rate.
    qInfo("serial flood drained at %.0f KiB/s", flood.size() / 1024.0 / (drain.nsecsElapsed() / 1e9));
    QVERIFY(collector.bytes() == flood);

    // A block over the limit is refused whole.
    link.WritePort(QByteArray(kBlockSize + 1, 'x'));
    link.WritePort("end");
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), frame + "end", kWaitMs);
}

void tst_LinkWin::serialOpenIsExclusive()
{
    PortLink first;
    QVERIFY(first.OpenPort(serialParams(m_linkPort)));
    PortLink second;
    QCOMPARE(second.OpenPort(serialParams(m_linkPort)).failure, OpenFailure::Busy);
    first.ClosePort();
    QVERIFY(second.OpenPort(serialParams(m_linkPort)));
}

void tst_LinkWin::serialModeOutlastsClose_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("offered") << "115200,n,8,1" << 115200 << NOPARITY << 8 << ONESTOPBIT;
    QTest::newRow("even, 7 bits, 2 stop") << "9600,E,7,2" << 9600 << EVENPARITY << 7 << TWOSTOPBITS;
    QTest::newRow("odd") << "57600,o,8,1" << 57600 << ODDPARITY << 8 << ONESTOPBIT;
}

void tst_LinkWin::serialModeOutlastsClose()
{
    QFETCH(QString, mode);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    // The block the open gives the system: every field of the mode, flow control off.
    DCB given{};
    given.DCBlength = sizeof given;
    applyMode(given, *parseModeString(mode));
    QCOMPARE(int(given.BaudRate), baud);
    QCOMPARE(int(given.Parity), parity);
    QCOMPARE(bool(given.fParity), parity != NOPARITY);
    QCOMPARE(int(given.ByteSize), dataBits);
    QCOMPARE(int(given.StopBits), stopBits);
    QVERIFY(!given.fOutxCtsFlow && !given.fOutxDsrFlow && !given.fOutX && !given.fInX);

    // What the device holds after the link has closed. A pseudo-terminal keeps the baud
    // rate and the stop bits, but always has 8 data bits and no parity.
    {
        PortLink link;
        QVERIFY(link.OpenPort(serialParams(m_linkPort, mode)));
    }
    const QString path = resolvePortName(m_linkPort);
    const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                        0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    DCB held{};
    held.DCBlength = sizeof held;
    const bool read = ::GetCommState(handle, &held);
    ::CloseHandle(handle);
    QVERIFY(read);
    QCOMPARE(int(held.BaudRate), baud);
    QCOMPARE(int(held.StopBits), stopBits);
    QVERIFY(!held.fOutxCtsFlow && !held.fOutX && !held.fInX);
}

void tst_LinkWin::serialDeviceLostAndBack()
{
    if (qEnvironmentVariableIsEmpty("LINTARO_TEST_SIGNAL_DIR"))
        QSKIP("the runner cannot take the device away");
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(m_linkPort)));
    Collector collector(link);
    QSignalSpy lostChanges(&link, &PortLink::lostChanged);

    m_peer->send("before");
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes(), QByteArray("before"), kWaitMs);
    // The runner keeps the device away once the peer has gone.
    signalRunner(QStringLiteral("lose"));
    m_peer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    // Writes to a lost device go nowhere and harm nothing.
    link.WritePort("into the void");

    signalRunner(QStringLiteral("restore"));
    QTRY_VERIFY_WITH_TIMEOUT(!link.isLost(), kWaitMs);
    QCOMPARE(lostChanges.size(), 2);
    m_peer = std::make_unique<BridgePeer>();
    QVERIFY(m_peer->open());
    m_peer->send("after");
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes(), QByteArray("beforeafter"), kWaitMs);
    link.WritePort("back");
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(), QByteArray("back"), kWaitMs);
}

void tst_LinkWin::tcpExchange()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PortLink link;
    QVERIFY(link.OpenPort(netParams(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()))));
    Collector collector(link);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWaitMs);
    std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());

    link.WritePort("\x01" "A40\r");
    QByteArray atPeer;
    QTRY_COMPARE_WITH_TIMEOUT((atPeer += client->readAll()), QByteArray("\x01" "A40\r"), kWaitMs);

    const QByteArray flood = floodPattern(kFloodBytes);
    client->write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes().size(), flood.size(), kWaitMs);
    QVERIFY(collector.bytes() == flood);

    client->close();
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    link.ClosePort();
    QVERIFY(!link.isLost());
}

void tst_LinkWin::tcpOpenFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<OpenFailure>("failure");
    QTest::newRow("no host") << "0.0.0.0" << "5003" << OpenFailure::BadAddress;
    QTest::newRow("a name") << "localhost" << "5003" << OpenFailure::BadAddress;
    QTest::newRow("port too large") << "127.0.0.1" << "70000" << OpenFailure::BadPort;
    QTest::newRow("nothing listens") << "127.0.0.1" << "CLOSED" << OpenFailure::Refused;
}

void tst_LinkWin::tcpOpenFails()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(OpenFailure, failure);
    if (port == u"CLOSED") {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = QString::number(server.serverPort());
    }
    PortLink link;
    QCOMPARE(link.OpenPort(netParams(address, port)).failure, failure);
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
    const OpenResult result = link.OpenPort(netParams(QStringLiteral("127.0.0.1"), QString::number(server.port())));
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
