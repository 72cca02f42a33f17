#include "link_params.h"
#include "ParamText.h"
#include "PortCheck.h"
#include "PortLink.h"
#include "peers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <memory>

namespace {

// One read of the link as the window makes it, at most a block, as the bytes it
// delivered. The events waiting are handled first, so that the link's notifiers have
// taken in what the kernel holds, as they have by the time the window reads.
QByteArray poll(PortLink &link)
{
    QCoreApplication::processEvents();
    QByteArray block(kBlockSize, '\0');
    block.resize(link.ReadAvailable(block.data(), kBlockSize));
    return block;
}

// Bytes that take every value from 0x00 to 0xFF once in each 256.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(quint8(i * 7 + 3));
    return bytes;
}

// How many descriptors of this process are open on path.
int descriptorsOn(const QString &path)
{
    const QString fdDir = QStringLiteral("/proc/self/fd/");
    int count = 0;
    const QStringList entries = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (QFile::symLinkTarget(fdDir + entry) == path)
            ++count;
    }
    return count;
}

termios rawTermios(speed_t speed, bool twoStopBits)
{
    termios line{};
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, speed);
    line.c_cflag |= CREAD;
    if (twoStopBits)
        line.c_cflag |= CSTOPB;
    return line;
}

// The name this process runs under, as /proc gives it.
QString thisProgram()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// The system's reader of dotted addresses, which the link's own must agree with; 0.0.0.0
// names no host.
std::optional<quint32> systemReadsAddress(const QString &text)
{
    // inet_aton reads a C string of ASCII: a NUL would end the text early.
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
    }
    in_addr address{};
    if (::inet_aton(text.toLatin1().constData(), &address) == 0 || address.s_addr == INADDR_ANY)
        return std::nullopt;
    return ntohl(address.s_addr);
}

constexpr int kNotNamed = -1;
// The speed code of a rate that has no B constant: the kernel's BOTHER, which glibc's
// <termios.h> does not name.
constexpr speed_t kCustomSpeed = CBAUDEX;

} // namespace

Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(ModeField)
Q_DECLARE_METATYPE(FlowControl)

class tst_Link : public QObject {
    Q_OBJECT

private slots:
    void modeString_data();
    void modeString();
    void modeStringFault_data();
    void modeStringFault();
    void settingNotHeld_data();
    void settingNotHeld();
    void tcpPortText_data();
    void tcpPortText();
    void ipv4AddressText_data();
    void ipv4AddressText();
    void dottedAddressAgreesWithSystem();
    void portName_data();
    void portName();

    void serialOpenOutcome_data();
    void serialOpenOutcome();
    void serialDropsBytesQueuedBeforeOpen();
    void serialPollTakesOnlyWhatIsQueued();
    void serialWriteReachesDevice();
    void serialWriteCountsWhatDeviceTook();
    void serialWriteErrorKeepsTheLinkUsable();
    void serialOpenIsExclusive();
    void serialHeldByOtherProgram();
    void serialPermissionDenied_data();
    void serialPermissionDenied();
    void serialLineSettings_data();
    void serialLineSettings();
    void serialSettingsOutlastClose();
    void serialCloseGivesDeviceBack_data();
    void serialCloseGivesDeviceBack();
    void serialDeviceVanishes_data();
    void serialDeviceVanishes();
    void serialDeviceReturns();
    void socatPairRestarted();

    void tcpPollSplitsBacklog();
    void tcpPeerGoneBeforeAnyPoll_data();
    void tcpPeerGoneBeforeAnyPoll();

    void noLinkDoesNothing();
};

void tst_Link::modeString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<FlowControl>("flow");

    const int offeredBauds[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int baud : offeredBauds) {
        for (const auto &[letter, parity] : {std::pair{'n', Parity::None}, std::pair{'e', Parity::Even}}) {
            const QString text = QStringLiteral("%1,%2,8,1").arg(baud).arg(QLatin1Char(letter));
            QTest::addRow("offered %s", qPrintable(text))
                << text << true << baud << int(parity) << 8 << int(StopBits::One) << FlowControl::None;
        }
    }

    const int none = kNotNamed;
    QTest::newRow("baud only") << "9600" << true << 9600 << none << none << none << FlowControl::None;
    QTest::newRow("baud and parity, capital") << "9600,E" << true << 9600 << int(Parity::Even) << none << none << FlowControl::None;
    QTest::newRow("no stop bits") << "2400,o,7" << true << 2400 << int(Parity::Odd) << 7 << none << FlowControl::None;
    QTest::newRow("mark, 5 bits, 1.5 stop") << "300,m,5,1.5" << true << 300 << int(Parity::Mark) << 5 << int(StopBits::OneAndHalf) << FlowControl::None;
    QTest::newRow("space, 6 bits, 2 stop") << "110,S,6,2" << true << 110 << int(Parity::Space) << 6 << int(StopBits::Two) << FlowControl::None;
    QTest::newRow("custom baud") << "12345,n,8,1" << true << 12345 << int(Parity::None) << 8 << int(StopBits::One) << FlowControl::None;
    QTest::newRow("largest baud") << "2147483647" << true << 2147483647 << none << none << none << FlowControl::None;
    QTest::newRow("blanks around fields") << " 9600 , n , 8 , 1 " << true << 9600 << int(Parity::None) << 8 << int(StopBits::One) << FlowControl::None;

    QTest::newRow("empty") << "" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("baud 0") << "0,n,8,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("baud too large") << "2147483648" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("signed baud") << "+9600" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("letters in baud") << "96OO,n,8,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("wide digits") << QStringLiteral("\uFF19\uFF16\uFF10\uFF10") << false << none << none << none << none << FlowControl::None;
    QTest::newRow("unknown parity") << "9600,x,8,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("parity word") << "9600,none,8,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("4 data bits") << "9600,n,4,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("9 data bits") << "9600,n,9,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("3 stop bits") << "9600,n,8,3" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("stop 1.0") << "9600,n,8,1.0" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("empty field") << "9600,,8,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("trailing comma") << "9600," << false << none << none << none << none << FlowControl::None;
    QTest::newRow("XON/XOFF") << "9600,n,8,1,x" << true << 9600 << int(Parity::None) << 8 << int(StopBits::One) << FlowControl::XonXoff;
    QTest::newRow("RTS/CTS, capital") << "9600,e,7,2,P" << true << 9600 << int(Parity::Even) << 7 << int(StopBits::Two) << FlowControl::RtsCts;
    QTest::newRow("unknown flow") << "9600,n,8,1,h" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("empty flow") << "9600,n,8,1," << false << none << none << none << none << FlowControl::None;
    QTest::newRow("six fields") << "9600,n,8,1,x,1" << false << none << none << none << none << FlowControl::None;
    QTest::newRow("other syntax") << "baud=9600 parity=n" << false << none << none << none << none << FlowControl::None;
}

