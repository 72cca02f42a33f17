// The Open/Close button, sends and receives on the real window against real peers.
#include "link_params.h"
#include "linked_window.h"
#include "receive_fixtures.h"

#include "Colours.h"
#include "OpenFailureText.h"
#include "PortBox.h"
#include "ReceiveViews.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Reads the Base role of the widget's palette, the colour an edit or view fills its background
// with; the tests compare it with windowColour() and kSkyBlue to tell the open look from the
// closed one.
QColor baseOf(QWidget *widget)
{
    return widget->palette().color(QPalette::Base);
}

// Counts the paint events a widget receives.
// Notes when a window is asked to close, and whether an event loop nested in the test's
// (a wait) still ran on after the request was handled.
class CloseWatcher : public QObject {
public:
    // Installs itself as an event filter on the given window as soon as it is built, so only Close
    // events sent after construction are noted.
    explicit CloseWatcher(QObject *window) { window->installEventFilter(this); }
    // Set on the first Close event only; any later Close events leave all three flags alone.
    bool seen = false;
    // Set once the queued check posted at the first Close event has actually run.
    bool looked = false;
    // True when that queued check ran inside a nested event loop, that is with the thread's loop
    // level above 0.
    bool waitRanOn = false;

protected:
    // Acts only on the first Close event; the queued call it posts cannot run until some loop
    // processes events again, so waitRanOn shows whether a nested wait was still going after the
    // close had been handled.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close && !seen) {
            seen = true;
            // Posted while the request is handled, this runs at the next pass of whichever
            // loop runs next.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    looked = true;
                    waitRanOn = QThread::currentThread()->loopLevel() > 0;
                },
                Qt::QueuedConnection);
        }
        // Returns false so the Close event still reaches the window and closes it as usual.
        return false;
    }
};

// Triggers the menu action of the given language; indexing the array by int(language) needs the
// Language values to be 0, 1 and 2 in the order English, Simplified, Traditional.
void chooseLanguage(TfrmModule &window, Language language)
{
    QAction *item[] = {window.mnuEnglish, window.mnuSimplified, window.mnuTraditional};
    item[int(language)]->trigger();
}

// A device path the tests take to be absent, so an open of it fails with the missing-device
// reason.
const QString kMissingPort = QStringLiteral("/dev/lintaro-no-such-port");

} // namespace

// Registering OpenResult and Language lets them serve as QTest::addColumn table columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(OpenResult)
Q_DECLARE_METATYPE(Language)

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
    void openFailureSaysWhy_data();
    void openFailureSaysWhy();
    void failureTextsWithoutALocalCase_data();
    void failureTextsWithoutALocalCase();
    void unansweredConnectKeepsWindowDrawn();
    void closeDuringConnectWait_data();
    void closeDuringConnectWait();
    void vanishedDeviceComesBack();
    void portListFollowsSystem();
};

// Walks one open, close and reopen on a pseudo-terminal and checks the enabled state, button text,
// Tag property, polling timer, focus and Base colours at each stage.
void tst_LinkControl::looks()
{
    SerialLinkedWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;
    QVERIFY(device.isValid());

    // Start-up look.
    QVERIFY(window.gbData->isEnabled() && window.gbSend->isEnabled());
    QCOMPARE(baseOf(window.edSend), windowColour());

    // After the open, Tag reads 1 and the port pages are disabled, so the link settings cannot be
    // changed under an open port.
    QVERIFY(shown.open());
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(window.gbData->isEnabled());
    QVERIFY(!window.pcPort->isEnabled());
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Close Communication Port"));
    // One read at the open; then nothing ticks on an idle link.
    QTRY_VERIFY(!window.tmrPort->isActive());
    // Open look: the receive and send fields take the window colour and the link settings turn sky
    // blue; the closed look further down swaps the two sets.
    for (QWidget *widget : std::initializer_list<QWidget *>{window.moRecv, window.edSend, window.edSendHex})
        QCOMPARE(baseOf(widget), windowColour());
    for (QWidget *widget : std::initializer_list<QWidget *>{window.cmbPort, window.cmbBaudrate,
                                                            window.edIP, window.edPort})
        QCOMPARE(baseOf(widget), kSkyBlue);
    // The hex view stays sky blue while the link is open.
    QCOMPARE(baseOf(window.moRecvHex), kSkyBlue);
    // Focus lands on the text view after the open, which is where typed keys are sent from.
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);
    // The busy cursor shown during the open has been removed again.
    QVERIFY(!QGuiApplication::overrideCursor());

    // Pressing the button while Tag is 1 closes the link and sets Tag back to 0.
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);
    QVERIFY(!window.PortOpened);
    // The send controls take no input; the views stay readable.
    QVERIFY(!window.gbSend->isEnabled());
    QVERIFY(window.moRecv->isEnabled() && window.moRecvHex->isEnabled());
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
    // A byte from the peer reaching the text view shows that the second open reads again.
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("x"));
}

