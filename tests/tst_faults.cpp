// What the window does when peers fail, settings are damaged, or the user acts in the
// middle of a flood: it keeps working and loses nothing.
#include "linked_window.h"

#include "ReceiveViews.h"
#include "UiText.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <optional>

namespace {

// Bytes a flooding peer offers before it fails, and the most it may have delivered.
constexpr int kFloodBytes = 256 * 1024;
constexpr int kFloodChunk = 1024;
// The longest an idle window's event loop may take to find nothing to do, in milliseconds.
constexpr int kIdleTimeoutMs = 5000;
// The longest a slow build may take to work through a flood's backlog, in milliseconds.
constexpr int kDrainTimeoutMs = 60000;

// Whether a pass of the event loop comes to find nothing to do. A failed link that
// spins (a descriptor that stays readable and is never read, a timer that restarts at
// once) gives every pass something to do, for ever.
bool loopFallsIdle()
{
    return QTest::qWaitFor(
        [] { return !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents); },
        kIdleTimeoutMs);
}

// What will still reach the window from its peer: every byte it sent (a count), and
// whether the link ends lost, after which nothing more comes.
struct PeerOutcome {
    std::optional<qint64> sent; // none when the peer's end lost what was in flight
    bool lost;
};

// Waits until the window has taken and drawn all that its peer's outcome lets come, so
// that what is measured next is the idle link and not a slow build still working through
// a backlog: every byte sent counted (when known), the link lost (when it ends so), no
// read due and no frame waiting to be painted.
bool waitUntilDrained(TfrmModule &window, const PeerOutcome &outcome)
{
    const QString lostText = UiText(STR_LOST_BUTTON, Language::English);
    return QTest::qWaitFor(
        [&] {
            return (!outcome.sent || window.ReceivedBytes == *outcome.sent)
                   && (window.btnOpen->text() == lostText) == outcome.lost && !window.tmrPort->isActive()
                   && !window.views().paintPending();
        },
        kDrainTimeoutMs);
}

QByteArray floodData()
{
    QByteArray data;
    data.reserve(kFloodBytes);
    for (int i = 0; data.size() < kFloodBytes; ++i)
        data.append(QByteArray::number(i % 100000).rightJustified(8, '0') + '\r');
    return data.left(kFloodBytes);
}

// Checks that a window recovers from a failure: presses Close, then opens a fresh loopback
// server and checks bytes arrive again.
void closeAndReopen(ShownWindow &shown)
{
    TfrmModule &window = shown.window;
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    TcpPeer server;
    shown.openTcp(server.port());
    QVERIFY(window.PortOpened);
    QVERIFY(server.waitForClient());
    window.moRecvDblClick();
    QVERIFY(server.send("again"));
    QTRY_VERIFY(window.moRecv->toPlainText().endsWith(QStringLiteral("again")));
}

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void tcpPeerFails_data();
    void tcpPeerFails();
    void serialDeviceVanishesMidFlood();
    void damagedSettings_data();
    void damagedSettings();
    void doubleClickBetweenReads();
    void sendAndCloseDuringFlood();
};

void tst_Faults::tcpPeerFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("closes mid-flood") << "close";
    QTest::newRow("resets mid-flood") << "reset";
    QTest::newRow("accepts and never sends") << "silent";
}

void tst_Faults::tcpPeerFails()
{
    QFETCH(QString, failure);
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;

    // A closing peer's bytes all arrive before its end; a reset loses what was in flight.
    PeerOutcome outcome{0, false};
    if (failure != QLatin1String("silent")) {
        server.client()->write(floodData());
        QTRY_VERIFY(!window.moRecvHex->toPlainText().isEmpty());
        if (failure == QLatin1String("close")) {
            server.closeClient();
            outcome = {kFloodBytes, true};
        } else {
            server.resetClient();
            outcome = {std::nullopt, true};
        }
    }
    QVERIFY(waitUntilDrained(window, outcome));
    QVERIFY(loopFallsIdle());
    QTest::keyClick(window.moRecv, Qt::Key_X);
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    QVERIFY(window.PortOpened);
    closeAndReopen(shown);
}