void tst_Link::modeString()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(FlowControl, flow);

    const std::optional<SerialMode> mode = parseModeString(text);
    QCOMPARE(mode.has_value(), reads);
    if (!reads)
        return;
    SerialMode expected;
    if (baud != kNotNamed)
        expected.baudRate = baud;
    if (parity != kNotNamed)
        expected.parity = Parity(parity);
    if (dataBits != kNotNamed)
        expected.dataBits = dataBits;
    if (stopBits != kNotNamed)
        expected.stopBits = StopBits(stopBits);
    expected.flow = flow;
    QVERIFY(*mode == expected);
}

void tst_Link::modeStringFault_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ModeField>("field");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<bool>("tooLarge");

    QTest::newRow("parity x") << "115200,x,8,1" << ModeField::Parity << "x" << false;
    QTest::newRow("empty") << "" << ModeField::Baud << "" << false;
    QTest::newRow("letters in baud") << "96OO,n,8,1" << ModeField::Baud << "96OO" << false;
    QTest::newRow("baud 0") << "0" << ModeField::Baud << "0" << false;
    QTest::newRow("baud one above the largest") << "2147483648" << ModeField::Baud << "2147483648" << true;
    QTest::newRow("baud of 11 digits") << " 99999999999 ,n,8,1" << ModeField::Baud << "99999999999" << true;
    QTest::newRow("huge baud ending in a letter") << "99999999999x" << ModeField::Baud << "99999999999x" << false;
    QTest::newRow("blanks around parity") << " 9600 , q " << ModeField::Parity << "q" << false;
    QTest::newRow("empty parity") << "9600,,8,1" << ModeField::Parity << "" << false;
    QTest::newRow("9 data bits") << "9600,n,9,1" << ModeField::DataBits << "9" << false;
    QTest::newRow("3 stop bits") << "9600,n,8,3" << ModeField::StopBits << "3" << false;
    QTest::newRow("flow letter") << "9600,n,8,1, q " << ModeField::Flow << "q" << false;
    QTest::newRow("sixth field") << "9600,n,8,1,x,y" << ModeField::Extra << "y" << false;
    QTest::newRow("first bad field wins") << "9600,x,9,1,y" << ModeField::Parity << "x" << false;
}

void tst_Link::modeStringFault()
{
    QFETCH(QString, text);
    QFETCH(ModeField, field);
    QFETCH(QString, fieldText);
    QFETCH(bool, tooLarge);
    ModeFault fault;
    QVERIFY(!parseModeString(text, &fault));
    QCOMPARE(fault.field, field);
    QCOMPARE(fault.text, fieldText);
    QCOMPARE(fault.tooLarge, tooLarge);
}

void tst_Link::settingNotHeld_data()
{
    // held: the settings a device reports once the mode was set, as a mode string.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("lineless");
    QTest::addColumn<int>("field"); // -1: every setting held
    const int none = -1;
    QTest::newRow("all held") << "115200,n,8,1" << "115200,n,8,1" << false << none;
    QTest::newRow("speed kept as the nearest") << "14400,n,8,1" << "38400,n,8,1" << false << int(ModeField::Baud);
    QTest::newRow("1.5 stop bits as 2") << "115200,n,8,1.5" << "115200,n,8,2" << false << int(ModeField::StopBits);
    QTest::newRow("7 data bits as 8") << "9600,e,7,1" << "9600,e,8,1" << false << int(ModeField::DataBits);
    QTest::newRow("parity dropped") << "9600,e,8,1" << "9600,n,8,1" << false << int(ModeField::Parity);
    QTest::newRow("the first that differs") << "14400,e,7,1.5" << "38400,n,8,2" << false << int(ModeField::Baud);
    QTest::newRow("no line: data bits and parity not compared") << "9600,e,7,1" << "9600,n,8,1" << true << none;
    QTest::newRow("no line: speed compared") << "14400,e,7,1" << "38400,n,8,1" << true << int(ModeField::Baud);
    QTest::newRow("flow control dropped") << "9600,n,8,1,p" << "9600,n,8,1" << false << int(ModeField::Flow);
    QTest::newRow("flow control left on") << "9600,n,8,1" << "9600,n,8,1,x" << false << int(ModeField::Flow);
    QTest::newRow("unnamed settings not compared") << "9600" << "9600,o,7,2" << false << none;
}

void tst_Link::settingNotHeld()
{
    QFETCH(QString, mode);
    QFETCH(QString, held);
    QFETCH(bool, lineless);
    QFETCH(int, field);
    const std::optional<SerialMode> wanted = parseModeString(mode);
    const std::optional<SerialMode> got = parseModeString(held);
    QVERIFY(wanted && got);
    const std::optional<ModeField> differs = ::settingNotHeld(*wanted, *got, lineless);
    QCOMPARE(differs ? int(*differs) : -1, field);
}

