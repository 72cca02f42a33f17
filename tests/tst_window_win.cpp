// The real window on Windows, clicked and typed at as a user does: a COM port
// (LINTARO_TEST_LINK_PORT) whose far end is a BridgePeer, and settings in a scratch
// registry (LINTARO_TEST_SCRATCH_REGISTRY=1).
//
// Run with LINTARO_TEST_HOLD_PORT=COMn, the program is instead a second program that
// opens that port and holds it until its standard input closes.
#include "bridge_peer.h"
#include "window_fixture.h"

#include "PortLink.h"
#include "ReceiveViews.h"
#include "view_pair.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMap>
#include <QStyle>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <windows.h>

namespace {

const wchar_t kKey[] = L"Software\\Quandel\\Lintaro";
// The longest a test waits for bytes or a state, in milliseconds.
constexpr int kWaitMs = 30000;
constexpr qsizetype kFloodBytes = 256 * 1024;

// Every byte value, with line breaks of both kinds now and then so that the text view
// has short lines, long wrapped ones and lines ended by CR LF.
QByteArray floodPattern()
{
    QByteArray bytes;
    bytes.reserve(kFloodBytes);
    for (qsizetype i = 0; bytes.size() < kFloodBytes; ++i) {
        bytes.append(char((i * 7 + i / 251) & 0xFF));
        if (i % 97 == 0)
            bytes.append("\r\n");
    }
    bytes.truncate(kFloodBytes);
    return bytes;
}

DWORD storedDword(const wchar_t *name)
{
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    ::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

QString storedString(const wchar_t *name)
{
    wchar_t text[256] = {};
    DWORD size = sizeof text;
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return QStringLiteral("(none)");
    return QString::fromWCharArray(text);
}

// One entry per line of the text, the empty last one left out.
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The shown text is the stream's end, exactly: the one text's lines end the other's, and
// both hold most of what a view keeps. How much a view keeps after a flood depends on how
// the reads happened to split the stream, so either may hold more; the first line of
// either may be the end of a line whose first rows were cut.
QString tailMismatch(const QString &shown, const QString &expected)
{
    const QStringList a = linesOf(shown);
    const QStringList b = linesOf(expected);
    const qsizetype common = qMin(a.size(), b.size());
    if (common < 20)
        return QStringLiteral("only %1 and %2 lines").arg(a.size()).arg(b.size());
    for (qsizetype i = 1; i <= common; ++i) {
        const QString &x = a[a.size() - i];
        const QString &y = b[b.size() - i];
        const bool same = i < common ? x == y : x.endsWith(y) || y.endsWith(x);
        if (!same)
            return QStringLiteral("line %1 from the end differs:\n  shown    %2\n  expected %3").arg(i).arg(x, y);
    }
    return {};
}

// The second program: holds the port until its standard input closes.
int holdPort(const QString &port)
{
    PortLink link;
    LinkParams params;
    params.kind = LinkKind::COM;
    params.comPortName = port;
    params.comBaudRate = QStringLiteral("115200,n,8,1");
    if (!link.OpenPort(params))
        return 1;
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// Counts what the event loop hands to the program's objects while it lives: timers,
// paints and update requests, by the class that gets them.
class WakeCounter : public QObject {
public:
    WakeCounter() { qApp->installEventFilter(this); }
    ~WakeCounter() override { qApp->removeEventFilter(this); }
    QMap<QString, int> counts;
    int total() const
    {
        int sum = 0;
        for (int count : counts)
            sum += count;
        return sum;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Timer:
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::StyleAnimationUpdate:
            ++counts[QStringLiteral("%1 to %2").arg(int(event->type())).arg(watched->metaObject()->className())];
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

class tst_WindowWin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void floodReachesBothViewsExactly();
    void sendsFramesHexAndKeys();
    void fileArrivesWholeAndRepliesAreTimed();
    void portHeldByAnotherProgramIsRefused();
    void openFailuresNameTheComPort_data();
    void openFailuresNameTheComPort();
    void languageAndSettingsSurviveRestart();
    void idleWithFocusOnOpenDoesNothing();
    void openCloseCyclesWithBytesArriving();

private:
    QString m_linkPort;
    std::unique_ptr<BridgePeer> m_peer;
};

void tst_WindowWin::init()
{
    if (qEnvironmentVariable("LINTARO_TEST_SCRATCH_REGISTRY") != u"1")
        QSKIP("not a scratch registry");
    m_linkPort = qEnvironmentVariable("LINTARO_TEST_LINK_PORT");
    if (m_linkPort.isEmpty())
        QSKIP("no COM port given");
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    m_peer = std::make_unique<BridgePeer>();
    QVERIFY(m_peer->open());
}

void tst_WindowWin::cleanup()
{
    m_peer.reset();
    if (qEnvironmentVariable("LINTARO_TEST_SCRATCH_REGISTRY") == u"1")
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

void tst_WindowWin::floodReachesBothViewsExactly()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openSerial(window, m_linkPort);
    QVERIFY(window.PortOpened);

    const QByteArray flood = floodPattern();
    QElapsedTimer drain;
    drain.start();
    m_peer->send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(window.ReceivedBytes, flood.size(), kWaitMs);
    // For the record, not a target: the runner prints it.
    qInfo("window drained a serial flood at %.0f KiB/s", flood.size() / 1024.0 / (drain.nsecsElapsed() / 1e9));

    // The same bytes through the receive model on views of the window's size.
    ViewPair pair;
    pair.setViewWidth(window.moRecv->width());
    ReceiveViews expected(pair.text, pair.hex);
    expected.receive(flood.constData(), flood.size());
    QCOMPARE(tailMismatch(window.moRecv->toPlainText(), pair.text->toPlainText()), QString());
    QCOMPARE(tailMismatch(window.moRecvHex->toPlainText(), pair.hex->toPlainText()), QString());
}

void tst_WindowWin::sendsFramesHexAndKeys()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openSerial(window, m_linkPort);
    QVERIFY(window.PortOpened);

    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // "42 31 0D" as designed
    QTest::mouseClick(window.btnSend, Qt::LeftButton);    // "A" with CR only
    window.chkSOH->setChecked(true);
    window.chkBCC->setChecked(true);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTest::keyClick(window.moRecv, Qt::Key_Q);
    QTest::keyClick(window.moRecv, Qt::Key_Return);
    QTest::keyClick(window.moRecv, Qt::Key_Return, Qt::ControlModifier);
    const QByteArray sent = QByteArray("\x42\x31\x0D" "A\r") + QByteArray("\x01\x41\x34\x30\x0D", 5) + "q\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(), sent, kWaitMs);
    QCOMPARE(window.edSendHex->text(), QStringLiteral("01 41 34 30 0D "));
    // The keys were sent, not shown.
    QCOMPARE(window.moRecv->toPlainText(), QString());
}

// Send File through the Windows serial device's overlapped writes arrives byte for byte;
// the device's answer to a frame sent after it is timed.
void tst_WindowWin::fileArrivesWholeAndRepliesAreTimed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vector.bin"));
    const QByteArray bytes = randomBytes(512 * 1024, 35);
    QVERIFY(writeFileBytes(path, bytes));

    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openSerial(window, m_linkPort);
    QVERIFY(window.PortOpened);
    QVERIFY(window.startSendFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(!window.fileSender().isActive(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->received().size() >= bytes.size(), kWaitMs);
    QTest::qWait(200);
    const QByteArray got = m_peer->received();
    qsizetype at = 0;
    while (at < qMin(got.size(), bytes.size()) && got[at] == bytes[at])
        ++at;
    QVERIFY2(got == bytes, qPrintable(QStringLiteral("%1 bytes, first difference at %2: got %3, want %4")
                                          .arg(got.size()).arg(at)
                                          .arg(QString::fromLatin1(got.mid(qMax<qsizetype>(0, at - 4), 12).toHex(' ')),
                                               QString::fromLatin1(bytes.mid(qMax<qsizetype>(0, at - 4), 12).toHex(' ')))));
    QCOMPARE(window.SentBytes, bytes.size());

    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received().size(), bytes.size() + 2, kWaitMs);
    m_peer->send("OK\r");
    QTRY_COMPARE_WITH_TIMEOUT(int(window.replyClock().outcome()), int(ReplyClock::Outcome::Replied), kWaitMs);
    QVERIFY(window.replyClock().replyNs() > 0);
}

void tst_WindowWin::portHeldByAnotherProgramIsRefused()
{
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LINTARO_TEST_HOLD_PORT"), m_linkPort);
    holder.setProcessEnvironment(environment);
    holder.start(QCoreApplication::applicationFilePath(), {});
    // Whatever happens, the holder goes with the test.
    const auto stopHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished(kWaitMs);
    });
    QVERIFY(holder.waitForStarted(kWaitMs));
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("held"),
                              qPrintable(QStringLiteral("the holder said \"%1\" and \"%2\"")
                                             .arg(QString::fromLocal8Bit(said),
                                                  QString::fromLocal8Bit(holder.readAllStandardError()))),
                              kWaitMs);

