// The link against real peers, one table of cases for both systems: on Linux a
// pseudo-terminal and a TCP server on 127.0.0.1; under Wine the COM port bridged to a
// pseudo-terminal outside Wine, and the same TCP server.
#include "link_params.h"
#include "link_peers.h"
#include "ParamText.h"
#include "PortLink.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Bytes of a flood: many times what a device queues and what one read takes.
constexpr qsizetype kFloodBytes = 512 * 1024;
// The longest a test waits for bytes or a state, in milliseconds.
constexpr int kWaitMs = 20000;

// Every byte value, in an order that does not repeat every 256 bytes.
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

// What the link took of the writes: what WritePort took at once and what the link reports
// taking later.
class TakenCount {
public:
    explicit TakenCount(PortLink &link)
    {
        QObject::connect(&link, &PortLink::bytesWritten, &link, [this](qint64 count) { m_taken += count; });
    }
    void add(qsizetype count) { m_taken += count; }
    qint64 taken() const { return m_taken; }

private:
    qint64 m_taken = 0;
};

// A TCP server on 127.0.0.1 with its one client.
class TcpServer {
public:
    TcpServer() { m_server.listen(QHostAddress::LocalHost); }
    QString portText() const { return QString::number(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }
    void stopListening() { m_server.close(); }
    bool waitForClient(int timeoutMs = kWaitMs)
    {
        if (!m_client && QTest::qWaitFor([this] { return m_server.hasPendingConnections(); }, timeoutMs))
            m_client.reset(m_server.nextPendingConnection());
        return m_client != nullptr;
    }
    QTcpSocket &client() { return *m_client; }
    QByteArray received()
    {
        if (m_client)
            m_received += m_client->readAll();
        return m_received;
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_client;
    QByteArray m_received;
};

} // namespace

Q_DECLARE_METATYPE(OpenFailure)

class tst_LinkPeers : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serialOpenFails_data();
    void serialOpenFails();
    void serialExchange();
    void serialOpenIsExclusive();
    void serialModeOutlastsClose_data();
    void serialModeOutlastsClose();
    void serialDeviceLostAndBack();
    void serialOpenCloseCycles();

    void tcpOpenOutcome_data();
    void tcpOpenOutcome();
    void tcpFailureNamed_data();
    void tcpFailureNamed();
    void tcpExchange();

private:
    std::unique_ptr<SerialPeer> m_device;
};

void tst_LinkPeers::init()
{
    if (!QByteArray(QTest::currentTestFunction()).startsWith("serial"))
        return;
    m_device = std::make_unique<SerialPeer>();
    if (!m_device->isValid())
        QSKIP("no serial device to test against");
}

void tst_LinkPeers::cleanup()
{
    m_device.reset();
}

void tst_LinkPeers::serialOpenFails_data()
{
    // {device}: the test's device; {absent}: a name no device has; {other}: a device that
    // is no serial port.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<OpenFailure>("failure");
    const QString mode = QStringLiteral("115200,n,8,1");
    QTest::newRow("no name") << "" << mode << OpenFailure::NoPortName;
    QTest::newRow("no such port") << "{absent}" << mode << OpenFailure::NoSuchDevice;
    QTest::newRow("not a serial port") << "{other}" << mode << OpenFailure::NotSerialDevice;
    QTest::newRow("mode that does not read") << "{device}" << "115200,x,8,1" << OpenFailure::BadModeString;
    QTest::newRow("empty mode") << "{device}" << "" << OpenFailure::BadModeString;
}

void tst_LinkPeers::serialOpenFails()
{
    QFETCH(QString, name);
    QFETCH(QString, mode);
    QFETCH(OpenFailure, failure);
    name.replace(QStringLiteral("{device}"), m_device->portName());
    name.replace(QStringLiteral("{absent}"), SerialPeer::absentPortName());
    name.replace(QStringLiteral("{other}"), SerialPeer::notSerialPortName());

    PortLink link;
    Collector collector(link);
    const OpenResult result = link.OpenPort(serialParams(name, mode));
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.portName, name);
    if (failure == OpenFailure::BadModeString)
        QCOMPARE(result.modeText, mode);
    // A failed open leaves nothing open: nothing comes, nothing goes, and the same open
    // gets as far again.
    QCOMPARE(link.WritePort("x"), qsizetype(0));
    QCOMPARE(link.OpenPort(serialParams(name, mode)).failure, failure);
    // Bytes keep their order on the device: had the x gone anywhere it could reach the
    // device, it would arrive before the marker.
    QVERIFY(link.OpenPort(serialParams(m_device->portName())));
    link.WritePort("marker");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("marker"), kWaitMs);
    QCOMPARE(collector.bytes(), QByteArray());
}