void tst_Link::tcpPortText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: the text gives no port

    QTest::newRow("plain") << "5003" << 5003;
    QTest::newRow("leading blanks") << "  5003" << 5003;
    QTest::newRow("leading tab and newline") << "\t\n5003" << 5003;
    QTest::newRow("trailing letters") << "5003abc" << 5003;
    QTest::newRow("trailing blank") << "5003 " << 5003;
    QTest::newRow("plus sign") << "+5003" << 5003;
    QTest::newRow("leading zeros") << "00080" << 80;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("one above highest") << "65536" << 0;
    QTest::newRow("would wrap to 5003") << "70539" << 0;
    QTest::newRow("huge") << "99999999999999999999999" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("minus one") << "-1" << 0;
    QTest::newRow("minus zero") << "-0" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks only") << "   " << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("sign then blank") << "+ 5003" << 0;
    QTest::newRow("wide digits") << QStringLiteral("\uFF15\uFF10\uFF10\uFF13") << 0;
}

void tst_Link::tcpPortText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(int(parseTcpPort(text).value_or(0)), port);
}

void tst_Link::ipv4AddressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<quint32>("address");

    QTest::newRow("dotted") << "192.168.1.101" << true << 0xC0A80165u;
    QTest::newRow("loopback") << "127.0.0.1" << true << 0x7F000001u;
    QTest::newRow("two parts") << "127.1" << true << 0x7F000001u;
    QTest::newRow("three parts") << "1.2.65535" << true << 0x0102FFFFu;
    QTest::newRow("one number") << "2130706433" << true << 0x7F000001u;
    QTest::newRow("hex and octal parts") << "0x7f.0.0.010" << true << 0x7F000008u;
    QTest::newRow("broadcast") << "255.255.255.255" << true << 0xFFFFFFFFu;
    QTest::newRow("text after a blank") << "127.0.0.1 rest" << true << 0x7F000001u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("no host: 0.0.0.0") << "0.0.0.0" << false << 0u;
    QTest::newRow("no host: 0") << "0" << false << 0u;
    QTest::newRow("no host: 0.0") << "0.0" << false << 0u;
    QTest::newRow("no host: hex zero") << "0x0.00.0" << false << 0u;
    QTest::newRow("no host: then text") << "0.0.0.0 lab" << false << 0u;
    QTest::newRow("lowest host") << "0.0.0.1" << true << 1u;
    QTest::newRow("leading blank") << " 127.0.0.1" << false << 0u;
    QTest::newRow("part above 255") << "127.0.0.256" << false << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
    QTest::newRow("trailing dot") << "127.0.0.1." << false << 0u;
    QTest::newRow("bad octal") << "08.1.1.1" << false << 0u;
    QTest::newRow("letters right after") << "127.0.0.1x" << false << 0u;
    QTest::newRow("host name") << "localhost" << false << 0u;
    QTest::newRow("IPv6") << "::1" << false << 0u;
    QTest::newRow("NUL inside") << QString::fromLatin1("127.0.0.1\0rest", 14) << false << 0u;
    QTest::newRow("non-ASCII blank after") << QStringLiteral("127.0.0.1\u00A0") << false << 0u;
    QTest::newRow("hex prefix without digits") << "0x.1" << false << 0u;
    QTest::newRow("one number too large") << "4294967296" << false << 0u;
    QTest::newRow("last part too large for two") << "1.16777216" << false << 0u;
    QTest::newRow("tab after") << "10.0.0.1\t" << true << 0x0A000001u;
}

void tst_Link::ipv4AddressText()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(quint32, address);
    const std::optional<quint32> read = parseIPv4Address(text);
    QCOMPARE(read.has_value(), reads);
    if (reads)
        QCOMPARE(*read, address);
    QCOMPARE(systemReadsAddress(text), read);
}

void tst_Link::dottedAddressAgreesWithSystem()
{
    // Texts made of what addresses are made of, so most of them come close to reading.
    static constexpr char16_t kAlphabet[] = u"0123456789.xXaAfFg \t";
    constexpr int kTexts = 200000;
    constexpr int kLongest = 20;
    QRandomGenerator random(0x5EED);
    for (int n = 0; n < kTexts; ++n) {
        QString text;
        const int length = random.bounded(kLongest);
        for (int i = 0; i < length; ++i)
            text += QChar(kAlphabet[random.bounded(int(std::size(kAlphabet)) - 1)]);
        if (parseIPv4Address(text) != systemReadsAddress(text))
            QFAIL(qPrintable(QStringLiteral("the readers differ on \"%1\"").arg(text)));
    }
}

void tst_Link::portName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    QTest::newRow("empty") << "" << "";
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM16") << "COM16" << "/dev/ttyS15";
    QTest::newRow("lower case com") << "com3" << "/dev/ttyS2";
    QTest::newRow("COM0 is no COM port") << "COM0" << "/dev/COM0";
    QTest::newRow("COM alone") << "COM" << "/dev/COM";
    QTest::newRow("COM with letters") << "COM1a" << "/dev/COM1a";
    QTest::newRow("device name") << "ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("name with folder") << "pts/3" << "/dev/pts/3";
    QTest::newRow("absolute path") << "/dev/pts/3" << "/dev/pts/3";
    QTest::newRow("path outside /dev") << "/tmp/ttyV0" << "/tmp/ttyV0";
}

void tst_Link::portName()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(resolvePortName(name), path);
}

