// The Open/Close button, sends and receives on the real window against real peers.
#include "peers.h"
#include "window_fixture.h"

#include "Colours.h"
#include "ReceiveViews.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

namespace {

QColor baseOf(QWidget *widget)
{
    return widget->palette().color(QPalette::Base);
}

QJsonObject storedSettings(const QString &configHome)
{
    QFile file(configHome + QStringLiteral("/Quandel/Lintaro.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class tst_LinkControl : public QObject {
    Q_OBJECT

private slots:
    void looks();
    void failedOpenKeepsLook();
    void pressDuringOpenIsIgnored();
    void portTexts_data();
    void portTexts();
    void busySerialPort();
    void typedKeysReachPeer();
    void keysInTextView_data();
    void keysInTextView();
    void sendButtons();
    void frameLimitFromWindow();
    void receivedBytesReachViews();
    void countersRestartViewsKeepText();
    void hexViewDoubleClick();
    void storedSettingsShown();
    void languageSwitchKeepsLink();
    void settingsSurviveRestart();
    void hiddenPageValuesComeFromFields();
    void peerGoneLinkStillCloses();
};

void tst_LinkControl::looks()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    QVERIFY(device.isValid());

    // Start-up look.
    QVERIFY(window.gbData->isEnabled());
    QCOMPARE(baseOf(window.edSend), windowColour());

    shown.openSerial(device.devicePath());
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(window.PortOpened);
    QVERIFY(window.gbData->isEnabled());
    QVERIFY(!window.pcPort->isEnabled());
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Close Communication Port"));
    // One read at the open; then nothing ticks on an idle link.
    QTRY_VERIFY(!window.tmrPort->isActive());
    for (QWidget *widget : std::initializer_list<QWidget *>{window.moRecv, window.edSend, window.edSendHex})
        QCOMPARE(baseOf(widget), windowColour());
    for (QWidget *widget : std::initializer_list<QWidget *>{window.cmbPort, window.cmbBaudrate,
                                                            window.edIP, window.edPort})
        QCOMPARE(baseOf(widget), kSkyBlue);
    QCOMPARE(baseOf(window.moRecvHex), kSkyBlue);
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);
    QVERIFY(!QGuiApplication::overrideCursor());

    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);
    QVERIFY(!window.PortOpened);
    QVERIFY(!window.gbData->isEnabled());
    QVERIFY(window.pcPort->isEnabled());
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Open Communication Port"));
    QVERIFY(!window.tmrPort->isActive());
    for (QWidget *widget : std::initializer_list<QWidget *>{window.moRecv, window.edSend, window.edSendHex})
        QCOMPARE(baseOf(widget), kSkyBlue);
    for (QWidget *widget : std::initializer_list<QWidget *>{window.cmbPort, window.cmbBaudrate,
                                                            window.edIP, window.edPort})
        QCOMPARE(baseOf(widget), windowColour());

    // Reopen: the link works again.
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(device.send("x"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("x"));
}

void tst_LinkControl::failedOpenKeepsLook()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));
    {
        BoxAnswerer answerer;
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes()[0].caption, QStringLiteral("Error message"));
        QVERIFY(!answerer.boxes()[0].hasIcon);
    }
    QVERIFY(window.gbData->isEnabled()); // still the start-up look
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!window.tmrPort->isActive());
    QVERIFY(!QFile::exists(shown.settings.path() + QStringLiteral("/Quandel/Lintaro.json")));

    // After a close the closed look stays through a failed open.
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));
    BoxAnswerer answerer;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY(!window.gbData->isEnabled());
}

void tst_LinkControl::pressDuringOpenIsIgnored()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    window.cmbPort->setEditText(device.devicePath());
    BoxAnswerer answerer;
    // The queued press is delivered while the first open lets events through.
    QMetaObject::invokeMethod(window.btnOpen, &QPushButton::click, Qt::QueuedConnection);
    window.btnOpen->click();
    QCoreApplication::processEvents();
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(window.PortOpened);
}