// A failed open leaves the window as it was: one error box captioned Error message with no icon,
// Tag 0, no busy cursor, no polling and no settings file written.
void tst_LinkControl::failedOpenKeepsLook()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));
    {
        // Scoped so this answerer stops catching boxes before the second half of the test makes
        // its own.
        BoxAnswerer answerer;
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes()[0].caption, QStringLiteral("Error message"));
        QVERIFY(!answerer.boxes()[0].hasIcon);
    }
    QVERIFY(window.gbSend->isEnabled()); // still the start-up look
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!window.tmrPort->isActive());
    QVERIFY(!QFile::exists(shown.settings.filePath()));

    // After a close the closed look stays through a failed open.
    PtyPeer device;
    // Opens and then closes, so the window is in the closed look, with gbSend disabled, when the
    // failed open runs.
    shown.openSerial(device.devicePath());
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));
    BoxAnswerer answerer;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(answerer.boxes().size(), 1);
    // The failed open did not bring back the start-up look, in which gbSend is enabled.
    QVERIFY(!window.gbSend->isEnabled());
}

// Two presses of Open arrive back to back; only the first may act, so there is no second open
// attempt on the now busy port and no error box.
void tst_LinkControl::pressDuringOpenIsIgnored()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    window.cmbPort->setEditText(device.devicePath());
    BoxAnswerer answerer;
    // The queued press is delivered while the first open lets events through.
    QMetaObject::invokeMethod(window.btnOpen, &QPushButton::click, Qt::QueuedConnection);
    // The direct click starts the open; the processEvents call afterwards delivers anything still
    // queued, so the checks cover the queued press whichever point it arrived at.
    window.btnOpen->click();
    QCoreApplication::processEvents();
    // No box means the second press never tried to open the device that the first press already
    // holds.
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 1);
    QVERIFY(window.PortOpened);
}

// Each row pairs the NET page's address and port text with whether the open should succeed; %1 and
// %W are filled in by portTexts once the server's port is known.
void tst_LinkControl::portTexts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText"); // %1 is the server's port, %W that plus 65536
    QTest::addColumn<bool>("opens");
    QTest::newRow("plain") << "127.0.0.1" << "%1" << true;
    QTest::newRow("leading blanks") << "127.0.0.1" << "  %1" << true;
    // Trailing letters after the number are dropped rather than refused, as the opens column of
    // this row says.
    QTest::newRow("trailing letters") << "127.0.0.1" << "%1abc" << true;
    QTest::newRow("empty") << "127.0.0.1" << "" << false;
    QTest::newRow("zero") << "127.0.0.1" << "0" << false;
    QTest::newRow("above 65535") << "127.0.0.1" << "65536" << false;
    // The port plus 65536 must be refused rather than wrapped to the same 16-bit port; for a
    // server on port 5003 the text would be 70539.
    QTest::newRow("wraps to the port") << "127.0.0.1" << "%W" << false;
    QTest::newRow("negative") << "127.0.0.1" << "-1" << false;
    // Host names are not looked up, so localhost fails even though it names the local machine.
    QTest::newRow("host name") << "localhost" << "%1" << false;
    QTest::newRow("not an address") << "127.0.0.1.5" << "%1" << false;
    // Linux would carry a connect to 0.0.0.0 to the local machine, where the server listens.
    QTest::newRow("no host") << "0.0.0.0" << "%1" << false;
}

// Opens the NET page against a listening server and checks the opened state, the number of error
// boxes, that LinkType is NET whether or not the open worked, and whether the server got a client.
void tst_LinkControl::portTexts()
{
    QFETCH(QString, address);
    QFETCH(QString, portText);
    QFETCH(bool, opens);

    ShownWindow shown;
    TfrmModule &window = shown.window;
    TcpPeer server;
    QVERIFY(server.isListening());
    // Added for %W, so the typed number is exactly one 16-bit wrap above the real port.
    constexpr int kPortRange = 65536;
    window.pcPort->setCurrentWidget(window.tsNet);
    window.edIP->setText(address);
    // replace changes the fetched copy in place; %1 is filled in first, then %W.
    window.edPort->setText(portText.replace(QStringLiteral("%1"), server.portText())
                               .replace(QStringLiteral("%W"),
                                        QString::number(server.port() + kPortRange)));
    BoxAnswerer answerer;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(window.PortOpened, opens);
    QCOMPARE(answerer.boxes().size(), opens ? 0 : 1);
    QCOMPARE(window.LinkType, LinkKind::NET);
    // For rows that must fail the wait is zero, which only checks that no connection has already
    // arrived.
    QCOMPARE(server.waitForClient(opens ? peers::kPeerTimeoutMs : 0), opens);
}

// A second window opening a pseudo-terminal that the first already holds gets one error box and
// stays closed, while the first window keeps receiving.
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

// Keys typed into the text view are sent to the TCP peer instead of being inserted, and Tab does
// not move the focus away.
void tst_LinkControl::typedKeysReachPeer()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);

    QTest::keyClicks(window.moRecv, QStringLiteral("a1"));
    QTest::keyClick(window.moRecv, Qt::Key_Return);
    QTest::keyClick(window.moRecv, Qt::Key_Tab);
    // A key event with no key code and only the text é, as an input method may deliver it; it must
    // go out as the two UTF-8 bytes of é.
    QKeyEvent nonAscii(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("é"));
    QApplication::sendEvent(window.moRecv, &nonAscii);
    // Return goes out as CR and Tab as a tab byte, in the order they were typed.
    QTRY_COMPARE(server.received(), QByteArray("a1\r\t\xC3\xA9"));
    // Nothing typed shows in the view; it displays only bytes received from the peer.
    QCOMPARE(window.moRecv->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), window.moRecv);
}