void tst_Link::serialOpenOutcome_data()
{
    // {device}: the pseudo-terminal's path; {pts}: the same under /dev; {dir}: a folder;
    // {file}: a plain file in it; {ptmx}: a link in it to /dev/ptmx.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<OpenFailure>("failure");
    QTest::addColumn<QString>("path"); // the path tried, for a failure that names it

    const QString mode = QStringLiteral("115200,n,8,1");
    QTest::newRow("device path") << "{device}" << mode << OpenFailure::None << "";
    QTest::newRow("name under /dev") << "{pts}" << mode << OpenFailure::None << "";
    QTest::newRow("custom baud") << "{device}" << "12345,n,8,1" << OpenFailure::None << "";
    QTest::newRow("empty name") << "" << mode << OpenFailure::NoPortName << "";
    QTest::newRow("missing device") << "lintaro-no-such-port" << mode << OpenFailure::NoSuchDevice
                                    << "/dev/lintaro-no-such-port";
    QTest::newRow("COM port not there") << "COM99" << mode << OpenFailure::NoSuchDevice << "/dev/ttyS98";
    QTest::newRow("not a terminal") << "/dev/null" << mode << OpenFailure::NotSerialDevice << "/dev/null";
    QTest::newRow("a folder") << "{dir}" << mode << OpenFailure::NotSerialDevice << "{dir}";
    QTest::newRow("a plain file") << "{file}" << mode << OpenFailure::NotSerialDevice << "{file}";
    // Opening the multiplexer would make a new pseudo-terminal, not reach a device.
    QTest::newRow("pseudo-terminal multiplexer") << "/dev/ptmx" << mode << OpenFailure::NotSerialDevice << "/dev/ptmx";
    QTest::newRow("devpts multiplexer") << "/dev/pts/ptmx" << mode << OpenFailure::NotSerialDevice << "/dev/pts/ptmx";
    QTest::newRow("multiplexer by another name") << "{ptmx}" << mode << OpenFailure::NotSerialDevice << "{ptmx}";
    QTest::newRow("mode that does not read") << "{device}" << "115200,x,8,1" << OpenFailure::BadModeString << "{device}";
    QTest::newRow("empty mode") << "{device}" << "" << OpenFailure::BadModeString << "{device}";
    // The system's serial layer has no 1.5 stop bits: the speed named before them must
    // not stay on the device either.
    QTest::newRow("1.5 stop bits refused") << "{device}" << "9600,n,8,1.5" << OpenFailure::RefusedSetting << "{device}";
}

void tst_Link::serialOpenOutcome()
{
    QFETCH(QString, name);
    QFETCH(QString, mode);
    QFETCH(OpenFailure, failure);
    QFETCH(QString, path);
    PtyPeer device;
    QVERIFY(device.isValid());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString ptmxLink = dir.filePath(QStringLiteral("ttyV0"));
    QVERIFY(QFile::link(QStringLiteral("/dev/ptmx"), ptmxLink));
    for (QString *text : {&name, &path}) {
        text->replace(QStringLiteral("{ptmx}"), ptmxLink);
        text->replace(QStringLiteral("{device}"), device.devicePath());
        text->replace(QStringLiteral("{pts}"), device.devicePath().mid(int(qstrlen("/dev/"))));
        text->replace(QStringLiteral("{dir}"), dir.path());
        text->replace(QStringLiteral("{file}"), file.fileName());
    }
    termios before{};
    QVERIFY(device.getTermios(&before));

    PortLink link;
    const OpenResult result = link.OpenPort(serialParams(name, mode));
    QCOMPARE(result.failure, failure);
    if (failure != OpenFailure::None) {
        QCOMPARE(result.portName, name);
        if (!path.isEmpty())
            QCOMPARE(result.path, path);
        if (failure == OpenFailure::BadModeString || failure == OpenFailure::RefusedSetting) {
            QCOMPARE(result.modeText, mode);
            // The device keeps its settings, all of them.
            termios after{};
            QVERIFY(device.getTermios(&after));
            QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&before));
            QCOMPARE(after.c_cflag, before.c_cflag);
            QCOMPARE(after.c_iflag, before.c_iflag);
            QCOMPARE(after.c_lflag, before.c_lflag);
        }
        if (failure == OpenFailure::RefusedSetting) {
            QCOMPARE(result.modeFault.field, ModeField::StopBits);
            QCOMPARE(result.modeFault.text, QStringLiteral("1.5"));
        }
        QCOMPARE(poll(link), QByteArray());
        link.WritePort("x");
        // Bytes keep their order on the device: had the x gone anywhere it could reach
        // the device, it would arrive before the marker.
        QVERIFY(link.OpenPort(serialParams(device.devicePath())));
        link.WritePort("marker");
        QTRY_COMPARE(device.received(), QByteArray("marker"));
        return;
    }
    link.WritePort("up");
    QTRY_COMPARE(device.received(), QByteArray("up"));
}

void tst_Link::serialDropsBytesQueuedBeforeOpen()
{
    PtyPeer device;
    QVERIFY(device.send("stale"));
    QVERIFY(device.waitForQueued(5));

    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));
    QCOMPARE(device.queuedAtDevice(), 0);
    QCOMPARE(poll(link), QByteArray());

    QVERIFY(device.send("fresh"));
    QVERIFY(device.waitForQueued(5));
    QCOMPARE(poll(link), QByteArray("fresh"));
}

void tst_Link::serialPollTakesOnlyWhatIsQueued()
{
    PtyPeer device;
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));
    QCOMPARE(poll(link), QByteArray());

    QVERIFY(device.send("abc"));
    QVERIFY(device.waitForQueued(3));
    QCOMPARE(poll(link), QByteArray("abc"));
    QCOMPARE(poll(link), QByteArray());

    // A backlog above one block is never thrown away: the rest waits for the next poll.
    const QByteArray backlog = pattern(1500);
    QVERIFY(device.send(backlog));
    QVERIFY(device.waitForQueued(1500));
    QCOMPARE(poll(link), backlog.first(1024));
    QCOMPARE(poll(link), backlog.sliced(1024));
    QCOMPARE(poll(link), QByteArray());

    // A backlog of exactly one block comes whole.
    const QByteArray block = pattern(1024);
    QVERIFY(device.send(block));
    QVERIFY(device.waitForQueued(1024));
    QCOMPARE(poll(link), block);
}

void tst_Link::serialWriteReachesDevice()
{
    PtyPeer device;
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));

    const QByteArray everyByte = pattern(256);
    link.WritePort(everyByte);
    QTRY_COMPARE(device.received(), everyByte);

    // Nothing to send, and a block over the limit, send nothing; the bytes after them
    // arrive right behind the first ones.
    link.WritePort(QByteArrayView());
    link.WritePort(pattern(kBlockSize + 1));
    link.WritePort("k");
    QTRY_COMPARE(device.received(), everyByte + "k");
    const QByteArray fullBlock = pattern(kBlockSize);
    link.WritePort(fullBlock);
    QTRY_COMPARE(device.received(), everyByte + "k" + fullBlock);
}