void tst_LinkPeers::serialExchange()
{
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(m_device->portName())));
    Collector collector(link);
    TakenCount count(link);

    const QByteArray frame("\x01" "A40\x35\x37\r", 7);
    count.add(link.WritePort(frame));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), frame, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(count.taken(), qint64(frame.size()), kWaitMs);

    // Every byte value, many times over: nothing lost, nothing changed, in order.
    const QByteArray flood = floodPattern(kFloodBytes);
    QElapsedTimer drain;
    drain.start();
    QVERIFY(m_device->send(flood));
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes().size(), flood.size(), kWaitMs);
    // For the record, not a target: the Windows runner prints it beside a plain reader's.
    qInfo("serial flood drained at %.0f KiB/s", flood.size() / 1024.0 / (drain.nsecsElapsed() / 1e9));
    QVERIFY(collector.bytes() == flood);

    // Nothing to send, and a block over the limit, send nothing; the bytes after them
    // arrive right behind the first ones.
    QCOMPARE(link.WritePort(QByteArrayView()), qsizetype(0));
    QCOMPARE(link.WritePort(QByteArray(kBlockSize + 1, 'x')), qsizetype(0));
    link.WritePort("end");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), frame + "end", kWaitMs);
}

void tst_LinkPeers::serialOpenIsExclusive()
{
    PortLink first;
    QVERIFY(first.OpenPort(serialParams(m_device->portName())));
    PortLink second;
    QCOMPARE(second.OpenPort(serialParams(m_device->portName())).failure, OpenFailure::Busy);
    QCOMPARE(second.WritePort("not mine"), qsizetype(0));
    first.WritePort("still mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("still mine"), kWaitMs);

    first.ClosePort();
    QVERIFY(second.OpenPort(serialParams(m_device->portName())));
    second.WritePort("!");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("still mine!"), kWaitMs);
}

void tst_LinkPeers::serialModeOutlastsClose_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("twoStopBits");
    // A pseudo-terminal keeps the baud rate and the stop bits, but always has 8 data bits
    // and no parity: the Windows build, which cannot tell it from a port, refuses an open
    // that asks for other ones (tst_link_win), and Linux takes them.
    QTest::newRow("offered") << "115200,n,8,1" << 115200 << false;
    QTest::newRow("2 stop bits") << "9600,n,8,2" << 9600 << true;
    QTest::newRow("57600") << "57600,N,8,1" << 57600 << false;
}

void tst_LinkPeers::serialModeOutlastsClose()
{
    QFETCH(QString, mode);
    QFETCH(int, baud);
    QFETCH(bool, twoStopBits);
    {
        PortLink link;
        QVERIFY(link.OpenPort(serialParams(m_device->portName(), mode)));
    }
    const std::optional<SerialPeer::Line> held = m_device->heldLine();
    QVERIFY(held);
    QCOMPARE(held->baudRate, baud);
    QCOMPARE(held->twoStopBits, twoStopBits);
}

void tst_LinkPeers::serialDeviceLostAndBack()
{
    if (!m_device->canUnplug())
        QSKIP("the device cannot be taken away here");
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(m_device->portName())));
    Collector collector(link);
    QSignalSpy lostChanges(&link, &PortLink::lostChanged);
    QSignalSpy looks(&link, &PortLink::lookedForDevice);

    QVERIFY(m_device->send("before"));
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes(), QByteArray("before"), kWaitMs);
    QVERIFY(m_device->unplug());
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    // Writes to a lost device go nowhere, harm nothing and are not counted.
    QCOMPARE(link.WritePort("into the void"), qsizetype(0));

    QVERIFY(m_device->plugIn());
    QElapsedTimer back;
    back.start();
    const int looksWhenBack = int(looks.size());
    QTRY_VERIFY_WITH_TIMEOUT(!link.isLost(), kWaitMs);
    // The device was reopened only after it had been back for the settle second: more
    // than one look found it back and free first.
    QVERIFY2(looks.size() - looksWhenBack > 1, qPrintable(QString::number(looks.size() - looksWhenBack)));
    QCOMPARE(lostChanges.size(), 2);
    QVERIFY(m_device->send("after"));
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes(), QByteArray("beforeafter"), kWaitMs);
    link.WritePort("back");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("back"), kWaitMs);
}