void tst_LinkControl::portTexts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText"); // %1 is the server's port, %W that plus 65536
    QTest::addColumn<bool>("opens");
    QTest::newRow("plain") << "127.0.0.1" << "%1" << true;
    QTest::newRow("leading blanks") << "127.0.0.1" << "  %1" << true;
    QTest::newRow("trailing letters") << "127.0.0.1" << "%1abc" << true;
    QTest::newRow("empty") << "127.0.0.1" << "" << false;
    QTest::newRow("zero") << "127.0.0.1" << "0" << false;
    QTest::newRow("above 65535") << "127.0.0.1" << "65536" << false;
    QTest::newRow("wraps to the port") << "127.0.0.1" << "%W" << false;
    QTest::newRow("negative") << "127.0.0.1" << "-1" << false;
    QTest::newRow("host name") << "localhost" << "%1" << false;
    QTest::newRow("not an address") << "127.0.0.1.5" << "%1" << false;
    // Linux would carry a connect to 0.0.0.0 to the local machine, where the server listens.
    QTest::newRow("no host") << "0.0.0.0" << "%1" << false;
}

void tst_LinkControl::portTexts()
{
    QFETCH(QString, address);
    QFETCH(QString, portText);
    QFETCH(bool, opens);

    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    QVERIFY(server.isListening());
    constexpr int kPortRange = 65536;
    window.pcPort->setCurrentWidget(window.tsNet);
    window.edIP->setText(address);
    window.edPort->setText(portText.replace(QStringLiteral("%1"), server.portText())
                               .replace(QStringLiteral("%W"),
                                        QString::number(server.port() + kPortRange)));
    BoxAnswerer answerer;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(window.PortOpened, opens);
    QCOMPARE(answerer.boxes().size(), opens ? 0 : 1);
    QCOMPARE(window.LinkType, LinkKind::NET);
    QCOMPARE(server.waitForClient(opens ? peers::kPeerTimeoutMs : 0), opens);
}

void tst_LinkControl::busySerialPort()
{
    PtyPeer device;
    ShownWindow first;
    first.openSerial(device.devicePath());
    QVERIFY(first.window.PortOpened);

    ShownWindow second;
    BoxAnswerer answerer;
    second.openSerial(device.devicePath());
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY(!second.window.PortOpened);

    // The first instance is undisturbed.
    QVERIFY(device.send("still here"));
    QTRY_COMPARE(first.window.moRecv->toPlainText(), QStringLiteral("still here"));
}

void tst_LinkControl::typedKeysReachPeer()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(window.PortOpened);
    QVERIFY(server.waitForClient());
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);

    QTest::keyClicks(window.moRecv, QStringLiteral("a1"));
    QTest::keyClick(window.moRecv, Qt::Key_Return);
    QTest::keyClick(window.moRecv, Qt::Key_Tab);
    QKeyEvent nonAscii(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("é"));
    QApplication::sendEvent(window.moRecv, &nonAscii);
    QTRY_COMPARE(server.received(), QByteArray("a1\r\t\xC3\xA9"));
    QCOMPARE(window.moRecv->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), window.moRecv);
}

void tst_LinkControl::keysInTextView_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << QByteArray("\t");
    // Shift+Tab arrives as a back-tab with Shift held.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QByteArray("\t");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << QByteArray("\r");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QByteArray("\r");
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << QByteArray("\r");
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << QByteArray("\n");
    QTest::newRow("Ctrl+keypad Enter")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << QByteArray("\n");
    QTest::newRow("letter") << int(Qt::Key_Q) << int(Qt::NoModifier) << QByteArray("q");
}

void tst_LinkControl::keysInTextView()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, sent);

    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);
    QSignalSpy presses(window.btnOpen, &QPushButton::clicked);

    QTest::keyClick(window.moRecv, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(device.received(), sent);
    // The key stayed in the view: no focus move, no press of Open, nothing inserted.
    QCOMPARE(QApplication::focusWidget(), window.moRecv);
    QCOMPARE(presses.count(), 0);
    QVERIFY(window.PortOpened);
    QCOMPARE(window.moRecv->toPlainText(), QString());
}