void tst_Link::serialWriteCountsWhatDeviceTook()
{
    // A device that has stopped reading takes a few kilobytes. What it has not taken
    // waits in the link and is counted as it goes; what a close drops is never counted.
    PtyPeer device;
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));
    qint64 later = 0;
    connect(&link, &PortLink::bytesWritten, this, [&later](qint64 count) { later += count; });
    constexpr int kBlocks = 64;
    const QByteArray block = pattern(kBlockSize);
    QByteArray sent;
    qint64 atOnce = 0;
    for (int i = 0; i < kBlocks; ++i) {
        atOnce += link.WritePort(block);
        sent += block;
    }
    QVERIFY2(atOnce < sent.size(), qPrintable(QString::number(atOnce)));
    // The peer reads again: everything arrives, in order, and all of it is counted.
    QTRY_COMPARE(device.received().size(), sent.size());
    QVERIFY(device.received() == sent);
    QTRY_COMPARE(atOnce + later, qint64(sent.size()));

    atOnce = later = 0;
    for (int i = 0; i < kBlocks; ++i)
        atOnce += link.WritePort(block);
    QCoreApplication::processEvents();
    const qint64 counted = atOnce + later;
    QVERIFY2(counted < kBlocks * kBlockSize, qPrintable(QString::number(counted)));
    // The close drops what waits in the link, never counted; nothing more is counted
    // after it. What the device took is the far end's: a pseudo-terminal holds none of
    // it back, so none is dropped, and all of it arrives.
    QCOMPARE(link.ClosePort(), qint64(0));
    QCoreApplication::processEvents();
    QCOMPARE(atOnce + later, counted);
    QTRY_COMPARE(device.received().size() - sent.size(), counted);
}

// A write that fails outright (here the descriptor refuses writes for a moment) drops
// what waited, and the link stays usable: a later write that finds the device full waits
// for it as before, and its bytes arrive.
void tst_Link::serialWriteErrorKeepsTheLinkUsable()
{
    ::signal(SIGPIPE, SIG_IGN);
    PtyPeer device;
    const int before = descriptorsOn(device.devicePath());
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));
    // The port's descriptor is the last one opened on the device.
    int portFd = -1;
    const QString fdDir = QStringLiteral("/proc/self/fd/");
    for (const QString &entry : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fdDir + entry) == device.devicePath())
            portFd = qMax(portFd, entry.toInt());
    }
    QCOMPARE(descriptorsOn(device.devicePath()), before + 2);

    // The far end reads nothing: most of a large write waits in the link.
    const QByteArray flood = pattern(1024 * 1024);
    link.WriteStream(flood);
    QVERIFY(link.bytesToWrite() > 0);
    const qint64 waiting = link.bytesToWrite();
    // A socket shut for writing is ready to write to and refuses every write.
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QCOMPARE(::shutdown(pair[0], SHUT_WR), 0);
    const int kept = ::fcntl(portFd, F_DUPFD_CLOEXEC, 0);
    QVERIFY(kept >= 0);
    QVERIFY(::dup2(pair[0], portFd) == portFd);
    QTRY_COMPARE(link.bytesToWrite(), qint64(0));
    QVERIFY(::dup2(kept, portFd) == portFd);
    for (int fd : {kept, pair[0], pair[1]})
        ::close(fd);

    // The device is still full: most of this write waits in the link, then goes.
    const QByteArray again = pattern(1024 * 1024 + 1);
    link.WriteStream(again);
    QVERIFY(link.bytesToWrite() > 0);
    QTRY_COMPARE(device.received().size(), flood.size() - waiting + again.size());
    QVERIFY(device.received().endsWith(again));
    QCOMPARE(link.bytesToWrite(), qint64(0));
    QVERIFY(!link.isLost());
}

void tst_Link::serialOpenIsExclusive()
{
    PtyPeer device;
    PortLink first;
    PortLink second;
    QVERIFY(first.OpenPort(serialParams(device.devicePath())));
    // The lock file refuses it even for root, whom TIOCEXCL lets through. The holder is
    // this very program.
    const OpenResult refused = second.OpenPort(serialParams(device.devicePath()));
    QCOMPARE(refused.failure, OpenFailure::Busy);
    QCOMPARE(refused.holderPid, qint64(::getpid()));
    QCOMPARE(refused.holder, thisProgram());
    QCOMPARE(poll(second), QByteArray());
    second.WritePort("not mine");

    first.WritePort("still mine");
    QTRY_COMPARE(device.received(), QByteArray("still mine"));

    first.ClosePort();
    QVERIFY(second.OpenPort(serialParams(device.devicePath())));
    second.WritePort("!");
    QTRY_COMPARE(device.received(), QByteArray("still mine!"));
}

void tst_Link::serialHeldByOtherProgram()
{
    // Another program holds the device with a plain open, no lock, no exclusive use.
    PtyPeer device;
    QProcess holder;
    holder.setStandardInputFile(device.devicePath());
    constexpr int kHolderSeconds = 60;
    holder.start(QStringLiteral("sleep"), {QString::number(kHolderSeconds)});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(findDeviceHolder(device.devicePath(), false).has_value());

    PortLink link;
    const OpenResult refused = link.OpenPort(serialParams(device.devicePath()));
    QCOMPARE(refused.failure, OpenFailure::Busy);
    QCOMPARE(refused.holder, QStringLiteral("sleep"));
    QCOMPARE(refused.holderPid, holder.processId());

    // A link made to the same device through another path is refused alike.
    QTemporaryDir dir;
    const QString alias = dir.filePath(QStringLiteral("ttyV0"));
    QVERIFY(QFile::link(device.devicePath(), alias));
    QCOMPARE(link.OpenPort(serialParams(alias)).failure, OpenFailure::Busy);

    holder.kill();
    QVERIFY(holder.waitForFinished());
    QVERIFY(link.OpenPort(serialParams(alias)));
    link.WritePort("mine");
    QTRY_COMPARE(device.received(), QByteArray("mine"));
}

