// Sending from the window beyond the send row: the device's reply time in the status bar,
// and Send File, against a pseudo-terminal and a loopback TCP server that a thread of the
// test works, so that they answer and drain while the window's event loop runs.
#include "Block.h"
#include "ReplyClock.h"

#include "far_end.h"
#include "files.h"
#include "linked_window.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QStatusBar>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// The longest a test waits for the far end or the window, in milliseconds.
constexpr int kWaitMs = 20000;
// Room for scheduling and the event loop on a loaded machine, above the reply time the
// harness itself shows, in milliseconds: a figure outside it is measured from the wrong
// moment, not late.
constexpr double kReplySlackMs = 150;

// A shown window linked to a pseudo-terminal or to a loopback server, the far end worked
// by a FarEnd.
struct LinkedToFarEnd : ShownWindow {
    PtyPeer device;
    LoopbackServer server;
    std::unique_ptr<FarEnd> farEnd;

    bool open(bool tcp, int answerAfterMs)
    {
        int fd = -1;
        if (tcp) {
            openTcp(server.port());
            fd = server.takeClient();
        } else {
            openSerial(device.devicePath());
            fd = device.masterFd();
        }
        if (!window.PortOpened || fd < 0)
            return false;
        farEnd = std::make_unique<FarEnd>(fd, answerAfterMs, kWaitMs * 3);
        return true;
    }

    // The status bar as it shows once its wait is over.
    QString statusOf(QLabel *label)
    {
        (void)QTest::qWaitFor([this] { return !window.tmrStatus->isActive(); }, kWaitMs);
        return label->text();
    }

    void sendFrame()
    {
        window.edSend->setText(QStringLiteral("A"));
        QTest::mouseClick(window.btnSend, Qt::LeftButton);
    }
};

// The figure of "Reply: 12.3 ms"; a negative one when the text has none.
double replyMs(const QString &status)
{
    static const QRegularExpression figure(QStringLiteral("^Reply: (\\d+\\.\\d) ms$"));
    const QRegularExpressionMatch match = figure.match(status);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

} // namespace

class tst_Send : public QObject {
    Q_OBJECT

private slots:
    void replyClockFollowsTheSends_data();
    void replyClockFollowsTheSends();
    void replyTimeIsTheDevicesDelay_data();
    void replyTimeIsTheDevicesDelay();
    void silentDeviceShowsNoReply();

    void tooLongFrameSaysSo_data();
    void tooLongFrameSaysSo();
    void closeLetsSentFramesGo();

    void fileArrivesWhole_data();
    void fileArrivesWhole();
    void stalledPeerKeepsTheWindowFreeAndStopEndsIt();
    void lostLinkStopsTheFileWithItsReason_data();
    void lostLinkStopsTheFileWithItsReason();
    void writeThatLosesTheLinkEndsOnce();
    void shrunkFileSaysWhy();
    void onlyFilesAreSent();
    void unreadableFileIsNotSent();
    void menuOpensInTheFolderLastUsed();
};

void tst_Send::replyClockFollowsTheSends_data()
{
    // Events, one letter each with its time and, for S and T, the bytes still queued:
    // S send, T taken, R received, C closed.
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<qint64>("replyNs");
    QTest::addColumn<bool>("waiting");

    using O = ReplyClock::Outcome;
    QTest::newRow("taken at once") << "S0/0 R5" << int(O::Replied) << qint64(5) << false;
    QTest::newRow("only the first byte counts") << "S0/0 R5 R9" << int(O::Replied) << qint64(5) << false;
    QTest::newRow("from the last byte taken") << "S0/10 R2 T3/4 T6/0 R9" << int(O::Replied) << qint64(3) << false;
    QTest::newRow("a byte read before the send is out") << "S0/10 R2" << int(O::None) << qint64(0) << true;
    QTest::newRow("the next send came first") << "S0/0 S10/0" << int(O::NoReply) << qint64(0) << true;
    QTest::newRow("the next send has its own reply") << "S0/0 S10/0 R14" << int(O::Replied) << qint64(4) << false;
    QTest::newRow("closed while waiting") << "S0/0 C" << int(O::NoReply) << qint64(0) << false;
    QTest::newRow("closed after the reply") << "S0/0 R3 C" << int(O::Replied) << qint64(3) << false;
    QTest::newRow("bytes with nothing sent") << "R3" << int(O::None) << qint64(0) << false;
}