// Maps each key and modifier set to the bytes the text view sends: every Enter form sends CR
// unless Control is held, which sends LF, and both Tab forms send a tab.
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

// Presses one key in the text view of an open serial link and checks that the peer gets exactly
// the row's bytes and that the key had no other effect.
void tst_LinkControl::keysInTextView()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, sent);

    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;
    QTRY_COMPARE(QApplication::focusWidget(), window.moRecv);
    // Counts clicks of Open, so a Return that reached the button would show up as a press.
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
    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;

    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // "42 31 0D" as designed
    // device.received() accumulates, so each later check also includes the bytes sent before it.
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D"));

    QTest::mouseClick(window.btnSend, Qt::LeftButton); // "A" with EOF only
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D" "A\r"));
    // The frame just sent is echoed into edSendHex as two hex digits and a space per byte.
    QCOMPARE(window.edSendHex->text(), QStringLiteral("41 0D "));

    // With SOH and BCC also on, the one-character text is framed by four extra bytes, five bytes
    // in all, as the frame below holds.
    window.chkSOH->setChecked(true);
    window.chkBCC->setChecked(true);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    // Sending the echo right away repeats the same five bytes, which is why frame appears twice in
    // what the device received.
    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // the echo sends the same frame
    const QByteArray frame("\x01\x41\x34\x30\x0D", 5);
    QTRY_COMPARE(device.received(), QByteArray("\x42\x31\x0D" "A\r") + frame + frame);
    QCOMPARE(window.edSendHex->text(), QStringLiteral("01 41 34 30 0D "));
}

// With SOH and BCC on, edSend is capped at 1020 characters so the frame with its four framing
// bytes comes to 1024, and its hex echo at three characters a byte to 3072.
void tst_LinkControl::frameLimitFromWindow()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;
    window.chkSOH->setChecked(true);
    window.chkBCC->setChecked(true);

    // The edit takes no more than fits a frame beside SOH, BCC and EOF.
    window.edSend->setText(QString(2000, QLatin1Char('x')));
    // The edit itself cuts the 2000 characters down to 1020.
    QCOMPARE(window.edSend->text().size(), 1020);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QTRY_COMPARE(server.received().size(), 1024);
    QCOMPARE(window.edSendHex->text().size(), 3072);

    // One two-byte character more than fits: nothing is sent, the echo stays.
    window.edSend->setText(QString(1019, QLatin1Char('x')) + QStringLiteral("é"));
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    // edSendHex still holds the echo of the previous frame, so this click sends those same 1024
    // bytes again.
    QTest::mouseClick(window.btnSendHex, Qt::LeftButton); // resends the 1024-byte frame
    QTRY_COMPARE(server.received().size(), 2048);
    // The two halves of what the server received are the same frame.
    QCOMPARE(server.received().left(1024), server.received().mid(1024));
}

// Shows how received bytes are drawn: CR ends a line in both views and has no hex entry, LF shows
// as 0A in hex and as the symbol U+240A in text, and NUL as 00 and U+2400.
void tst_LinkControl::receivedBytesReachViews()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;
    QVERIFY(server.send(QByteArray("AB\r\nC\x00" "D", 7)));
    QTRY_COMPARE(window.moRecvHex->toPlainText(), QStringLiteral("41 42 \n0A 43 00 44 "));
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("AB\n\u240AC\u2400D"));

    // 1500 bytes arrive whole, in order, over several polls.
    QByteArray burst;
    for (int i = 0; i < 1500; ++i)
        burst.append(char('a' + i % 26));
    QVERIFY(server.send(burst));
    // Every byte adds one two-digit entry and a space to the hex view, so the 6 spaces from the
    // first send plus 1500 show that every byte arrived; line breaks add no spaces.
    QTRY_COMPARE(window.moRecvHex->toPlainText().count(QLatin1Char(' ')), 6 + 1500);
}

// The column and line counters of the receive views restart at every open, even a failed one,
// while the text already in the views stays.
void tst_LinkControl::countersRestartViewsKeepText()
{
    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    ReceiveViews &views = window.views();
    PtyPeer &device = shown.device;
    const QByteArray partial(50, 'a');
    QVERIFY(device.send(partial));
    QTRY_COMPARE(window.moRecv->toPlainText(), QString::fromLatin1(partial));
    // 50 bytes put the text column at 50 and the hex column at 150, three characters per byte.
    QCOMPARE(views.RecvColumn(), 50);
    QCOMPARE(views.RecvHexColumn(), 150);
    // Closes the link, so the next press of the button is an open attempt, which here fails.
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
    // 81 b bytes fill the 81 new text columns, so the break comes before the c; in hex, 54 b bytes
    // fill the new columns, and the other 27 b and the c go on the next line.
    QVERIFY(device.send(QByteArray(81, 'b') + 'c'));
    const QString expectedText = QString(50, u'a') + QString(81, u'b') + u'\n' + u'c';
    QTRY_COMPARE(window.moRecv->toPlainText(), expectedText);
    QCOMPARE(window.moRecvHex->toPlainText(),
             QStringLiteral("61 ").repeated(50) + QStringLiteral("62 ").repeated(54) + u'\n'
                 + QStringLiteral("62 ").repeated(27) + QStringLiteral("63 "));
    // One forced break in each view since the counters were reset.
    QCOMPARE(views.RecvLineCount(), 1);
    QCOMPARE(views.RecvHexLineCount(), 1);
}