void tst_Link::serialPermissionDenied_data()
{
    QTest::addColumn<QString>("deviceGroup"); // empty: as the pseudo-terminal was made
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group"); // the group to join, if any
    QTest::addColumn<QString>("owner"); // else who alone may open it

    const QString none;
    const QString root = QStringLiteral("root");
    const QString dialout = QStringLiteral("dialout");
    QTest::newRow("group may read and write") << dialout << 0660 << dialout << none;
    QTest::newRow("as made: the group may only write") << none << -1 << none << root;
    QTest::newRow("group may only read") << dialout << 0640 << none << root;
    QTest::newRow("owner alone") << dialout << 0600 << none << root;
    QTest::newRow("root's group may read and write") << root << 0660 << none << root;
}

void tst_Link::serialPermissionDenied()
{
    QFETCH(QString, deviceGroup);
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, owner);
    if (::geteuid() != 0)
        QSKIP("needs root, to open the device as an unprivileged user in a child");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody");
    PtyPeer device;
    const QByteArray path = QFile::encodeName(device.devicePath());
    if (!deviceGroup.isEmpty()) {
        const struct group *entry = ::getgrnam(deviceGroup.toLocal8Bit().constData());
        if (!entry)
            QSKIP("the group does not exist here");
        QVERIFY(::chown(path.constData(), 0, entry->gr_gid) == 0);
    }
    if (mode >= 0)
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);

    int answer[2];
    QVERIFY(::pipe(answer) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(answer[0]);
        int status = 1;
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
            PortLink link;
            const OpenResult result = link.OpenPort(serialParams(device.devicePath()));
            const QByteArray report = QByteArray::number(int(result.failure)) + '|' + result.group.toLocal8Bit()
                + '|' + result.owner.toLocal8Bit();
            status = ::write(answer[1], report.constData(), size_t(report.size())) == report.size() ? 0 : 1;
        }
        ::_exit(status);
    }
    ::close(answer[1]);
    char report[256] = {};
    const ssize_t length = ::read(answer[0], report, sizeof report - 1);
    ::close(answer[0]);
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(length > 0);
    QCOMPARE(QByteArray(report, int(length)),
             QByteArray::number(int(OpenFailure::PermissionDenied)) + '|' + group.toLocal8Bit() + '|' + owner.toLocal8Bit());
}

void tst_Link::serialLineSettings_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("parodd");
    QTest::addColumn<bool>("cmspar");
    QTest::addColumn<FlowControl>("flow");

    // The device starts at 4800 baud with 2 stop bits. A pseudo-terminal keeps 8 data bits
    // and no parity whatever is asked, so parity shows only in PARODD and CMSPAR.
    QTest::newRow("offered 9600,e,8,1") << "9600,e,8,1" << speed_t(B9600) << false << false << false << FlowControl::None;
    QTest::newRow("offered 921600,n,8,1") << "921600,n,8,1" << speed_t(B921600) << false << false << false << FlowControl::None;
    QTest::newRow("9600,e,7,2") << "9600,e,7,2" << speed_t(B9600) << true << false << false << FlowControl::None;
    QTest::newRow("odd parity") << "57600,o,8,1" << speed_t(B57600) << false << true << false << FlowControl::None;
    QTest::newRow("mark parity") << "2400,M,8,2" << speed_t(B2400) << true << true << true << FlowControl::None;
    QTest::newRow("space parity") << "1200,s,8,1" << speed_t(B1200) << false << false << true << FlowControl::None;
    QTest::newRow("custom baud") << "12345,n,8,1" << kCustomSpeed << false << false << false << FlowControl::None;
    QTest::newRow("baud only keeps stop bits") << "19200" << speed_t(B19200) << true << false << false << FlowControl::None;
    QTest::newRow("XON/XOFF") << "9600,n,8,1,x" << speed_t(B9600) << false << false << false << FlowControl::XonXoff;
    QTest::newRow("RTS/CTS") << "9600,n,8,1,P" << speed_t(B9600) << false << false << false << FlowControl::RtsCts;
}

void tst_Link::serialLineSettings()
{
    QFETCH(QString, mode);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, parodd);
    QFETCH(bool, cmspar);
    QFETCH(FlowControl, flow);

    PtyPeer device;
    QVERIFY(device.setTermios(rawTermios(B4800, true)));
    PortLink link;
    const OpenResult opened = link.OpenPort(serialParams(device.devicePath(), mode));
    QVERIFY2(opened, qPrintable(QStringLiteral("%1 %2").arg(int(opened.failure)).arg(opened.modeFault.text)));

    termios line{};
    QVERIFY(device.getTermios(&line));
    QCOMPARE(::cfgetospeed(&line), speed);
    QCOMPARE(bool(line.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(line.c_cflag & PARODD), parodd);
    QCOMPARE(bool(line.c_cflag & CMSPAR), cmspar);
    QVERIFY(line.c_cflag & CREAD);
    QCOMPARE(bool(line.c_cflag & CRTSCTS), flow == FlowControl::RtsCts);
    QCOMPARE(bool(line.c_iflag & IXON), flow == FlowControl::XonXoff);
    QCOMPARE(bool(line.c_iflag & IXOFF), flow == FlowControl::XonXoff);

    link.WritePort("ok");
    QTRY_COMPARE(device.received(), QByteArray("ok"));
}

void tst_Link::serialSettingsOutlastClose()
{
    PtyPeer device;
    QVERIFY(device.setTermios(rawTermios(B38400, false)));
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath(), QStringLiteral("9600,n,8,2"))));
    link.ClosePort();

    termios line{};
    QVERIFY(device.getTermios(&line));
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QVERIFY(line.c_cflag & CSTOPB);

    // The next open starts from them, custom speeds included: what it does not name stays.
    QVERIFY(link.OpenPort(serialParams(device.devicePath(), QStringLiteral("12345"))));
    link.ClosePort();
    QVERIFY(device.getTermios(&line));
    QCOMPARE(::cfgetospeed(&line), kCustomSpeed);
    QVERIFY(line.c_cflag & CSTOPB);
}