void tst_Send::replyClockFollowsTheSends()
{
    QFETCH(QString, events);
    QFETCH(int, outcome);
    QFETCH(qint64, replyNs);
    QFETCH(bool, waiting);

    ReplyClock clock;
    for (const QString &event : events.split(u' ')) {
        const QStringList numbers = event.mid(1).split(u'/');
        const qint64 at = numbers.value(0).toLongLong();
        const qint64 queued = numbers.value(1).toLongLong();
        switch (event[0].toLatin1()) {
        case 'S': clock.sent(at, queued); break;
        case 'T': clock.taken(at, queued); break;
        case 'R': clock.received(at); break;
        case 'C': clock.closed(); break;
        }
    }
    QCOMPARE(int(clock.outcome()), outcome);
    if (clock.outcome() == ReplyClock::Outcome::Replied)
        QCOMPARE(clock.replyNs(), replyNs);
    QCOMPARE(clock.waiting(), waiting);
}

void tst_Send::replyTimeIsTheDevicesDelay_data()
{
    QTest::addColumn<bool>("tcp");
    for (const bool tcp : {false, true})
        QTest::newRow(tcp ? "tcp" : "pty") << tcp;
}

// A device that answers at once shows the harness's own floor; one that waits 20 or 200 ms
// shows its wait above that floor, never below the wait.
void tst_Send::replyTimeIsTheDevicesDelay()
{
    QFETCH(bool, tcp);

    double floorMs = -1;
    for (const int delayMs : {0, 20, 200}) {
        LinkedToFarEnd linked;
        QVERIFY(linked.open(tcp, delayMs));
        linked.sendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->received(), QByteArray("A\r"), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(replyMs(linked.statusOf(linked.window.lblReply)) >= 0,
                                  qPrintable(linked.window.lblReply->text()), kWaitMs);
        const double shownMs = replyMs(linked.window.lblReply->text());
        if (delayMs == 0)
            floorMs = shownMs;
        QVERIFY2(shownMs >= delayMs && shownMs <= floorMs + delayMs + kReplySlackMs,
                 qPrintable(QStringLiteral("%1 ms shown for a device that waits %2 ms (floor %3 ms)")
                                .arg(shownMs).arg(delayMs).arg(floorMs)));
        // The figure is the clock's, to a tenth of a millisecond.
        QVERIFY(qAbs(linked.window.replyClock().replyNs() / 1e6 - shownMs) <= 0.05);
    }
}

void tst_Send::silentDeviceShowsNoReply()
{
    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, -1));
    QCOMPARE(linked.statusOf(linked.window.lblReply), QString());
    linked.sendFrame();
    QCOMPARE(linked.statusOf(linked.window.lblReply), QStringLiteral("Reply: …"));
    // The next send ends the wait of the one before.
    linked.sendFrame();
    QCOMPARE(linked.statusOf(linked.window.lblReply), QStringLiteral("No reply"));
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->received(), QByteArray("A\rA\r"), kWaitMs);
    // A typed key is a send as well; closing ends its wait.
    QTest::keyClick(linked.window.moRecv, Qt::Key_B);
    QTest::mouseClick(linked.window.btnOpen, Qt::LeftButton);
    QVERIFY(!linked.window.PortOpened);
    QCOMPARE(linked.statusOf(linked.window.lblReply), QStringLiteral("No reply"));
    QCOMPARE(int(linked.window.replyClock().outcome()), int(ReplyClock::Outcome::NoReply));
}