    {
        TfrmModule window(oneTestPort);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        BoxAnswerer answerer;
        openSerial(window, m_linkPort);
        QVERIFY(!window.PortOpened);
        QCOMPARE(answerer.boxes().size(), 1);
        QVERIFY2(answerer.boxes().first().text.contains(QStringLiteral("in use")),
                 qPrintable(answerer.boxes().first().text));
    }

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(kWaitMs));
    QCOMPARE(holder.exitCode(), 0);
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    openSerial(window, m_linkPort);
    QVERIFY(window.PortOpened);
}

void tst_WindowWin::openFailuresNameTheComPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("no port named") << QString() << false << QStringList{"COM1", "list"};
    QTest::newRow("no such port") << "COM77" << false << QStringList{"COM77", "Device Manager", "driver"};
    QTest::newRow("no such port, Simplified Chinese") << "COM77" << true << QStringList{"COM77", "设备管理器"};
}

// The reason names the COM port and a remedy a Windows user can follow, never a device
// path of another system.
void tst_WindowWin::openFailuresNameTheComPort()
{
    QFETCH(QString, port);
    QFETCH(bool, chinese);
    QFETCH(QStringList, said);
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (chinese)
        window.mnuSimplified->trigger();
    BoxAnswerer answerer;
    openSerial(window, port);
    QVERIFY(!window.PortOpened);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kWaitMs);
    const QString text = answerer.boxes().first().text;
    for (const QString &part : said)
        QVERIFY2(text.contains(part), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("/dev")), qPrintable(text));
}