void tst_Link::serialCloseGivesDeviceBack_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<speed_t>("speed");     // after the close
    QTest::addColumn<bool>("twoStopBits"); // after the close

    // The device is found at 38400 baud with 1 stop bit.
    QTest::newRow("full mode string") << "9600,n,8,2" << speed_t(B9600) << true;
    QTest::newRow("baud only") << "19200" << speed_t(B19200) << false;
    QTest::newRow("custom baud") << "12345,n,8,1" << kCustomSpeed << false;
}

void tst_Link::serialCloseGivesDeviceBack()
{
    QFETCH(QString, mode);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStopBits);

    // A device as a terminal program or a getty leaves it: cooked input with echo, output
    // processing, reads that wait for a byte, the modem lines watched, and flow control
    // both in hardware and in software.
    PtyPeer device;
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    cooked.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS;
    cooked.c_cc[VINTR] = 0x03;
    cooked.c_cc[VERASE] = 0x7F;
    cooked.c_cc[VEOF] = 0x04;
    cooked.c_cc[VSTART] = 0x11;
    cooked.c_cc[VSTOP] = 0x13;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 0;
    ::cfsetspeed(&cooked, B38400);
    QVERIFY(device.setTermios(cooked));
    termios found{};
    QVERIFY(device.getTermios(&found));
    QVERIFY(!(found.c_cflag & CLOCAL) && (found.c_cflag & CRTSCTS));

    PortLink link;
    QVERIFY(link.OpenPort(serialParams(device.devicePath(), mode)));
    // While the link is open the device is raw, and flow control is off whatever the
    // device had and whatever the mode string names.
    termios open{};
    QVERIFY(device.getTermios(&open));
    QVERIFY(!(open.c_cflag & CRTSCTS));
    QVERIFY(!(open.c_iflag & (IXON | IXOFF)));
    QVERIFY(!(open.c_lflag & (ICANON | ECHO)));
    link.WritePort("\n");
    QTRY_COMPARE(device.received(), QByteArray("\n")); // no output processing: no CR added
    link.ClosePort();

    termios after{};
    QVERIFY(device.getTermios(&after));
    QCOMPARE(::cfgetospeed(&after), speed);
    QCOMPARE(bool(after.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(after.c_iflag, found.c_iflag);
    QCOMPARE(after.c_oflag, found.c_oflag);
    QCOMPARE(after.c_lflag, found.c_lflag);
    QCOMPARE(after.c_cflag & ~tcflag_t(CBAUD | CIBAUD | CSTOPB), found.c_cflag & ~tcflag_t(CBAUD | CIBAUD | CSTOPB));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(after.c_cc), NCCS),
             QByteArray(reinterpret_cast<const char *>(found.c_cc), NCCS));
}

void tst_Link::serialDeviceVanishes_data()
{
    QTest::addColumn<bool>("eventLoopRuns");
    QTest::newRow("noticed by a poll") << false;
    QTest::newRow("noticed by the event loop") << true;
}

void tst_Link::serialDeviceVanishes()
{
    QFETCH(bool, eventLoopRuns);
    auto device = std::make_unique<PtyPeer>();
    const QString path = device->devicePath();
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(path)));

    const QByteArray backlog = pattern(1500);
    QVERIFY(device->send(backlog));
    QVERIFY(device->waitForQueued(1500));
    QCOMPARE(poll(link), backlog.first(1024));

    device->unplug();
    // The link lets go of the device at once: no descriptor is left to wake the event
    // loop, so nothing spins. The link still counts as open.
    if (eventLoopRuns) {
        QTRY_COMPARE(descriptorsOn(path), 0);
        QCOMPARE(poll(link), backlog.sliced(1024));
    } else {
        QCOMPARE(poll(link), backlog.sliced(1024));
        QCOMPARE(descriptorsOn(path), 0);
    }
    QCOMPARE(poll(link), QByteArray());
    link.WritePort("into the void");
    QCoreApplication::processEvents();
    QCOMPARE(poll(link), QByteArray());
    link.ClosePort();

    // A device that comes back (the system may give the new one the same path) opens.
    device = std::make_unique<PtyPeer>();
    QVERIFY(link.OpenPort(serialParams(device->devicePath())));
    link.WritePort("back");
    QTRY_COMPARE(device->received(), QByteArray("back"));
}

void tst_Link::serialDeviceReturns()
{
    // The device is reached through a link, as socat's link= makes one; the device that
    // comes back gets another pseudo-terminal under the same link. Another program opens
    // it a moment after it is back, as a program started at once by hand would: the link
    // does not take the device before it, and stays lost, as a manual open is refused,
    // until the program lets the device go.
    NamedPty device;
    QVERIFY(device.plugIn());
    const QString &path = device.path();
    PortLink link;
    QSignalSpy lostChanges(&link, &PortLink::lostChanged);
    QVERIFY(link.OpenPort(serialParams(path, QStringLiteral("9600,e,8,2"))));
    QVERIFY(!link.isLost());

    const QByteArray backlog = pattern(1500);
    QVERIFY(device.peer().send(backlog));
    QVERIFY(device.peer().waitForQueued(1500));
    QCOMPARE(poll(link), backlog.first(1024));

    QVERIFY(device.unplug());
    QTRY_VERIFY(link.isLost());
    QCOMPARE(lostChanges.size(), 1);
    QCOMPARE(lostChanges[0][0].toBool(), true);

    QSignalSpy looks(&link, &PortLink::lookedForDevice);
    QVERIFY(device.plugIn());
    // The link has looked at the device while it was back and free.
    const int looksBefore = int(looks.size());
    QTRY_VERIFY(looks.size() > looksBefore);
    QProcess holder;
    holder.setStandardInputFile(device.peer().devicePath());
    constexpr int kHolderSeconds = 60;
    holder.start(QStringLiteral("sleep"), {QString::number(kHolderSeconds)});
    QVERIFY(holder.waitForStarted());
    PortLink other;
    QCOMPARE(other.OpenPort(serialParams(path)).failure, OpenFailure::Busy);
    // More looks than the settle second takes, each finding the device held.
    constexpr int kMoreThanSettleLooks = 7;
    const int looksHeld = int(looks.size());
    QTRY_VERIFY(looks.size() >= looksHeld + kMoreThanSettleLooks);
    QVERIFY(link.isLost());
    QCOMPARE(lostChanges.size(), 1);
    QCOMPARE(descriptorsOn(device.peer().devicePath()), 1); // the peer's own
    holder.kill();
    QVERIFY(holder.waitForFinished());

    QTRY_VERIFY(!link.isLost());
    QCOMPARE(lostChanges.size(), 2);
    // Back with the same mode, and held as at any open.
    termios line{};
    QVERIFY(device.peer().getTermios(&line));
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QVERIFY(line.c_cflag & CSTOPB);
    QCOMPARE(other.OpenPort(serialParams(path)).failure, OpenFailure::Busy);

    // What came before the loss comes first, then what the device sends now, in the read
    // that the new device's notification brings.
    int notices = 0;
    link.setReadyReadHandler([&notices] { ++notices; });
    QVERIFY(device.peer().send("after"));
    QTRY_VERIFY(notices > 0);
    QByteArray got(kReadBufferSize, '\0');
    got.resize(link.ReadAvailable(got.data(), got.size()));
    QCOMPARE(got, backlog.sliced(1024) + "after");
    link.WritePort("to the new one");
    QTRY_COMPARE(device.peer().received(), QByteArray("to the new one"));

    // A close ends the watch too.
    QVERIFY(device.unplug());
    QTRY_VERIFY(link.isLost());
    link.ClosePort();
    QVERIFY(!link.isLost());
    QVERIFY(device.plugIn());
    QVERIFY(other.OpenPort(serialParams(path)));
}