void tst_LinkPeers::serialOpenCloseCycles()
{
    // A device that keeps sending while the link is opened and closed hundreds of times,
    // now and then with another mode, as a user trying settings does: every close meets a
    // read under way or one that has just ended. A wait on an operation that outlived the
    // operation brought the Windows build down within a few cycles.
    constexpr int kCycles = 300;
    constexpr int kSendIntervalMs = 2;
    const QString modes[] = {QStringLiteral("115200,n,8,1"), QStringLiteral("9600,n,8,1"),
                             QStringLiteral("115200,n,8,1"), QStringLiteral("57600,n,8,2")};
    PortLink link;
    Collector collector(link);
    QTimer device;
    connect(&device, &QTimer::timeout, this, [this] { m_device->send("a line of the device\r\n"); });
    device.start(kSendIntervalMs);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const QString mode = modes[cycle % std::size(modes)];
        QVERIFY2(link.OpenPort(serialParams(m_device->portName(), mode)), qPrintable(QString::number(cycle)));
        // Every other cycle closes once bytes have come, the others at once.
        if (cycle % 2 == 0) {
            const qsizetype before = collector.bytes().size();
            QVERIFY2(QTest::qWaitFor([&] { return collector.bytes().size() > before; }, kWaitMs),
                     qPrintable(QString::number(cycle)));
        }
        link.ClosePort();
        QCoreApplication::processEvents();
    }
    device.stop();

    // The port works as it did before.
    QVERIFY(link.OpenPort(serialParams(m_device->portName())));
    link.WritePort("still here");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("still here"), kWaitMs);
}

void tst_LinkPeers::tcpOpenOutcome_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port"); // {port}: the peer's port; {port+65536}: what wraps onto it
    QTest::addColumn<OpenFailure>("failure");

    const OpenFailure opens = OpenFailure::None;
    const OpenFailure badAddress = OpenFailure::BadAddress;
    const OpenFailure badPort = OpenFailure::BadPort;
    QTest::newRow("dotted") << "127.0.0.1" << "{port}" << opens;
    QTest::newRow("two-part address") << "127.1" << "{port}" << opens;
    QTest::newRow("hex address") << "0x7f.0.0.1" << "{port}" << opens;
    QTest::newRow("one-number address") << "2130706433" << "{port}" << opens;
    QTest::newRow("text after the address") << "127.0.0.1 lab" << "{port}" << opens;
    QTest::newRow("blanks before port") << "127.0.0.1" << "  {port}" << opens;
    QTest::newRow("letters after port") << "127.0.0.1" << "{port}abc" << opens;
    QTest::newRow("host name, never looked up") << "localhost" << "{port}" << badAddress;
    // Linux would carry a connect to 0.0.0.0 to the local machine, where the peer listens.
    QTest::newRow("no host: 0.0.0.0") << "0.0.0.0" << "{port}" << badAddress;
    QTest::newRow("no host: 0") << "0" << "{port}" << badAddress;
    QTest::newRow("empty address") << "" << "{port}" << badAddress;
    QTest::newRow("blank before address") << " 127.0.0.1" << "{port}" << badAddress;
    QTest::newRow("IPv6 address") << "::1" << "{port}" << badAddress;
    QTest::newRow("part above 255") << "127.0.0.256" << "{port}" << badAddress;
    QTest::newRow("port that would wrap onto the peer") << "127.0.0.1" << "{port+65536}" << badPort;
    QTest::newRow("port -1") << "127.0.0.1" << "-1" << badPort;
    QTest::newRow("port 0") << "127.0.0.1" << "0" << badPort;
    QTest::newRow("empty port") << "127.0.0.1" << "" << badPort;
}