void tst_WindowWin::languageAndSettingsSurviveRestart()
{
    {
        TfrmModule window(oneTestPort);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.cmbBaudrate->setEditText(QStringLiteral("9600,n,8,2"));
        openSerial(window, m_linkPort);
        QVERIFY(window.PortOpened);
        window.mnuSimplified->trigger();
        QCOMPARE(window.btnOpen->text(), QStringLiteral("关闭通讯阜"));
        m_peer->send("after the switch");
        QTRY_COMPARE_WITH_TIMEOUT(window.moRecv->toPlainText(), QStringLiteral("after the switch"), kWaitMs);
        window.mnuTraditional->trigger();
        QCOMPARE(window.btnOpen->text(), QStringLiteral("關閉通訊阜"));
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QVERIFY(!window.PortOpened);
    }
    QCOMPARE(storedString(L"ComPortName"), m_linkPort);
    QCOMPARE(storedString(L"ComBaudRate"), QStringLiteral("9600,n,8,2"));
    QCOMPARE(storedString(L"LanguageFlag"), QStringLiteral("ChineseBIG5"));
    QCOMPARE(storedDword(L"TYPE"), DWORD(0));

    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.btnOpen->text(), QStringLiteral("開啟通訊阜"));
    QCOMPARE(window.cmbPort->currentText(), m_linkPort);
    QCOMPARE(window.cmbBaudrate->currentText(), QStringLiteral("9600,n,8,2"));
}

// With the focus on the big button, as after every Open and Close, nothing runs while
// nothing happens: no timer and no paint comes again and again. A pulse of a focused
// default button would bring one every 31 ms, some 60 in the span; the system's own
// housekeeping may bring one or two.
void tst_WindowWin::idleWithFocusOnOpenDoesNothing()
{
    constexpr int kSettleMs = 1000;
    constexpr int kIdleMs = 2000;
    constexpr int kMostOneOffWakes = 3;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The runner's X server has no window manager to make the window active, as a
    // desktop does for the window the user works in.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(fillSerialPage(window, m_linkPort));
    for (bool open : {true, false}) {
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QCOMPARE(window.PortOpened, open);
        window.btnOpen->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(window.btnOpen->hasFocus());
        QTest::qWait(kSettleMs);
        WakeCounter wakes;
        QTest::qWait(kIdleMs);
        QStringList seen;
        for (auto it = wakes.counts.cbegin(); it != wakes.counts.cend(); ++it)
            seen << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
        qInfo("%s: %s (style %s, window %s)", open ? "open" : "closed", qPrintable(seen.join(u", ")),
              qPrintable(qApp->style()->name()), window.isActiveWindow() ? "active" : "not active");
        QVERIFY2(wakes.total() <= kMostOneOffWakes, qPrintable(seen.join(u", ")));
    }
}

// The big button pressed hundreds of times while the device sends a line every few
// milliseconds, the mode string changed now and then: every close meets a read just
// ended or under way. The program faulted in the system's thread pool within a few
// cycles, where a notifier's wait outlived the notifier.
void tst_WindowWin::openCloseCyclesWithBytesArriving()
{
    constexpr int kCycles = 200;
    constexpr int kSendIntervalMs = 3;
    const QString modes[] = {QStringLiteral("115200,n,8,1"), QStringLiteral("9600,n,8,1"),
                             QStringLiteral("57600,n,8,2")};
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(fillSerialPage(window, m_linkPort));
    QTimer device;
    connect(&device, &QTimer::timeout, this, [this] { m_peer->send("a line of the device\r\n"); });
    device.start(kSendIntervalMs);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle % 5 == 0)
            window.cmbBaudrate->setEditText(modes[(cycle / 5) % std::size(modes)]);
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QVERIFY2(window.PortOpened, qPrintable(QString::number(cycle)));
        const qint64 before = window.ReceivedBytes;
        if (cycle % 2 == 0)
            QVERIFY(QTest::qWaitFor([&] { return window.ReceivedBytes > before; }, kWaitMs));
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QVERIFY(!window.PortOpened);
        QCoreApplication::processEvents();
    }
    device.stop();
}

int main(int argc, char **argv)
{
    if (const QString port = qEnvironmentVariable("LINTARO_TEST_HOLD_PORT"); !port.isEmpty()) {
        QCoreApplication app(argc, argv);
        return holdPort(port);
    }
    QApplication app(argc, argv);
    tst_WindowWin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_win.moc"