void tst_Link::socatPairRestarted()
{
    // socat keeps both sides of its pseudo-terminals open: it is their far end, no second
    // reader. Restarted under the same names, it gives new devices the link finds again.
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString near = dir.filePath(QStringLiteral("ttyV0"));
    const QString far = dir.filePath(QStringLiteral("ttyV1"));
    const QStringList pair = {QStringLiteral("pty,raw,echo=0,link=") + near,
                              QStringLiteral("pty,raw,echo=0,link=") + far};
    const auto startPair = [&](QProcess &process) {
        process.start(socat, pair);
        return process.waitForStarted() && QTest::qWaitFor([&] { return QFile::exists(near) && QFile::exists(far); });
    };
    // The far side, worked as the device would be.
    const auto sendFromFar = [&](QByteArrayView bytes) {
        QFile end(far);
        return end.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && end.write(bytes.data(), bytes.size()) == bytes.size();
    };

    auto first = std::make_unique<QProcess>();
    QVERIFY(startPair(*first));
    PortLink link;
    QVERIFY(link.OpenPort(serialParams(near)));
    QVERIFY(sendFromFar("one"));
    QByteArray got;
    QTRY_COMPARE(got += poll(link), QByteArray("one"));

    first->terminate();
    QVERIFY(first->waitForFinished());
    QTRY_VERIFY(link.isLost());

    QProcess second;
    QVERIFY(startPair(second));
    QTRY_VERIFY(!link.isLost());
    QVERIFY(sendFromFar("two"));
    QTRY_COMPARE(got += poll(link), QByteArray("onetwo"));
    link.ClosePort();
    second.terminate();
    QVERIFY(second.waitForFinished());
}






void tst_Link::tcpPollSplitsBacklog()
{
    TcpPeer server;
    PortLink link;
    QVERIFY(link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), server.portText())));
    QVERIFY(server.waitForClient());
    QCOMPARE(poll(link), QByteArray());

    const QByteArray backlog = pattern(1500);
    QVERIFY(server.send(backlog));
    QCOMPARE(poll(link), backlog.first(1024));
    QCOMPARE(poll(link), backlog.sliced(1024));
    QCOMPARE(poll(link), QByteArray());
}



void tst_Link::tcpPeerGoneBeforeAnyPoll_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

void tst_Link::tcpPeerGoneBeforeAnyPoll()
{
    QFETCH(bool, reset);
    TcpPeer server;
    PortLink link;
    QVERIFY(link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), server.portText())));
    QVERIFY(server.waitForClient());

    if (reset) {
        server.resetClient();
    } else {
        server.closeClient();
        QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
    }
    // Writes that meet a connection the peer has dropped fail quietly. With no poll in
    // between, the later ones meet a broken pipe, whose SIGPIPE must not end the process.
    for (int i = 0; i < 3; ++i)
        link.WritePort("knock");
    QCOMPARE(poll(link), QByteArray());
    QCoreApplication::processEvents();
    QCOMPARE(poll(link), QByteArray());
    link.WritePort("knock");
    QTRY_VERIFY(link.isLost());
    link.ClosePort();
    QVERIFY(!link.isLost());
    QCOMPARE(poll(link), QByteArray());
}

void tst_Link::noLinkDoesNothing()
{
    PortLink link;
    QCOMPARE(poll(link), QByteArray());
    link.WritePort("x");
    link.ClosePort();

    PtyPeer device;
    QVERIFY(link.OpenPort(serialParams(device.devicePath())));
    link.ClosePort();
    QVERIFY(device.send("late"));
    QVERIFY(device.waitForQueued(4));
    QCOMPARE(poll(link), QByteArray());
    link.WritePort("x");
    link.ClosePort();
    // Had the x reached the device, it would arrive before the marker.
    PortLink other;
    QVERIFY(other.OpenPort(serialParams(device.devicePath())));
    other.WritePort("marker");
    QTRY_COMPARE(device.received(), QByteArray("marker"));
    other.ClosePort();

    // What arrived before the close but was never polled is gone with the link.
    TcpPeer server;
    QVERIFY(link.OpenPort(tcpParams(QStringLiteral("127.0.0.1"), server.portText())));
    QVERIFY(server.waitForClient());
    QVERIFY(server.send("unread"));
    link.ClosePort();
    QCOMPARE(poll(link), QByteArray());
    link.WritePort("x");
    // The server sees the end of the connection after anything sent on it, and nothing.
    QTRY_COMPARE(server.client()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(server.received(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
