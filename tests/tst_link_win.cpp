// The Windows link against real peers: a COM port (LINTARO_TEST_LINK_PORT) whose far end
// is a BridgePeer, and a TCP server on 127.0.0.1.
#include "CommPort_win.h"
#include "bridge_peer.h"
#include "ParamText.h"
#include "PortLink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <windows.h>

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

QTEST_GUILESS_MAIN(tst_LinkWin)
#include "tst_link_win.moc"