void tst_Send::tooLongFrameSaysSo_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("notice");
    QTest::newRow("English") << "mnuEnglish" << "Frame not sent: 2,310 bytes, at most 1,024";
    QTest::newRow("ChineseGB") << "mnuSimplified" << "帧未发送：共 2,310 字节，最多允许 1,024 字节";
    QTest::newRow("ChineseBIG5") << "mnuTraditional" << "訊框未發送：共 2,310 位元組，最多允許 1,024 位元組";
}

// Chinese text in the send edit makes a frame of three bytes a character: one over a
// block is not sent, and the status bar says why, in the window's language. A frame that
// goes ends the notice.
void tst_Send::tooLongFrameSaysSo()
{
    QFETCH(QString, language);
    QFETCH(QString, notice);

    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, -1));
    linked.window.findChild<QAction *>(language)->trigger();
    for (QCheckBox *box : {linked.window.chkSOH, linked.window.chkBCC, linked.window.chkEOF})
        box->setChecked(false);
    linked.window.edSend->setText(QString(770, QChar(0x4E2D)));
    QTest::mouseClick(linked.window.btnSend, Qt::LeftButton);
    QCOMPARE(linked.window.statusBar()->currentMessage(), notice);
    QCOMPARE(linked.window.SentBytes, qint64(0));

    linked.window.edSend->setText(QStringLiteral("ok"));
    QTest::mouseClick(linked.window.btnSend, Qt::LeftButton);
    QCOMPARE(linked.window.statusBar()->currentMessage(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->received(), QByteArray("ok"), kWaitMs);
}

// Frames the device has taken and the far end has not read yet still reach it after
// Close: the Sent count stays true.
void tst_Send::closeLetsSentFramesGo()
{
    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, -1));
    linked.farEnd->setReading(false);
    linked.window.chkEOF->setChecked(false);
    constexpr int kFrames = 8;
    constexpr int kFrameBytes = 1000;
    linked.window.edSend->setText(QString(kFrameBytes, u'x'));
    for (int frame = 0; frame < kFrames; ++frame)
        QTest::mouseClick(linked.window.btnSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(linked.window.SentBytes, qint64(kFrames * kFrameBytes), kWaitMs);
    QTest::mouseClick(linked.window.btnOpen, Qt::LeftButton);
    QVERIFY(!linked.window.PortOpened);
    QCOMPARE(linked.statusOf(linked.window.lblCounts), QStringLiteral("Received: 0  Sent: 8,000"));
    linked.farEnd->setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->receivedCount(), qint64(kFrames * kFrameBytes), kWaitMs);
}

void tst_Send::fileArrivesWhole_data()
{
    QTest::addColumn<bool>("tcp");
    for (const bool tcp : {false, true})
        QTest::newRow(tcp ? "tcp" : "pty") << tcp;
}

// A 10 MB file arrives byte for byte while the far end's answers keep arriving in the views.
void tst_Send::fileArrivesWhole()
{
    QFETCH(bool, tcp);
    constexpr qsizetype kFileSize = 10 * 1000 * 1000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vector.bin"));
    const QByteArray bytes = randomBytes(kFileSize, 35);
    QVERIFY(writeFileBytes(path, bytes));

    LinkedToFarEnd linked;
    QVERIFY(linked.open(tcp, 0));
    QVERIFY(linked.window.mnuSendFile->isEnabled());
    QVERIFY(linked.window.startSendFile(path));
    QVERIFY(linked.window.fileSender().isActive());
    QVERIFY(!linked.window.mnuSendFile->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!linked.window.fileSender().isActive(), kWaitMs * 3);
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->receivedCount(), qint64(kFileSize), kWaitMs);
    QVERIFY(linked.farEnd->received() == bytes);
    QCOMPARE(linked.window.SentBytes, kFileSize);
    QCOMPARE(linked.statusOf(linked.window.lblSendFile), QStringLiteral("File sent: 10,000,000 bytes"));
    QVERIFY(!linked.window.btnStopSend->isVisible());
    QVERIFY(linked.window.mnuSendFile->isEnabled());
    // The far end answered each CR in the file; the answers were shown as they came.
    QVERIFY(linked.window.ReceivedBytes > 0);
}