// A double-click clears the hex view and its line counter only; the text view, its counter and the
// link are left untouched.
void tst_LinkControl::hexViewDoubleClick()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;
    QVERIFY(server.send("AB\rC"));
    // In the hex view the CR ends a line, giving a line count that the double-click must clear.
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

// Starts the window from stored settings with TYPE 7 and a port name that is not among the
// system's ports; TYPE 7 shows the NET page, and the stored name is kept as edit text beside a
// list holding COM1 alone.
void tst_LinkControl::storedSettingsShown()
{
    IsolatedSettings settings;
    QVERIFY(settings.store(R"({"TYPE": 7, "ComPortName": "COM9"})"));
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
    // Opening on the NET page writes TYPE 1 and leaves the stored port name as it was.
    openTcp(window, server.port());
    QVERIFY(window.PortOpened);
    QCOMPARE(settings.stored().value("TYPE").toInt(-1), 1);
    QCOMPARE(settings.stored().value("ComPortName").toString(), QStringLiteral("COM9"));
}

// Switching language while a TCP link is open retranslates the button but keeps the link, its open
// look, the received text and the sending of typed keys.
void tst_LinkControl::languageSwitchKeepsLink()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;
    QVERIFY(server.send("before"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("before"));

    window.mnuSimplified->trigger();
    // The button text follows the new language and still names the close action.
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

// A successful open stores the NET page's values; a second window built on the same isolated
// settings, and never shown, starts on the NET page with that address and port and with the COM
// defaults.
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
    SerialLinkedWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;
    window.pcPort->setCurrentWidget(window.tsNet);
    window.edIP->setText(QStringLiteral("10.9.8.7")); // typed, never opened
    window.cmbBaudrate->setEditText(QStringLiteral("9600,e,7,2"));
    QVERIFY(shown.open());
    const QJsonObject stored = shown.settings.stored();
    QCOMPARE(stored.value("TYPE").toInt(-1), 0);
    QCOMPARE(stored.value("ComPortName").toString(), device.devicePath());
    QCOMPARE(stored.value("ComBaudRate").toString(), QStringLiteral("9600,e,7,2"));
    QCOMPARE(stored.value("NetIP").toString(), QStringLiteral("192.168.1.101"));
    QCOMPARE(stored.value("NetPort").toString(), QStringLiteral("5003"));
}

// When the peer goes away the link stays open with a Link lost button text, writes do nothing, and
// the button still closes it; checked for a TCP reset and then for an unplugged serial device.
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
        // The reset, and the server going out of scope, drop the connection while the window still
        // counts the link as open.
        server.resetClient();
    }
    // The button says the link is lost, in the current language, and keeps the open look.
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Link lost - Close Communication Port"));
    // A language switch retranslates the Link lost text too, not only the plain button texts.
    chooseLanguage(window, Language::ChineseBIG5);
    QCOMPARE(window.btnOpen->text(), QStringLiteral("連線中斷 - 關閉通訊阜"));
    chooseLanguage(window, Language::English);
    QCOMPARE(baseOf(window.moRecv), windowColour());
    QVERIFY(!window.pcPort->isEnabled());
    QTest::keyClick(window.moRecv, Qt::Key_Q); // a write to a gone peer does nothing
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    // Neither the key nor the send button closed the link.
    QVERIFY(window.PortOpened);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Open Communication Port"));

    PtyPeer device;
    // The same window opens a serial link next; opening does not clear the text received over TCP,
    // which the last check relies on.
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Close Communication Port"));
    device.unplug();
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Link lost - Close Communication Port"));
    QTest::keyClick(window.moRecv, Qt::Key_Q);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Open Communication Port"));
    // Text received before the lost TCP link is still in the view after the serial open and close.
    QCOMPARE(window.moRecv->toPlainText(), QStringLiteral("last"));
}