void tst_LinkControl::sendButtons()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);

    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // "42 31 0D" as designed
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D"));

    QTest::mouseClick(window.btnSend, Qt::LeftButton); // "A" with EOF only
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D" "A\r"));
    QCOMPARE(window.edSendHex->text(), QStringLiteral("41 0D "));

    window.chkSOH->setChecked(true);
    window.chkBCC->setChecked(true);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // the echo sends the same frame
    const QByteArray frame("\x01\x41\x34\x30\x0D", 5);
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D" "A\r") + frame + frame);
    QCOMPARE(window.edSendHex->text(), QStringLiteral("01 41 34 30 0D "));
}

void tst_LinkControl::frameLimitFromWindow()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(server.waitForClient());
    window.chkSOH->setChecked(true);
    window.chkBCC->setChecked(true);

    // The edit takes no more than fits a frame beside SOH, BCC and EOF.
    window.edSend->setText(QString(2000, QLatin1Char('x')));
    QCOMPARE(window.edSend->text().size(), 1020);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTRY_COMPARE(server.received().size(), 1024);
    QCOMPARE(window.edSendHex->text().size(), 3072);

    // One two-byte character more than fits: nothing is sent, the echo stays.
    window.edSend->setText(QString(1019, QLatin1Char('x')) + QStringLiteral("é"));
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // resends the 1024-byte frame
    QTRY_COMPARE(server.received().size(), 2048);
    QCOMPARE(server.received().left(1024), server.received().mid(1024));
}

void tst_LinkControl::receivedBytesReachViews()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(server.waitForClient());
    QVERIFY(server.send(QByteArray("AB\r\nC\x00" "D", 7)));
    QTRY_COMPARE(window.moRecvHex->toPlainText(), QStringLiteral("41 42 \n0A 43 00 44 "));
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("AB\n\u240AC\u2400D"));

    // 1500 bytes arrive whole, in order, over several polls.
    QByteArray burst;
    for (int i = 0; i < 1500; ++i)
        burst.append(char('a' + i % 26));
    QVERIFY(server.send(burst));
    QTRY_COMPARE(window.moRecvHex->toPlainText().count(QLatin1Char(' ')), 6 + 1500);
}

void tst_LinkControl::countersRestartViewsKeepText()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    ReceiveViews &views = window.views();
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    const QByteArray partial(50, 'a');
    QVERIFY(device.send(partial));
    QTRY_COMPARE(window.moRecv->toPlainText(), QString::fromLatin1(partial));
    QCOMPARE(views.RecvColumn(), 50);
    QCOMPARE(views.RecvHexColumn(), 150);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);

    // A failed open starts the counters again too, and leaves the views as they were.
    const QString text = window.moRecv->toPlainText();
    const QString hex = window.moRecvHex->toPlainText();
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));
    {
        BoxAnswerer answerer;
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QCOMPARE(answerer.boxes().size(), 1);
    }
    QCOMPARE(views.RecvColumn(), 0);
    QCOMPARE(views.RecvHexColumn(), 0);
    QCOMPARE(views.RecvLineCount(), 0);
    QCOMPARE(views.RecvHexLineCount(), 0);
    QCOMPARE(window.moRecv->toPlainText(), text);
    QCOMPARE(window.moRecvHex->toPlainText(), hex);

    // After the reopen the partial line goes on, and the first forced breaks come after
    // 81 new bytes (text) and 54 new bytes (hex), not counting the 50 already there.
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QVERIFY(device.send(QByteArray(81, 'b') + 'c'));
    const QString expectedText = QString(50, u'a') + QString(81, u'b') + u'\n' + u'c';
    QTRY_COMPARE(window.moRecv->toPlainText(), expectedText);
    QCOMPARE(window.moRecvHex->toPlainText(),
             QStringLiteral("61 ").repeated(50) + QStringLiteral("62 ").repeated(54) + u'\n'
                 + QStringLiteral("62 ").repeated(27) + QStringLiteral("63 "));
    QCOMPARE(views.RecvLineCount(), 1);
    QCOMPARE(views.RecvHexLineCount(), 1);
}