// A far end that stops reading leaves at most a bounded part of the file queued, the
// window answering meanwhile; Stop ends the sending, and exactly what was handed over
// goes once the far end reads again.
void tst_Send::stalledPeerKeepsTheWindowFreeAndStopEndsIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.txt"));
    const QByteArray bytes = randomBytes(4 * 1000 * 1000, 7);
    QVERIFY(writeFileBytes(path, bytes));

    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, -1));
    linked.farEnd->setReading(false);
    QVERIFY(linked.window.startSendFile(path));
    QVERIFY(linked.window.btnStopSend->isVisible());
    const FileSender &sender = linked.window.fileSender();
    // The device is full and the link holds what it was given.
    QTRY_VERIFY_WITH_TIMEOUT(linked.window.SentBytes > 0 && sender.handed() > sender.sent(), kWaitMs);
    QVERIFY(sender.handed() - sender.sent() <= FileSender::kAhead);
    // The window goes on reading and drawing what the device sends while the file waits.
    QCOMPARE(::write(linked.device.masterFd(), "ping\r", 5), 5);
    QTRY_COMPARE_WITH_TIMEOUT(linked.window.ReceivedBytes, qint64(5), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(linked.window.moRecv->toPlainText(), QStringLiteral("ping\n"), kWaitMs);
    QVERIFY(sender.isActive());
    QVERIFY2(linked.window.SentBytes < bytes.size() / 2, "the far end reads nothing, yet most of the file went");
    QVERIFY(QRegularExpression(QStringLiteral("^Sending: \\d+ %$")).match(linked.statusOf(linked.window.lblSendFile)).hasMatch());

    QTest::mouseClick(linked.window.btnStopSend, Qt::LeftButton);
    QVERIFY(!sender.isActive());
    const qint64 handed = sender.handed();
    QVERIFY(sender.sent() < handed);
    QVERIFY(QRegularExpression(QStringLiteral("^File stopped at \\d+ %$"))
                .match(linked.statusOf(linked.window.lblSendFile)).hasMatch());
    QVERIFY(linked.window.mnuSendFile->isEnabled());
    // What was handed over still goes once the far end reads again, and is counted; the
    // link then holds nothing more to send.
    linked.farEnd->setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->receivedCount(), handed, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(linked.window.SentBytes, handed, kWaitMs);
    QCOMPARE(sender.handed(), handed);
    QVERIFY(linked.farEnd->received() == bytes.first(handed));
}

void tst_Send::lostLinkStopsTheFileWithItsReason_data()
{
    QTest::addColumn<bool>("tcp");
    for (const bool tcp : {false, true})
        QTest::newRow(tcp ? "tcp reset" : "pty unplugged") << tcp;
}