void tst_LinkControl::openFailureSaysWhy_data()
{
    // The port text may hold {pts} (a pseudo-terminal), {dir} (a folder), {file} (a plain
    // file) or {port} (a loopback port nothing listens on); the reason may also hold
    // {holder} and {pid} (who holds the pseudo-terminal).
    QTest::addColumn<QString>("holder"); // "", "sleep" (a program with a plain open) or "link"
    QTest::addColumn<QString>("port");   // the COM page's port, or the NET page's address
    QTest::addColumn<QString>("mode");   // the COM page's mode, or the NET page's port
    QTest::addColumn<bool>("net");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("reason");

    const QString mode = QStringLiteral("115200,n,8,1");
    // com adds a COM-page row; mode falls back to 115200,n,8,1 when modeText is empty, and net is
    // false.
    const auto com = [&](const char *name, const QString &port, const QString &reason, Language language = Language::English,
                         const QString &holder = QString(), const QString &modeText = QString()) {
        QTest::newRow(name) << holder << port << (modeText.isEmpty() ? mode : modeText) << false << language << reason;
    };
    // net adds a NET-page row with no holder; the address goes in the port column and the port
    // text in the mode column.
    const auto net = [](const char *name, const QString &address, const QString &port, const QString &reason,
                        Language language = Language::English) {
        QTest::newRow(name) << QString() << address << port << true << language << reason;
    };

    com("missing path", kMissingPort,
        "There is no device /dev/lintaro-no-such-port. Check that the adapter is plugged in, or choose a port from the list.");
    // As the expected text shows, the name COM99 stands for the device path with the number one
    // lower, /dev/ttyS98.
    com("COM name", "COM99",
        "There is no device \"COM99\" (/dev/ttyS98). Check that the adapter is plugged in, or choose a port from the list.");
    com("device that is no terminal", "/dev/null",
        "/dev/null is not a serial port. Choose a serial device such as /dev/ttyUSB0 or COM1.");
    com("folder", "{dir}", "{dir} is not a serial port. Choose a serial device such as /dev/ttyUSB0 or COM1.");
    com("plain file", "{file}", "{file} is not a serial port. Choose a serial device such as /dev/ttyUSB0 or COM1.");
    com("pseudo-terminal multiplexer", "/dev/ptmx",
        "/dev/ptmx is not a serial port. Choose a serial device such as /dev/ttyUSB0 or COM1.");
    // sleep holds the pseudo-terminal only as its standard input and takes no lock, yet the reason
    // still names it and its process id.
    com("held by a program without a lock", "{pts}",
        "{pts} is in use by sleep (process {pid}). Close that program, then open the port again.", Language::English,
        "sleep");
    // Here the holder is another window of this same program, so {holder} becomes this process's
    // own name.
    com("held by a second link", "{pts}",
        "{pts} is in use by {holder} (process {pid}). Close that program, then open the port again.", Language::English,
        "link");
    com("mode string that does not read", "{pts}",
        "The speed \"115200,x,8,1\" does not read: the parity \"x\" is none of n, e, o, m, s. "
        "Write it as baud,parity,data bits,stop bits, such as 115200,n,8,1.",
        Language::English, QString(), "115200,x,8,1");
    // 99999999999 is larger than a 32-bit int can hold; the reason names 2147483647 as the largest
    // value accepted.
    com("baud rate too large", "{pts}",
        "The speed \"99999999999,n,8,1\" does not read: the baud rate \"99999999999\" is too large: the largest "
        "accepted is 2147483647. Write it as baud,parity,data bits,stop bits, such as 115200,n,8,1.",
        Language::English, QString(), "99999999999,n,8,1");
    net("refused", "127.0.0.1", "{port}",
        "127.0.0.1 refused the connection on port {port}: no server listens there. "
        "Check the port, and that the server is running.");
    net("host name", "localhost", "5003",
        "\"localhost\" is not the IPv4 address of a host. Type four numbers such as 192.168.1.101; names are not looked up.");
    net("address that gives 0.0.0.0", "0.0.0.0", "5003",
        "\"0.0.0.0\" is not the IPv4 address of a host. Type four numbers such as 192.168.1.101; names are not looked up.");
    net("port above 65535", "127.0.0.1", "70000", "\"70000\" is not a TCP port. Type a number from 1 to 65535.");
    net("empty port", "127.0.0.1", "", "\"\" is not a TCP port. Type a number from 1 to 65535.");

    com("missing path, Traditional Chinese", kMissingPort,
        "裝置 /dev/lintaro-no-such-port 不存在。請檢查轉接器是否已插好，或從清單中選擇連接埠。", Language::ChineseBIG5);
    com("mode string, Simplified Chinese", "{pts}",
        "速率“115200,x,8,1”无法识别：校验位“x”不是 n、e、o、m、s 之一。"
        "请按 波特率,校验位,数据位,停止位 的格式填写，例如 115200,n,8,1。",
        Language::ChineseGB, QString(), "115200,x,8,1");
    // 2147483648 is one above that largest value; this mode text has no parity, data or stop
    // fields at all.
    com("baud rate too large, Traditional Chinese", "{pts}",
        "速率「2147483648」無法辨識：鮑率「2147483648」太大：最大可接受 2147483647。"
        "請依 鮑率,同位元,資料位元,停止位元 的格式填寫，例如 115200,n,8,1。",
        Language::ChineseBIG5, QString(), "2147483648");
    com("held, Simplified Chinese", "{pts}", "{pts} 正被 sleep（进程 {pid}）占用。请关闭该程序，然后再次开启。",
        Language::ChineseGB, "sleep");
    net("refused, Traditional Chinese", "127.0.0.1", "{port}",
        "127.0.0.1 拒絕了連接埠 {port} 上的連線：該連接埠上沒有伺服器在監聽。請檢查連接埠，並確認伺服器正在執行。",
        Language::ChineseBIG5);
}