void tst_LinkControl::hexViewDoubleClick()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(server.waitForClient());
    QVERIFY(server.send("AB\rC"));
    QTRY_COMPARE(window.moRecvHex->toPlainText(), QStringLiteral("41 42 \n43 "));

    QTest::mouseDClick(window.moRecvHex->viewport(), Qt::LeftButton);
    QTRY_COMPARE(window.moRecvHex->toPlainText(), QString());
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("AB\nC"));
    QCOMPARE(window.views().RecvHexLineCount(), 0);
    QCOMPARE(window.views().RecvLineCount(), 1);
    QVERIFY(window.PortOpened);

    // What comes next fills the emptied view, and the text view goes on as before.
    QVERIFY(server.send("D"));
    QTRY_COMPARE(window.moRecvHex->toPlainText(), QStringLiteral("44 "));
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("AB\nCD"));
}

void tst_LinkControl::storedSettingsShown()
{
    IsolatedSettings settings;
    QDir().mkpath(settings.path() + QStringLiteral("/Quandel"));
    {
        QFile file(settings.path() + QStringLiteral("/Quandel/Lintaro.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"TYPE": 7, "ComPortName": "COM9"})");
    }
    // The system lists COM1 alone.
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pcPort->currentWidget(), window.tsNet);
    QCOMPARE(window.LinkType, LinkKind::NET);
    QCOMPARE(window.cmbPort->count(), 1);
    QCOMPARE(window.cmbPort->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("COM9"));

    // The next open stores the kind of the page it opened.
    TcpPeer server;
    openTcp(window, server.port());
    QVERIFY(window.PortOpened);
    QCOMPARE(storedSettings(settings.path()).value("TYPE").toInt(-1), 1);
    QCOMPARE(storedSettings(settings.path()).value("ComPortName").toString(), QStringLiteral("COM9"));
}

void tst_LinkControl::languageSwitchKeepsLink()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(server.waitForClient());
    QVERIFY(server.send("before"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("before"));

    window.mnuSimplified->trigger();
    QCOMPARE(window.btnOpen->text(), QStringLiteral("关闭通讯阜"));
    QVERIFY(window.PortOpened);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(!window.pcPort->isEnabled());
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("before"));
    QVERIFY(server.send("after"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("beforeafter"));
    QTest::keyClick(window.moRecv, Qt::Key_Z);
    QTRY_COMPARE(server.received(), QByteArray("z"));

    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QCOMPARE(window.btnOpen->text(), QStringLiteral("开启通讯阜"));
}

void tst_LinkControl::settingsSurviveRestart()
{
    IsolatedSettings settings;
    TcpPeer server;
    {
        TfrmModule window(oneTestPort);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        openTcp(window, server.port());
        QVERIFY(window.PortOpened);
    }
    TfrmModule window(oneTestPort);
    QCOMPARE(window.pcPort->currentWidget(), window.tsNet);
    QCOMPARE(window.LinkType, LinkKind::NET);
    QCOMPARE(window.edIP->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(window.edPort->text(), server.portText());
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window.cmbBaudrate->currentText(), QStringLiteral("115200,n,8,1"));
}

void tst_LinkControl::hiddenPageValuesComeFromFields()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    window.pcPort->setCurrentWidget(window.tsNet);
    window.edIP->setText(QStringLiteral("10.9.8.7")); // typed, never opened
    window.cmbBaudrate->setEditText(QStringLiteral("9600,e,7,2"));
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    const QJsonObject stored = storedSettings(shown.settings.path());
    QCOMPARE(stored.value("TYPE").toInt(-1), 0);
    QCOMPARE(stored.value("ComPortName").toString(), device.devicePath());
    QCOMPARE(stored.value("ComBaudRate").toString(), QStringLiteral("9600,e,7,2"));
    QCOMPARE(stored.value("NetIP").toString(), QStringLiteral("192.168.1.101"));
    QCOMPARE(stored.value("NetPort").toString(), QStringLiteral("5003"));
}

void tst_LinkControl::peerGoneLinkStillCloses()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    {
        TcpPeer server;
        shown.openTcp(server.port());
        QVERIFY(server.waitForClient());
        QVERIFY(server.send("last"));
        QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("last"));
        server.resetClient();
    }
    QTest::keyClick(window.moRecv, Qt::Key_Q); // a write to a gone peer does nothing
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QVERIFY(window.PortOpened);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);

    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    device.unplug();
    QTest::keyClick(window.moRecv, Qt::Key_Q);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("last"));
}

QTEST_MAIN(tst_LinkControl)
#include "tst_linkcontrol.moc"