// The far end goes while part of the file waits in the link: one box says so, with the
// bytes that went as the Sent count has them; what the link dropped is not among them.
void tst_Send::lostLinkStopsTheFileWithItsReason()
{
    QFETCH(bool, tcp);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    constexpr qsizetype kFileSize = 20 * 1024 * 1024;
    QVERIFY(writeFileBytes(path, randomBytes(kFileSize, 11)));

    LinkedToFarEnd linked;
    QVERIFY(linked.open(tcp, -1));
    linked.farEnd->setReading(false);
    QVERIFY(linked.window.startSendFile(path));
    const FileSender &sender = linked.window.fileSender();
    // The system's buffers are full and the link holds the rest it was given.
    QTRY_VERIFY_WITH_TIMEOUT(sender.handed() > sender.sent() && linked.window.SentBytes > 0, kWaitMs);
    BoxAnswerer answerer;
    linked.farEnd.reset();
    if (tcp) {
        const int client = linked.server.releaseClient();
        const linger hardClose{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose);
        ::close(client);
    } else {
        linked.device.unplug();
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kWaitMs);
    QVERIFY(!sender.isActive());
    static const QRegularExpression lost(QStringLiteral("^Sending .*big.bin stopped after ([\\d,]+) of "
                                                        "20,971,520 bytes: the link was lost\\.$"));
    const QRegularExpressionMatch match = lost.match(answerer.boxes()[0].text);
    QVERIFY2(match.hasMatch(), qPrintable(answerer.boxes()[0].text));
    QCOMPARE(match.captured(1), countText(linked.window.SentBytes, Language::English));
    QCOMPARE(sender.sent(), linked.window.SentBytes);
    QVERIFY(!linked.window.mnuSendFile->isEnabled());
    // The bar shows the end, and no second ending follows it.
    QVERIFY(QRegularExpression(QStringLiteral("^File stopped at \\d+ %$"))
                .match(linked.statusOf(linked.window.lblSendFile)).hasMatch());
    QCOMPARE(answerer.boxes().size(), 1);
}

// A link that finds its peer gone inside a write ends the sending there; the sender
// hands over nothing more and ends once.
void tst_Send::writeThatLosesTheLinkEndsOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.bin"));
    const QByteArray bytes = randomBytes(3 * FileSender::kAhead, 5);
    QVERIFY(writeFileBytes(path, bytes));

    QByteArray taken;
    int writes = 0;
    std::unique_ptr<FileSender> sender;
    sender = std::make_unique<FileSender>(
        [&](QByteArrayView piece) {
            ++writes;
            taken += piece;
            if (writes == 2)
                sender->linkLost();
        },
        [] { return qint64(0); });
    QList<FileSender::End> ends;
    connect(sender.get(), &FileSender::ended, this, [&ends](FileSender::End end) { ends << end; });
    QVERIFY(!sender->start(path));
    QTRY_VERIFY_WITH_TIMEOUT(!ends.isEmpty(), kWaitMs);
    // Turns of the event loop after the end: a second ending would have come by now.
    for (int turn = 0; turn < 3; ++turn) {
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
    }
    QCOMPARE(ends, QList<FileSender::End>{FileSender::End::LinkLost});
    QCOMPARE(writes, 2);
    QVERIFY(bytes.startsWith(taken));
    QCOMPARE(sender->sent(), qint64(FileSender::kAhead));
    QCOMPARE(sender->lastEnd(), FileSender::End::LinkLost);
}

// A file that gets shorter while it is sent ends with what it had, and a box says why.
void tst_Send::shrunkFileSaysWhy()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    constexpr qsizetype kFileSize = 4 * 1000 * 1000;
    constexpr qsizetype kCutTo = 2 * 1000 * 1000;
    QVERIFY(writeFileBytes(path, randomBytes(kFileSize, 13)));

    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, -1));
    linked.farEnd->setReading(false);
    QVERIFY(linked.window.startSendFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(linked.window.fileSender().handed() > 0, kWaitMs);
    QVERIFY(QFile::resize(path, kCutTo));
    BoxAnswerer answerer;
    linked.farEnd->setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kWaitMs);
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("Sending %1 stopped after 2,000,000 of 4,000,000 bytes: the file became shorter "
                            "while it was sent.")
                 .arg(path));
    QCOMPARE(linked.statusOf(linked.window.lblSendFile), QStringLiteral("File stopped at 50 %"));
    QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->receivedCount(), qint64(kCutTo), kWaitMs);
}