// Sets up the condition each row names, opens the window with the row's page and language, and
// checks that the single box shows the translated caption, the general open error, a newline and
// the row's reason, selectable by mouse and without an icon.
void tst_LinkControl::openFailureSaysWhy()
{
    QFETCH(QString, holder);
    QFETCH(QString, port);
    QFETCH(QString, mode);
    QFETCH(bool, net);
    QFETCH(Language, language);
    QFETCH(QString, reason);

    PtyPeer device;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Listens only to learn a free port and then stops, so nothing accepts connections on that
    // port.
    TcpPeer closed;
    const QString closedPort = closed.portText();
    closed.stopListening();

    // Who holds the pseudo-terminal: another program that opened it plainly, or another
    // link of this program.
    QProcess program;
    ShownWindow other;
    qint64 pid = 0;
    // sleep gets the pseudo-terminal as its standard input, so it keeps the device open for its 60
    // s, well past the end of the row.
    if (holder == QLatin1String("sleep")) {
        program.setStandardInputFile(device.devicePath());
        program.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(program.waitForStarted());
        pid = program.processId();
        // Waits until /proc lists open descriptors for the new process, so it really holds the
        // device before the window tries to open it.
        QTRY_VERIFY(!QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).isEmpty());
    } else if (holder == QLatin1String("link")) {
        other.openSerial(device.devicePath());
        QVERIFY(other.window.PortOpened);
        pid = QCoreApplication::applicationPid();
        // The holder name the window reports is compared with the kernel's name for this process,
        // read from /proc/self/comm.
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        holder = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    // Placeholders are filled in the port, mode and reason texts alike, so a row may use any of
    // them in any column.
    for (QString *text : {&port, &mode, &reason}) {
        text->replace(QStringLiteral("{pts}"), device.devicePath());
        text->replace(QStringLiteral("{dir}"), dir.path());
        text->replace(QStringLiteral("{file}"), file.fileName());
        text->replace(QStringLiteral("{port}"), closedPort);
        text->replace(QStringLiteral("{holder}"), holder);
        text->replace(QStringLiteral("{pid}"), QString::number(pid));
    }

    ShownWindow shown;
    TfrmModule &window = shown.window;
    // The language is chosen before the page fields are filled in, as a user would do it.
    chooseLanguage(window, language);
    if (net) {
        window.pcPort->setCurrentWidget(window.tsNet);
        window.edIP->setText(port);
        window.edPort->setText(mode);
    } else {
        window.pcPort->setCurrentWidget(window.tsCom);
        window.cmbPort->setEditText(port);
        window.cmbBaudrate->setEditText(mode);
    }
    BoxAnswerer answerer;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QCOMPARE(answerer.boxes().size(), 1);
    const BoxAnswerer::Box box = answerer.boxes()[0];
    // UiText gives the caption and the leading line in the row's language, so each row supplies
    // only its reason.
    QCOMPARE(box.caption, UiText(STR_ERROR_TITLE, language));
    QCOMPARE(box.text, UiText(STR_OPEN_ERROR, language) + u'\n' + reason);
    QVERIFY(box.interaction.testFlag(Qt::TextSelectableByMouse));
    QVERIFY(!box.hasIcon);

    // Ends sleep so it does not outlive the row.
    if (holder == QLatin1String("sleep")) {
        program.kill();
        QVERIFY(program.waitForFinished());
    }
}

// Rows for failures that the test machine cannot set up on demand; each OpenResult is built by
// hand and handed straight to openFailureText.
void tst_LinkControl::failureTextsWithoutALocalCase_data()
{
    QTest::addColumn<OpenResult>("result");
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("reason");

    OpenResult denied;
    denied.failure = OpenFailure::PermissionDenied;
    denied.portName = QStringLiteral("ttyUSB0");
    denied.path = QStringLiteral("/dev/ttyUSB0");
    denied.group = QStringLiteral("dialout");
    QTest::newRow("permission") << denied << Language::English
        << "You may not open \"ttyUSB0\" (/dev/ttyUSB0). Add your user to the group \"dialout\" "
           "(sudo usermod -aG dialout $USER), then log out and log in again.";
    QTest::newRow("permission, Simplified Chinese") << denied << Language::ChineseGB
        << "没有开启 \"ttyUSB0\" (/dev/ttyUSB0) 的权限。请将您的用户加入“dialout”用户组"
           "（sudo usermod -aG dialout $USER），然后注销并重新登录。";
    // With no group but a known owner, the text asks for a udev rule rather than for joining a
    // group.
    OpenResult ownerOnly = denied;
    ownerOnly.group.clear();
    ownerOnly.owner = QStringLiteral("root");
    QTest::newRow("permission, owner alone") << ownerOnly << Language::English
        << "You may not open \"ttyUSB0\" (/dev/ttyUSB0): only its owner, root, may. Ask the administrator for a udev "
           "rule that gives a group read and write access to it (such as GROUP=\"dialout\", MODE=\"0660\"), then "
           "join that group and log in again.";
    QTest::newRow("permission, owner alone, Simplified Chinese") << ownerOnly << Language::ChineseGB
        << "没有开启 \"ttyUSB0\" (/dev/ttyUSB0) 的权限：只有其拥有者 root 可以开启。请让管理员添加一条 udev 规则，"
           "授予某个用户组读写权限（例如 GROUP=\"dialout\", MODE=\"0660\"），然后加入该用户组并重新登录。";
    QTest::newRow("permission, owner alone, Traditional Chinese") << ownerOnly << Language::ChineseBIG5
        << "沒有開啟 \"ttyUSB0\" (/dev/ttyUSB0) 的權限：只有其擁有者 root 可以開啟。請系統管理員新增一條 udev 規則，"
           "授予某個群組讀寫權限（例如 GROUP=\"dialout\", MODE=\"0660\"），然後加入該群組並重新登入。";
    // With neither a group nor an owner, the text only asks the administrator for access.
    OpenResult unknownGroup = denied;
    unknownGroup.group.clear();
    QTest::newRow("permission, group unknown") << unknownGroup << Language::English
        << "You may not open \"ttyUSB0\" (/dev/ttyUSB0). Ask the administrator for access to it.";
    OpenResult busy;
    busy.failure = OpenFailure::Busy;
    // No holder is set, so the text says only that another program is using the port.
    busy.portName = busy.path = QStringLiteral("/dev/ttyACM0");
    QTest::newRow("busy, holder hidden") << busy << Language::ChineseBIG5
        << "/dev/ttyACM0 正由其他程式使用中。請關閉該程式，然後再次開啟。";
    OpenResult unreachable;
    unreachable.failure = OpenFailure::Unreachable;
    unreachable.address = QStringLiteral("10.1.2.3");
    QTest::newRow("unreachable") << unreachable << Language::English
        << "10.1.2.3 cannot be reached: this computer has no route to it. Check the address and the network settings.";
    OpenResult user = unreachable;
    user.failure = OpenFailure::BadAddress;
    // An address holding %1 and %2 must come out exactly as typed, not be filled in as arguments
    // of the translated text.
    user.address = QStringLiteral("%2 %1");
    QTest::newRow("typed placeholders stay as typed") << user << Language::English
        << "\"%2 %1\" is not the IPv4 address of a host. Type four numbers such as 192.168.1.101; names are not looked up.";
    OpenResult system;
    system.failure = OpenFailure::System;
    system.systemError = QStringLiteral("Too many open files");
    QTest::newRow("other system refusal") << system << Language::English << "The system reports: Too many open files";
}