void tst_LinkPeers::tcpOpenOutcome()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(OpenFailure, failure);
    TcpServer server;
    port.replace(QStringLiteral("{port+65536}"), QString::number(server.port() + 65536));
    port.replace(QStringLiteral("{port}"), server.portText());

    PortLink link;
    const OpenResult result = link.OpenPort(tcpParams(address, port));
    QCOMPARE(result.failure, failure);
    const bool opens = failure == OpenFailure::None;
    // A text that does not read is named as it was typed.
    if (failure == OpenFailure::BadAddress)
        QCOMPARE(result.address, address);
    if (failure == OpenFailure::BadPort)
        QCOMPARE(result.port, port);
    if (!opens)
        QCOMPARE(link.WritePort("x"), qsizetype(0));
    // A failed open made no connection the x could have taken.
    QCOMPARE(server.waitForClient(opens ? kWaitMs : 0), opens);
    if (opens) {
        link.WritePort("hi");
        QTRY_COMPARE_WITH_TIMEOUT(server.received(), QByteArray("hi"), kWaitMs);
    }
}

void tst_LinkPeers::tcpFailureNamed_data()
{
    // The causes a loopback peer can bring about; the others need traffic elsewhere.
    QTest::addColumn<bool>("listening"); // false: nothing listens on the port
    QTest::addColumn<OpenFailure>("failure");
    QTest::newRow("refused") << false << OpenFailure::Refused;
    QTest::newRow("no answer within the time-out") << true << OpenFailure::NoAnswer;
}

void tst_LinkPeers::tcpFailureNamed()
{
    QFETCH(bool, listening);
    QFETCH(OpenFailure, failure);
    SilentServer silent;
    QVERIFY(silent.isValid());
    TcpServer closed;
    const QString closedPort = closed.portText();
    closed.stopListening();
    // The connect to the silent server is never answered: the open gives up after the
    // time-out, a second here rather than 21.
    const ConnectTimeout timeout(1000);

    PortLink link;
    Collector collector(link);
    // Blanks and letters around the port, as a user may type them: named as read.
    const QString port = listening ? QString::number(silent.port()) : closedPort;
    const OpenResult result = link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), u' ' + port + u'x'));
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(result.port, port);
    QVERIFY(!result.systemError.isEmpty());
    QCOMPARE(link.WritePort("x"), qsizetype(0));
    QCoreApplication::processEvents();
    QCOMPARE(collector.bytes(), QByteArray());
}

void tst_LinkPeers::tcpExchange()
{
    auto server = std::make_unique<TcpServer>();
    PortLink link;
    QVERIFY(link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), server->portText())));
    Collector collector(link);
    QVERIFY(server->waitForClient());
    TakenCount count(link);

    const QByteArray frame("\x01" "A40\r");
    count.add(link.WritePort(frame));
    QTRY_COMPARE_WITH_TIMEOUT(server->received(), frame, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(count.taken(), qint64(frame.size()), kWaitMs);
    QCOMPARE(link.WritePort(QByteArray(kBlockSize + 1, 'x')), qsizetype(0));

    const QByteArray flood = floodPattern(kFloodBytes);
    server->client().write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(collector.bytes().size(), flood.size(), kWaitMs);
    QVERIFY(collector.bytes() == flood);

    // What the server sent before closing is still delivered, then the link is lost.
    server->client().write("last words");
    server->client().close();
    QTRY_VERIFY_WITH_TIMEOUT(link.isLost(), kWaitMs);
    QCOMPARE(collector.bytes(), flood + "last words");
    QCOMPARE(link.WritePort("anyone?"), qsizetype(0));
    link.ClosePort();
    QVERIFY(!link.isLost());

    // A new open reaches a new server.
    server = std::make_unique<TcpServer>();
    QVERIFY(link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), server->portText())));
    QVERIFY(server->waitForClient());
    link.WritePort("again");
    QTRY_COMPARE_WITH_TIMEOUT(server->received(), QByteArray("again"), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_LinkPeers)
#include "tst_link_peers.moc"