// A folder, or a pipe that nobody writes, is refused at once with its reason: nothing is
// opened that could keep the window waiting. A refused file leaves the bar as it was: a
// fresh window shows no file, one that sent a file still shows that file's end.
void tst_Send::onlyFilesAreSent()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = dir.filePath(QStringLiteral("gone.bin"));
    const QString whole = dir.filePath(QStringLiteral("whole.bin"));
    QVERIFY(writeFileBytes(whole, "ping\r"));

    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, 0));
    BoxAnswerer answerer;
    for (const QString &path : {dir.path(), fifo, missing}) {
        QVERIFY(!linked.window.startSendFile(path));
        QCOMPARE(linked.statusOf(linked.window.lblSendFile), QString());
        QVERIFY(!linked.window.lblSendFile->isVisible());
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 3, kWaitMs);
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("Cannot send %1: it is not a file but a folder, a pipe or a device. Choose a file.")
                 .arg(dir.path()));
    QVERIFY(answerer.boxes()[1].text.startsWith(QStringLiteral("Cannot send %1: it is not a file").arg(fifo)));
    QCOMPARE(answerer.boxes()[2].text, QStringLiteral("Cannot send %1: it cannot be read.\nThe system reports: "
                                                      "No such file or directory")
                                           .arg(missing));
    QVERIFY(!linked.window.fileSender().isActive());
    QVERIFY(linked.window.mnuSendFile->isEnabled());

    QVERIFY(linked.window.startSendFile(whole));
    QTRY_VERIFY_WITH_TIMEOUT(!linked.window.fileSender().isActive(), kWaitMs);
    QCOMPARE(linked.statusOf(linked.window.lblSendFile), QStringLiteral("File sent: 5 bytes"));
    QVERIFY(!linked.window.startSendFile(fifo));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 4, kWaitMs);
    QCOMPARE(linked.statusOf(linked.window.lblSendFile), QStringLiteral("File sent: 5 bytes"));
    QCOMPARE(linked.window.lblSendFile->toolTip(), QStringLiteral("%1\n5 / 5").arg(whole));
}

// A file that cannot be read on ends with its reason; the bar never calls it sent, also
// when it has no bytes to count.
void tst_Send::unreadableFileIsNotSent()
{
    // Its size is 0, and its first read fails.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    LinkedToFarEnd linked;
    QVERIFY(linked.open(false, 0));
    BoxAnswerer answerer;
    QVERIFY(linked.window.startSendFile(unreadable));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, kWaitMs);
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("Sending %1 stopped after 0 of 0 bytes: the file could not be read on.\n"
                            "The system reports: Input/output error")
                 .arg(unreadable));
    QCOMPARE(linked.statusOf(linked.window.lblSendFile), QStringLiteral("File stopped at 0 %"));
    QCOMPARE(linked.window.fileSender().lastEnd(), FileSender::End::ReadError);
}

// Send File is offered only while a link is open; its dialog opens where the last file
// was chosen, which the settings keep.
void tst_Send::menuOpensInTheFolderLastUsed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vectors/one.bin"));
    QVERIFY(writeFileBytes(path, "ping\r"));
    const QString folder = QFileInfo(path).absolutePath();

    QStringList foldersShown;
    const auto chooseFile = [&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        QVERIFY(dialog);
        foldersShown << dialog->directory().absolutePath();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    };
    LinkedToFarEnd linked;
    QVERIFY(!linked.window.mnuSendFile->isEnabled());
    QVERIFY(linked.open(false, 0));
    for (const QByteArray &arrived : {QByteArray("ping\r"), QByteArray("ping\rping\r")}) {
        // Offered again once the status shows the last file's end.
        QTRY_VERIFY_WITH_TIMEOUT(linked.window.mnuSendFile->isEnabled(), kWaitMs);
        DialogSteps steps({chooseFile});
        linked.window.mnuSendFile->trigger();
        QVERIFY(steps.done());
        QTRY_COMPARE_WITH_TIMEOUT(linked.farEnd->received(), arrived, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!linked.window.fileSender().isActive(), kWaitMs);
    }
    QCOMPARE(foldersShown, QStringList({QDir::homePath(), folder}));
    QCOMPARE(linked.settings.stored().value(QStringLiteral("SendFileFolder")).toString(), folder);
}

QTEST_MAIN(tst_Send)
#include "tst_send.moc"