// Compares openFailureText's output with the row's reason; no window or device is involved.
void tst_LinkControl::failureTextsWithoutALocalCase()
{
    QFETCH(OpenResult, result);
    QFETCH(Language, language);
    QFETCH(QString, reason);
    QCOMPARE(openFailureText(result, language), reason);
}

// A server that never answers makes the connect wait out its whole timeout; the test shows that
// during that wait the window keeps running timers and painting with the busy cursor on.
void tst_LinkControl::unansweredConnectKeepsWindowDrawn()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    SilentServer server;
    QVERIFY(server.isValid());
    // The connect is given up after 1.5 s rather than 21; the wait is the same.
    const ConnectTimeout timeout(1500);

    // While the open waits, something asks for a repaint now and then; each tick also
    // notes whether the busy cursor is on.
    PaintCounter paints(window.btnOpen);
    int ticks = 0;
    int busyTicks = 0;
    QTimer nudge;
    // Every 20 ms, so a 1.5 s wait allows about 75 ticks; the checks below ask for 25, a third of
    // that.
    constexpr int kNudgeMs = 20;
    nudge.setInterval(kNudgeMs);
    connect(&nudge, &QTimer::timeout, &window, [&] {
        ++ticks;
        // Only ticks that find the wait cursor on are counted, so ticks after the open has
        // returned do not help.
        if (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyTicks;
        window.btnOpen->update();
    });
    nudge.start();

    BoxAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    // openTcp returns only once the open has given up.
    shown.openTcp(server.port());
    const qint64 waitedMs = clock.elapsed();
    nudge.stop();

    QVERIFY(!window.PortOpened);
    QCOMPARE(answerer.boxes().size(), 1);
    // The box text is the same as for the full wait, although the timeout was shortened.
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("Open communication port error!\n127.0.0.1 did not answer on port %1 within 21 s. "
                            "Check the address, and that the device is switched on and on this network.")
                 .arg(server.port()));
    // Ticks and paints kept coming through the wait, not only after it.
    constexpr int kTicksAtLeast = 25;
    QVERIFY2(busyTicks >= kTicksAtLeast, qPrintable(QStringLiteral("%1 of %2 ticks in %3 ms").arg(busyTicks).arg(ticks).arg(waitedMs)));
    QVERIFY2(paints.count >= kTicksAtLeast, qPrintable(QString::number(paints.count)));
    // The busy cursor is taken off again after the failure.
    QVERIFY(!QGuiApplication::overrideCursor());
}

// Two moments for the close request: during the connect's wait, or already posted before the open
// starts.
void tst_LinkControl::closeDuringConnectWait_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::newRow("while the connect waits") << true;
    QTest::newRow("before the connect starts") << false;
}