void tst_Faults::serialDeviceVanishesMidFlood()
{
    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;

    const QByteArray data = floodData();
    for (int sent = 0; sent < kFloodBytes / 2; sent += kFloodChunk) {
        // The window's polls make room; the device's queue stays short.
        const QByteArray chunk = data.mid(sent, kFloodChunk);
        QVERIFY(device.send(chunk));
        // The window polls the chunk before the next one comes: its last whole line shows.
        const qsizetype end = chunk.lastIndexOf('\r');
        const QString lastLine = QString::fromLatin1(chunk.mid(end - 8, 8));
        QTRY_VERIFY(window.moRecv->toPlainText().contains(lastLine));
    }
    device.unplug();
    QVERIFY(waitUntilDrained(window, {kFloodBytes / 2, true}));
    QVERIFY(loopFallsIdle());
    QTest::keyClick(window.moRecv, Qt::Key_X);
    QVERIFY(window.PortOpened);
    closeAndReopen(shown);
}

void tst_Faults::damagedSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated mid-write") << QByteArray(R"({"TYPE": 1, "NetIP": "10.0.0.)");
    QTest::newRow("not JSON") << QByteArray("TYPE=1\nNetIP=10.0.0.1\n");
    QByteArray junk(10 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919) % 251);
    QTest::newRow("10 MB of junk") << junk;
}

void tst_Faults::damagedSettings()
{
    QFETCH(QByteArray, content);
    IsolatedSettings settings;
    QVERIFY(settings.store(content));
    BoxAnswerer answerer;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.pcPort->currentWidget(), window.tsCom);
    QCOMPARE(window.cmbPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window.edIP->text(), QStringLiteral("192.168.1.101"));

    // Saving a link and a language leaves the file it could not read as it was.
    TcpPeer server;
    openTcp(window, server.port());
    QVERIFY(window.PortOpened);
    window.mnuTraditional->trigger();
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(fileBytes(settings.filePath()) == content);
}

void tst_Faults::doubleClickBetweenReads()
{
    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;

    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines.append("a\r");
    QVERIFY(device.send(lines));
    QTRY_COMPARE(window.views().RecvLineCount(), 100);

    // The double-click comes from the event loop between two reads: the view is emptied
    // at once and its counter is 0.
    const QPoint centre = window.moRecv->viewport()->rect().center();
    QTest::mouseDClick(window.moRecv->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QCOMPARE(window.moRecv->toPlainText(), QString());
    QCOMPARE(window.views().RecvLineCount(), 0);

    QByteArray more;
    for (int i = 0; i < 50; ++i)
        more.append("b\r");
    QVERIFY(device.send(more));
    QTRY_COMPARE(window.views().RecvLineCount(), 50);
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("b\n").repeated(50));
    // The hex view was trimmed as usual.
    QCOMPARE(window.views().RecvHexLineCount(), window.views().hexLineCount());
    QVERIFY(window.views().hexLineCount() <= 100);
    QTRY_VERIFY(window.moRecvHex->toPlainText().endsWith(QStringLiteral("62 \n")));
}

void tst_Faults::sendAndCloseDuringFlood()
{
    TcpLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    TcpPeer &server = shown.server;

    // Far more than one read takes, queued in the kernel before the window reads any.
    const QByteArray data = floodData();
    server.client()->write(data);
    server.client()->flush();
    QTRY_VERIFY(!window.moRecvHex->toPlainText().isEmpty());

    // Both presses wait in the queue behind the reads; each is handled after at most one
    // more read.
    QMetaObject::invokeMethod(window.btnSend, &QPushButton::click, Qt::QueuedConnection);
    QMetaObject::invokeMethod(window.btnOpen, &QPushButton::click, Qt::QueuedConnection);
    QTRY_VERIFY(!window.PortOpened);
    QTRY_COMPARE(server.received(), QByteArray("A\r"));
    QVERIFY(!window.tmrPort->isActive());

    // Nothing is read after the close, though the peer's bytes still wait: once the loop
    // has nothing left to do, what was read is shown and trimmed, and stays so.
    const QString shownText = window.moRecv->toPlainText();
    const qint32 lines = window.views().RecvLineCount();
    QVERIFY(loopFallsIdle());
    QCOMPARE(window.moRecv->toPlainText(), shownText);
    QCOMPARE(window.views().RecvLineCount(), lines);
    QCOMPARE(lines, window.views().textLineCount());
    QVERIFY(lines <= 101);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