void tst_LinkControl::closeDuringConnectWait()
{
    QFETCH(bool, waiting);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    SilentServer server;
    QVERIFY(server.isValid());

    // The window is asked to close, as a window manager's close button asks it: once the
    // connect waits (its event loop runs, the busy cursor is on), after a key typed into
    // the send edit; or while the open gets ready, before the connect has started.
    const QString typedBefore = window.edSend->text();
    // In the second row asked starts out true, so the timer never acts and the close is already
    // queued before the open.
    bool asked = !waiting;
    bool keyHeld = false;
    // The close event is posted to the QWindow behind the widget, so it is delivered by whichever
    // event loop runs next.
    const auto askToClose = [&window] { QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent); };
    // Watches the same QWindow the close event is posted to.
    CloseWatcher request(window.windowHandle());
    QTimer during;
    // Polls every 5 ms for the moment the wait is under way.
    constexpr int kLookMs = 5;
    during.setInterval(kLookMs);
    connect(&during, &QTimer::timeout, &window, [&] {
        // Acts only once, and only from inside a nested event loop with an override cursor set,
        // which is how the connect's wait shows.
        if (asked || QThread::currentThread()->loopLevel() == 0 || !QGuiApplication::overrideCursor())
            return;
        asked = true;
        QTest::keyClick(window.edSend, Qt::Key_Z);
        // keyHeld is true if the Z did not reach the edit straight away.
        keyHeld = window.edSend->text() == typedBefore;
        askToClose();
    });
    during.start();
    if (!waiting)
        askToClose();
    BoxAnswerer answerer;
    shown.openTcp(server.port());
    during.stop();

    // The connect was given up at once: its wait did not run on after the request.
    QVERIFY(asked);
    QVERIFY(request.seen);
    QTRY_VERIFY(request.looked);
    // waitRanOn false means the queued check ran at loop level 0, after the connect's nested loop
    // had already ended.
    QVERIFY(!request.waitRanOn);
    // No "did not answer" box, and the window is closed.
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(!window.isVisible());
    QVERIFY(!window.PortOpened);
    QVERIFY(!QGuiApplication::overrideCursor());
    // Nothing of the open was stored, as for any close.
    QVERIFY(shown.settings.stored().isEmpty());
    // The key waited for the open to be over, and was not lost.
    if (waiting) {
        QVERIFY(keyHeld);
        // The Z reaches the edit once the open is over.
        QTRY_COMPARE(window.edSend->text(), typedBefore + u'z');
    }
}

void tst_LinkControl::vanishedDeviceComesBack()
{
    // The device is reached through a link, as socat's link= makes one, and comes back as
    // another pseudo-terminal under the same link.
    ShownWindow shown;
    TfrmModule &window = shown.window;
    NamedPty device;
    QVERIFY(device.plugIn());
    shown.openSerial(device.path());
    QVERIFY(window.PortOpened);
    QVERIFY(device.peer().send("before"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("before"));

    // After the unplug the window notices by itself and changes the button text.
    QVERIFY(device.unplug());
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Link lost - Close Communication Port"));

    QVERIFY(device.plugIn());
    // Plugging back in at the same path restores the link with no press of the button.
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Close Communication Port"));
    QVERIFY(device.peer().send("after"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("beforeafter"));
    // The hex view shows before and after as one run, with nothing lost or doubled across the gap.
    QCOMPARE(window.moRecvHex->toPlainText(), QStringLiteral("62 65 66 6F 72 65 61 66 74 65 72 "));
    QTest::keyClick(window.moRecv, Qt::Key_K);
    // Typed keys now go to the new pseudo-terminal behind the same path.
    QTRY_COMPARE(device.peer().received(), QByteArray("k"));
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
}

// The window gets its port list from the function it is built with; the lambda captures present by
// reference, so changes to present show the next time the list drops down.
void tst_LinkControl::portListFollowsSystem()
{
    IsolatedSettings settings;
    // The second name carries blanks and a tab, which the list shows trimmed.
    QList<SerialPortEntry> present = {{QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART, A50285BI, FTDI")},
                                      {QStringLiteral(" ttyS0\t"), QString()}};
    TfrmModule window([&present] { return present; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto items = [&window] {
        QStringList names;
        for (int row = 0; row < window.cmbPort->count(); ++row)
            names << window.cmbPort->itemText(row);
        return names;
    };
    QCOMPARE(items(), QStringList({"ttyUSB0", "ttyS0"}));
    window.cmbPort->setEditText(QStringLiteral("/dev/pts/7"));

    // An adapter is plugged in, another pulled out; the list follows when it drops down,
    // and the text typed in the box stays.
    present = {{QStringLiteral("ttyACM0"), QStringLiteral("Arduino Uno, 85036313530351A0C1E1, Arduino (www.arduino.cc)")},
               {QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART, A50285BI, FTDI")}};
    // F4 drops the list down, and this reads present again.
    QTest::keyClick(window.cmbPort, Qt::Key_F4);
    QAbstractItemView *list = window.cmbPort->view();
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(items(), QStringList({"ttyACM0", "ttyUSB0"}));
    // Rebuilding the list leaves the typed text in place.
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("/dev/pts/7"));
    const QModelIndex arduino = list->model()->index(0, 0);
    // Each entry shows its name and description joined by two spaces, an em dash and two spaces.
    QCOMPARE(PortItemDelegate::shownText(arduino),
             QStringLiteral("ttyACM0  \u2014  Arduino Uno, 85036313530351A0C1E1, Arduino (www.arduino.cc)"));
    QVERIFY(qobject_cast<PortItemDelegate *>(list->itemDelegate()));

    // Choosing a port puts its name alone in the box.
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->currentIndex(), arduino);
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("ttyACM0"));

    // None left: the fallback names, and still the chosen text.
    present.clear();
    QTest::keyClick(window.cmbPort, Qt::Key_F4);
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(items().size(), 16);
    QCOMPARE(items().first(), QStringLiteral("COM1"));
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("ttyACM0"));
    // Escape closes the list without changing the text.
    QTest::keyClick(list, Qt::Key_Escape);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("ttyACM0"));
}

QTEST_MAIN(tst_LinkControl)
#include "tst_linkcontrol.moc"
