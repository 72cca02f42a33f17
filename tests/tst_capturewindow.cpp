// Capture to a file and the status bar, on the real window with real peers.
#include "capture_log.h"
#include "fifo_peer.h"
#include "linked_window.h"

#include "ReceiveModel.h"
#include "ReceiveViews.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStatusBar>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// The longest a flood may take to arrive, in milliseconds.
constexpr int kFloodTimeoutMs = 60000;
// When a pipe's own reader steps in for a window that waits on it, in milliseconds: well
// after every bounded wait of the capture, so a window that waits without bound fails the
// test instead of hanging it.
constexpr int kRescueMs = 20000;

// What a device sends in a busy session: a boot banner of CR LF lines, a run of random
// binary, and a line without its end.
QByteArray sessionBytes()
{
    QByteArray bytes;
    for (int line = 0; line < 2000; ++line)
        bytes += "boot: stage " + QByteArray::number(line) + " ok\r\n";
    // The fixed seed gives the same 524,288 binary bytes on every run, so a failure on some byte
    // pattern comes back each time.
    QRandomGenerator random(26);
    for (int i = 0; i < 512 * 1024; ++i)
        bytes += char(random.bounded(256));
    // The missing line end checks that a read which stops mid-line is still captured; the whole
    // session comes to 40,890 + 524,288 + 7 = 565,185 bytes.
    return bytes + "login: ";
}

// Groups digits the way the window's status bar does, so 565185 becomes "565,185"; the tests build
// their expected bar texts from this.
QString english(qint64 number)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

} // namespace

// Each slot builds its own window on fresh settings with its own peers, so no test sees what
// another left behind.
class tst_CaptureWindow : public QObject {
    Q_OBJECT

private slots:
    void statusBarUnderTheControls();
    void selectedBytesInTheStatusBar();
    // QtTest runs the slot of the same name once for each row that its _data function adds, and
    // QFETCH reads that row's columns.
    void floodIsCapturedWhole_data();
    void floodIsCapturedWhole();
    void captureOutlivesCloseAndLoss();
    void fullDiskStopsOnlyTheCapture_data();
    void fullDiskStopsOnlyTheCapture();
    void unopenableFileSaysWhy();
    void dialogChoosesFileFormatAndMode();
    void dialogSpeaksTheLanguage_data();
    void dialogSpeaksTheLanguage();
    void pipeWithoutReaderIsRefused_data();
    void pipeWithoutReaderIsRefused();
    void stalledPipeEndsTheCaptureAtTheBound();
    void stopAndQuitGiveUpAStalledPipe_data();
    void stopAndQuitGiveUpAStalledPipe();
    void removedFileSaysSo_data();
    void removedFileSaysSo();
    void systemReasonInTheLanguage_data();
    void systemReasonInTheLanguage();
};

// The status bar adds its height under the client area; every control keeps its place and
// nothing ticks while nothing happens.
void tst_CaptureWindow::statusBarUnderTheControls()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    const int menu = window.menuBar()->height();
    QVERIFY(window.statusBar()->isVisible());
    // The central widget keeps the 772×638 client size and sits right under the menu bar, so the
    // status bar's height is added to the window rather than taken from the controls.
    QCOMPARE(window.centralWidget()->geometry(), QRect(0, menu, 772, 638));
    QCOMPARE(window.statusBar()->geometry().top(), menu + 638);
    QCOMPARE(window.height(), menu + 638 + window.statusBar()->height());
    // Equal minimum and maximum sizes mean the window cannot be resized, so these fixed geometries
    // hold.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // Control geometries are in their parent's coordinates, so they stay the same whatever the
    // menu bar's height is.
    QCOMPARE(window.btnOpen->geometry(), QRect(372, 32, 396, 81));
    QCOMPARE(window.gbData->geometry(), QRect(0, 113, 772, 525));
    QCOMPARE(window.lblCounts->text(), QStringLiteral("Received: 0  Sent: 0"));
    QVERIFY(window.lblCapture->text().isEmpty());
    QVERIFY(!window.mnuStopCapture->isEnabled());
    QVERIFY(!window.tmrStatus->isActive());
}

void tst_CaptureWindow::floodIsCapturedWhole_data()
{
    // The format is stored as an int and cast back to CaptureFormat where it is used.
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("format");
    QTest::newRow("pty, raw") << false << int(CaptureFormat::Raw);
    QTest::newRow("pty, log") << false << int(CaptureFormat::Log);
    QTest::newRow("tcp, raw") << true << int(CaptureFormat::Raw);
    QTest::newRow("tcp, log") << true << int(CaptureFormat::Log);
}

// Bytes that scroll off the views and bytes a double-click clears are all in the file;
// the counts match what the peer sent and received.
void tst_CaptureWindow::floodIsCapturedWhole()
{
    QFETCH(bool, tcp);
    QFETCH(int, format);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture"));
    // The capture starts before any link is open, so it has to take bytes from whichever link
    // opens later.
    QVERIFY(window.startCapture(path, CaptureFormat(format), false));
    QVERIFY(window.mnuStopCapture->isEnabled());
    // The two menu items are swapped: only one of start and stop is ever offered.
    QVERIFY(!window.mnuCapture->isEnabled());

    PtyPeer device;
    TcpPeer server;
    // The descriptor the flood writes into: for TCP the server's accepted socket, for serial the
    // pty master.
    int peerFd = -1;
    if (tcp) {
        shown.openTcp(server.port());
        QVERIFY(server.waitForClient());
        peerFd = int(server.client()->socketDescriptor());
    } else {
        shown.openSerial(device.devicePath());
        peerFd = device.masterFd();
    }
    QVERIFY(window.PortOpened);

    const QByteArray sent = sessionBytes();
    FloodWriter flood;
    flood.start(peerFd, sent);
    // Clearing the views while the flood runs drops bytes from the views but must not drop them
    // from the file or from the received count.
    QTest::mouseDClick(window.moRecv->viewport(), Qt::LeftButton);
    // The received count reaching 565,185 shows that every byte of the session arrived; the long
    // timeout covers slow machines.
    QTRY_COMPARE_WITH_TIMEOUT(window.ReceivedBytes, sent.size(), kFloodTimeoutMs);
    QTRY_COMPARE(window.lblCounts->text(), QStringLiteral("Received: %1  Sent: 0").arg(english(sent.size())));

    window.edSend->setText(QStringLiteral("AT"));
    QTest::mouseClick(window.btnSend, Qt::LeftButton);
    const auto peerReceived = [&] { return tcp ? server.received() : device.received(); };
    // The peer gets "AT\r", so the window adds a CR to the typed text and counts all 3 bytes as
    // sent.
    QTRY_COMPARE(peerReceived(), QByteArray("AT\r"));
    QCOMPARE(window.SentBytes, 3);
    QTRY_COMPARE(window.lblCounts->text(), QStringLiteral("Received: %1  Sent: 3").arg(english(sent.size())));

    // A stop ends the capture at once, but its thread may still be writing; the size is only read
    // once isFinishing has turned false.
    window.mnuStopCapture->trigger();
    QVERIFY(!window.capture().isActive());
    QTRY_VERIFY(!window.capture().isFinishing());
    const qint64 captured = window.capture().size();
    // The bar names the file without its folder.
    QCOMPARE(window.lblCapture->text(), QStringLiteral("Capture to capture finished: %1 bytes").arg(english(captured)));
    QVERIFY(window.mnuCapture->isEnabled());
    const QByteArray file = fileBytes(path);
    QCOMPARE(file.size(), captured);
    if (CaptureFormat(format) == CaptureFormat::Raw) {
        // In raw format the file must equal the session byte for byte.
        QVERIFY(file == sent);
    } else {
        const std::optional<QList<CaptureLogLine>> lines = readCaptureLog(file);
        QVERIFY(lines);
        QByteArray logged;
        // Each log line must have one text character per byte, ending in the display character of
        // its last byte; the bytes of all lines joined together must equal the session, so nothing
        // is lost or repeated where reads were split into lines.
        for (const CaptureLogLine &line : *lines) {
            QCOMPARE(line.text.size(), line.bytes.size());
            QCOMPARE(line.text.back(), byteToDisplayChar(quint8(line.bytes.back())));
            logged += line.bytes;
        }
        QVERIFY(logged == sent);
    }

    // A double-click on the counts starts them again.
    QTest::mouseDClick(window.lblCounts, Qt::LeftButton);
    QCOMPARE(window.lblCounts->text(), QStringLiteral("Received: 0  Sent: 0"));
    QCOMPARE(window.ReceivedBytes, 0);
}

// One capture holds what came before a Close and after the next Open, and what came
// before a device vanished and after it came back.
void tst_CaptureWindow::captureOutlivesCloseAndLoss()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    QTemporaryDir dir;
    // Shaped like the name the capture dialog proposes; the bar shows this name and its tooltip
    // the full path.
    const QString capturePath = dir.filePath(QStringLiteral("lintaro-20260301-120509"));
    NamedPty device;
    QVERIFY(device.plugIn());
    shown.openSerial(device.path());
    QVERIFY(window.PortOpened);
    QVERIFY(window.startCapture(capturePath, CaptureFormat::Raw, false));

    QVERIFY(device.peer().send("first "));
    // 6 is the length of "first ".
    QTRY_COMPARE(window.capture().size(), 6);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(window.PortOpened);
    // Reopening resets the received count, while the capture keeps counting: 6 + 7 for "second "
    // gives 13.
    QCOMPARE(window.ReceivedBytes, 0);
    QVERIFY(device.peer().send("second "));
    QTRY_COMPARE(window.capture().size(), 13);

    // Unplugging and plugging the named device back in reopens the link with no click, as the
    // button's text shows.
    QVERIFY(device.unplug());
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Link lost - Close Communication Port"));
    QVERIFY(device.plugIn());
    QTRY_COMPARE(window.btnOpen->text(), QStringLiteral("Close Communication Port"));
    QVERIFY(device.peer().send("third"));
    // 13 + 5 for "third" gives 18, all in the same capture across the close and the loss.
    QTRY_COMPARE(window.lblCapture->text(), QStringLiteral("Capturing to lintaro-20260301-120509: 18 bytes"));
    QCOMPARE(window.lblCapture->toolTip(), capturePath);

    // Closing the window ends the capture; its thread writes everything.
    window.close();
    QVERIFY(!window.capture().isActive());
    // Called as the program does at exit: it waits for the capture's thread, so the whole text is
    // in the file afterwards.
    window.finishCaptureAtExit();
    QVERIFY(!window.capture().isFinishing());
    QCOMPARE(fileBytes(capturePath), QByteArray("first second third"));
}

void tst_CaptureWindow::fullDiskStopsOnlyTheCapture_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    // The English row takes the system's own wording for ENOSPC, while the Chinese rows expect the
    // window's translated wording of that reason.
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("English") << "mnuEnglish" << "Error message"
                             << "Capture to /dev/full stopped: the file could not be written. What was "
                                "written before stays in it.\nThe system reports: " + reason;
    QTest::newRow("Simplified") << "mnuSimplified" << "错误讯息"
                                << "捕获到 /dev/full 已停止：无法写入文件。之前写入的内容仍保留在文件中。\n系统报告：设备上没有剩余空间";
    QTest::newRow("Traditional") << "mnuTraditional" << "錯誤訊息"
                                 << "擷取到 /dev/full 已停止：無法寫入檔案。之前寫入的內容仍保留在檔案中。\n系統回報：裝置上沒有剩餘空間";
}

void tst_CaptureWindow::fullDiskStopsOnlyTheCapture()
{
    QFETCH(QString, item);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    SerialLinkedWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;
    // The language is picked through its menu action, found by object name, before anything that
    // shows text happens.
    window.findChild<QAction *>(item)->trigger();
    QVERIFY(shown.open());
    // Append mode, since /dev/full accepts the open but fails every write.
    QVERIFY(window.startCapture(QStringLiteral("/dev/full"), CaptureFormat::Raw, true));

    BoxAnswerer answerer;
    QVERIFY(device.send("abc"));
    QTRY_COMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].caption, caption);
    QCOMPARE(answerer.boxes()[0].text, text);
    // The box text must be selectable so the user can copy the path and reason.
    QVERIFY(answerer.boxes()[0].interaction & Qt::TextSelectableByMouse);
    QVERIFY(!window.capture().isActive());
    QVERIFY(window.mnuCapture->isEnabled());
    QVERIFY(!window.mnuStopCapture->isEnabled());

    // The link and the views go on.
    QVERIFY(window.PortOpened);
    // Later bytes reach the view while the stopped capture raises no second box.
    QVERIFY(device.send("def"));
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("abcdef"));
    QCOMPARE(answerer.boxes().size(), 1);
}

void tst_CaptureWindow::unopenableFileSaysWhy()
{
    ShownWindow shown;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/capture"));
    BoxAnswerer answerer;
    // startCapture returns only after its box is closed; the answerer's timer runs inside the
    // box's own event loop and accepts it, so the box is already counted when the call returns.
    QVERIFY(!shown.window.startCapture(path, CaptureFormat::Raw, false));
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].caption, QStringLiteral("Error message"));
    QCOMPARE(answerer.boxes()[0].text, QStringLiteral("Cannot capture to %1.\nThe system reports: %2")
                                           .arg(path, QString::fromLocal8Bit(std::strerror(ENOENT))));
    QVERIFY(answerer.boxes()[0].interaction & Qt::TextSelectableByMouse);
    QVERIFY(!shown.window.capture().isActive());
    QVERIFY(shown.window.mnuCapture->isEnabled());
}

// The dialog opens in the folder used last with the format used last and a name of the
// moment; an existing file is replaced or appended to as the user answers; the choices
// join the settings file beside what it held.
void tst_CaptureWindow::dialogChoosesFileFormatAndMode()
{
    IsolatedSettings settings;
    QTemporaryDir dir;
    // The unrelated keys NetPort and Kept are there to check that writing the capture choices
    // keeps what the file already held.
    QVERIFY(settings.store(QStringLiteral(R"({"CaptureFolder": "%1", "NetPort": "7001", "Kept": [1]})")
                               .arg(dir.path()).toUtf8()));
    const QString path = dir.filePath(QStringLiteral("kept.log"));
    // An existing file makes the window ask whether to replace it or append to it.
    QVERIFY(writeFileBytes(path, "earlier\n"));
    // The window is built after the settings are stored, so it reads the seeded folder.
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PtyPeer device;
    openSerial(window, device.devicePath());
    QVERIFY(window.PortOpened);

    QString title;
    QString folder;
    QString name;
    QString filter;
    QString defaultButton;
    // Makes a step for the file dialog: it records the title, folder, proposed name and selected
    // filter as the dialog opened them, then picks the given filter if there is one, picks the
    // existing file and accepts.
    const auto choose = [&](const QString &chosenFilter) {
        return [&, chosenFilter](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            filter = dialog->selectedNameFilter();
            if (!chosenFilter.isEmpty())
                dialog->selectNameFilter(chosenFilter);
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        };
    };
    // Makes a step for the replace-or-append box: it records which button is the default, then
    // clicks the named one.
    const auto answer = [&](const char *button) {
        return [&, button](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            QVERIFY(box);
            defaultButton = box->defaultButton()->objectName();
            box->findChild<QAbstractButton *>(QLatin1String(button))->click();
        };
    };

    {
        // The steps are taken in the order the dialogs appear: first the file dialog, then the box
        // about the existing file.
        DialogSteps steps({choose(QStringLiteral("Timestamped log (*)")), answer("btnReplace")});
        window.mnuCapture->trigger();
        // Both dialogs are modal inside trigger, so both steps have run by the time it returns.
        QVERIFY(steps.done());
    }
    QCOMPARE(title, QStringLiteral("Capture to File"));
    QCOMPARE(folder, dir.path());
    QVERIFY2(QRegularExpression(QStringLiteral("^lintaro-\\d{8}-\\d{6}$")).match(name).hasMatch(), qPrintable(name));
    // The seeded settings hold no CaptureFormat, so the dialog opens on raw bytes; no
    // CaptureAppend either, so Append is the default.
    QCOMPARE(filter, QStringLiteral("Raw bytes (*)"));
    QCOMPARE(defaultButton, QStringLiteral("btnAppend"));
    QVERIFY(window.capture().isActive());
    // Replace emptied the file as the capture began.
    QCOMPARE(fileBytes(path), QByteArray());
    QVERIFY(device.send("one"));
    // One log line of "one" is 39 bytes: a 23-character time, two spaces, "6F 6E 65" (8), two
    // spaces, the 3 text characters and the newline.
    QTRY_COMPARE(window.capture().size(), 23 + 2 + 8 + 2 + 3 + 1);
    window.mnuStopCapture->trigger();

    const QJsonObject stored = settings.stored();
    QCOMPARE(stored.value(QStringLiteral("CaptureFolder")).toString(), dir.path());
    // 1 is the log format chosen above and 0 is Replace.
    QCOMPARE(stored.value(QStringLiteral("CaptureFormat")).toInt(-1), 1);
    QCOMPARE(stored.value(QStringLiteral("CaptureAppend")).toInt(-1), 0);
    QCOMPARE(stored.value(QStringLiteral("NetPort")).toString(), QStringLiteral("7001"));
    QCOMPARE(stored.value(QStringLiteral("Kept")).toArray().size(), 1);

    // The second time, once the first has finished with its file: the log format and
    // Replace come first; Append is chosen.
    QTRY_VERIFY(window.mnuCapture->isEnabled());
    {
        DialogSteps steps({choose(QString()), answer("btnAppend")});
        window.mnuCapture->trigger();
        QVERIFY(steps.done());
    }
    // The dialog now opens on the log format and with Replace as the default, the choices stored
    // the first time.
    QCOMPARE(filter, QStringLiteral("Timestamped log (*)"));
    QCOMPARE(defaultButton, QStringLiteral("btnReplace"));
    QVERIFY(device.send("two"));
    // Appending starts the size at the 39 bytes already in the file, so another 39-byte line makes
    // 78.
    QTRY_COMPARE(window.capture().size(), 2 * (23 + 2 + 8 + 2 + 3 + 1));
    window.mnuStopCapture->trigger();
    QTRY_VERIFY(!window.capture().isFinishing());
    const std::optional<QList<CaptureLogLine>> lines = readCaptureLog(fileBytes(path));
    QVERIFY(lines);
    QCOMPARE(lines->size(), 2);
    QCOMPARE(lines->at(0).bytes + lines->at(1).bytes, QByteArray("onetwo"));

    // Cancel starts nothing.
    QVERIFY(window.mnuCapture->isEnabled());
    {
        // A cancelled file dialog is followed by no box, so one step is enough.
        DialogSteps steps({[](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); }});
        window.mnuCapture->trigger();
        QVERIFY(steps.done());
    }
    QVERIFY(!window.capture().isActive());
}

void tst_CaptureWindow::dialogSpeaksTheLanguage_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("texts");
    // In the order the step collects them: title, the three labels, the accept and cancel buttons,
    // then both filters.
    QTest::newRow("English") << "mnuEnglish"
                             << QStringList{"Capture to File", "Look in:", "File name:", "Format:",
                                            "Capture", "Cancel", "Raw bytes (*)", "Timestamped log (*)"};
    QTest::newRow("Simplified") << "mnuSimplified"
                                << QStringList{"捕获到文件", "查找范围:", "文件名:", "格式:", "捕获",
                                               "取消", "原始字节 (*)", "带时间戳的日志 (*)"};
    QTest::newRow("Traditional") << "mnuTraditional"
                                 << QStringList{"擷取到檔案", "搜尋位置:", "檔案名稱:", "格式:", "擷取",
                                                "取消", "原始位元組 (*)", "附時間戳記的記錄 (*)"};
}

// The dialog's texts are the language's, and each is drawn whole.
void tst_CaptureWindow::dialogSpeaksTheLanguage()
{
    QFETCH(QString, item);
    QFETCH(QStringList, texts);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.findChild<QAction *>(item)->trigger();
    QStringList seen;
    QStringList cut;
    DialogSteps steps({[&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        seen << dialog->windowTitle();
        // Object names of the labels in Qt's own widget-based file dialog.
        for (const char *label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            seen << dialog->findChild<QLabel *>(QLatin1String(label))->text();
        const auto *buttons = dialog->findChild<QDialogButtonBox *>();
        seen << buttons->button(QDialogButtonBox::Save)->text() << buttons->button(QDialogButtonBox::Cancel)->text();
        seen << dialog->nameFilters();
        // Any visible label or button whose caption is wider, in its own font, than the widget
        // itself is recorded as cut off.
        for (QWidget *control : dialog->findChildren<QWidget *>()) {
            const auto *label = qobject_cast<QLabel *>(control);
            const auto *button = qobject_cast<QAbstractButton *>(control);
            const QString caption = label ? label->text() : button ? button->text() : QString();
            if (caption.isEmpty() || !control->isVisible())
                continue;
            if (control->fontMetrics().horizontalAdvance(caption) > control->width())
                cut << caption;
        }
        // Rejecting leaves no capture behind for the next row.
        dialog->reject();
    }});
    window.mnuCapture->trigger();
    QVERIFY(steps.done());
    QCOMPARE(seen, texts);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'|')));
}

void tst_CaptureWindow::pipeWithoutReaderIsRefused_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << "mnuEnglish"
                             << "Cannot capture to %1.\nNo program reads from this pipe. Start the program "
                                "that reads it, then capture again.";
    QTest::newRow("Simplified") << "mnuSimplified"
                                << "无法捕获到 %1。\n没有程序在读取这个管道。请先启动读取它的程序，然后重新捕获。";
    QTest::newRow("Traditional") << "mnuTraditional"
                                 << "無法擷取到 %1。\n沒有程式在讀取這個管道。請先啟動讀取它的程式，然後重新擷取。";
}

// A pipe that no program reads from is refused at once; the window never waits for a
// reader to come.
void tst_CaptureWindow::pipeWithoutReaderIsRefused()
{
    QFETCH(QString, item);
    QFETCH(QString, text);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.findChild<QAction *>(item)->trigger();
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    // If the window ever waited for a reader, the peer would open one after 20 seconds; rescued()
    // would then be true and the test would fail rather than hang.
    fifo.rescueAfter(kRescueMs);
    BoxAnswerer answerer;
    QVERIFY(!window.startCapture(fifo.path(), CaptureFormat::Raw, false));
    // Not rescued means startCapture returned without waiting on the pipe.
    QVERIFY(!fifo.rescued());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].text, text.arg(fifo.path()));
    QVERIFY(!window.capture().isActive());
    QVERIFY(window.mnuCapture->isEnabled());
}

// A reader that never reads, under a full-rate flood: the status bar counts only what the
// pipe took, the capture ends with its reason once the bound is reached, and the link and
// the views go on with every byte.
void tst_CaptureWindow::stalledPipeEndsTheCaptureAtTheBound()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    QVERIFY(fifo.openReader());
    fifo.rescueAfter(kRescueMs);
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QVERIFY(window.startCapture(fifo.path(), CaptureFormat::Raw, false));

    // More than the pipe and the bound together hold.
    const QByteArray line("0123456789 stalled reader\r\n");
    // The integer division drops any partial line, so the flood is a whole number of 27-byte
    // lines.
    const QByteArray sent = line.repeated((CaptureWriter::kMaxQueuedBytes + 4 * 1024 * 1024) / line.size());
    // Captures the grouped count at the end of the bar's text, such as "12,345".
    const QRegularExpression shownCount(QStringLiteral(": ([0-9,]+) bytes$"));
    qint64 mostShown = 0;
    // Keeps the largest count the bar showed during the flood; it is called on every poll of the
    // wait below.
    const auto look = [&] {
        const QRegularExpressionMatch match = shownCount.match(window.lblCapture->text());
        if (match.hasMatch())
            mostShown = qMax(mostShown, QLocale(QLocale::English).toLongLong(match.captured(1)));
    };
    BoxAnswerer answerer;
    FloodWriter flood;
    flood.start(device.masterFd(), sent);
    // The comma expression samples the bar first, then waits for the box that ends the capture.
    QTRY_VERIFY_WITH_TIMEOUT((look(), !answerer.boxes().isEmpty()), kFloodTimeoutMs);
    QVERIFY(!fifo.rescued());
    // The bar never counted more than the pipe can hold, so bytes still waiting in the queue were
    // never shown as captured.
    QVERIFY2(mostShown <= fifo.capacity(), qPrintable(QString::number(mostShown)));
    QCOMPARE(answerer.boxes().size(), 1);
    const QString boxText = answerer.boxes()[0].text;
    const QString expected = QStringLiteral("^Capture to %1 stopped: the file does not take the bytes as fast as "
                                            "they arrive\\. [0-9,]+ bytes that waited for it were not written; "
                                            "what it took before is kept\\.$")
                                 .arg(QRegularExpression::escape(fifo.path()));
    QVERIFY2(QRegularExpression(expected).match(boxText).hasMatch(), qPrintable(boxText));
    QVERIFY(!window.capture().isActive());
    QVERIFY(window.mnuCapture->isEnabled());
    QCOMPARE(window.lblCapture->text(),
             QStringLiteral("Capture to fifo stopped: %1 bytes written").arg(english(window.capture().size())));
    // The reader holds exactly the bytes the capture counted.
    QCOMPARE(fifo.drain().size(), window.capture().size());

    // After the capture ended, the link still delivers the whole flood, with no second box.
    QTRY_COMPARE_WITH_TIMEOUT(window.ReceivedBytes, sent.size(), kFloodTimeoutMs);
    QVERIFY(window.PortOpened);
    QCOMPARE(answerer.boxes().size(), 1);
}

void tst_CaptureWindow::stopAndQuitGiveUpAStalledPipe_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop Capture") << "mnuStopCapture";
    QTest::newRow("File > Exit") << "mnuExit";
    QTest::newRow("window closed") << "close";
}

// A stop or a quit while the pipe takes nothing never holds the window: the bar says the
// capture is finishing, and once the pipe has taken nothing for the give-up wait, a box
// says how much was not written and the bar how the capture ended.
void tst_CaptureWindow::stopAndQuitGiveUpAStalledPipe()
{
    QFETCH(QString, how);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    FifoPeer fifo;
    QVERIFY(fifo.isValid());
    QVERIFY(fifo.openReader());
    fifo.rescueAfter(kRescueMs);
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QVERIFY(window.startCapture(fifo.path(), CaptureFormat::Raw, false));
    const QByteArray sent = sessionBytes();
    FloodWriter flood;
    flood.start(device.masterFd(), sent);
    QTRY_COMPARE_WITH_TIMEOUT(window.ReceivedBytes, sent.size(), kFloodTimeoutMs);
    QTRY_VERIFY(window.capture().size() > 0);

    BoxAnswerer answerer;
    // Each row ends the capture its own way: a menu action found by object name, or closing the
    // window.
    if (how == QLatin1String("close"))
        window.close();
    else
        window.findChild<QAction *>(how)->trigger();
    // Right after, the capture is stopped but its thread still holds bytes, no box is shown yet,
    // and neither menu item is offered.
    QVERIFY(!window.capture().isActive());
    QVERIFY(window.capture().isFinishing());
    QCOMPARE(answerer.boxes().size(), 0);
    QVERIFY(!window.mnuCapture->isEnabled());
    QVERIFY(!window.mnuStopCapture->isEnabled());
    // Only Stop Capture leaves the window on screen; Exit and closing hide it.
    QCOMPARE(window.isVisible(), how == QLatin1String("mnuStopCapture"));
    // The bar counts what is still to write: had the pipe taken 65,536 of the 565,185 bytes, it
    // would say 499,649.
    QCOMPARE(window.lblCapture->text(), QStringLiteral("Finishing capture to fifo: %1 bytes to write")
                                             .arg(english(sent.size() - window.capture().size())));
    if (how != QLatin1String("mnuStopCapture"))
        window.finishCaptureAtExit();
    QTRY_COMPARE(answerer.boxes().size(), 1);
    QVERIFY(!fifo.rescued());
    QVERIFY(!window.capture().isFinishing());
    const QByteArray got = fifo.drain();
    QCOMPARE(got.size(), window.capture().size());
    // What the reader got is the start of the session in order, with nothing skipped.
    QVERIFY(got == sent.left(got.size()));
    QCOMPARE(answerer.boxes()[0].text,
             QStringLiteral("Capture to %1 stopped: the file took nothing for 2 seconds, so %2 bytes that waited "
                            "for it were not written. What it took before is kept.")
                 .arg(fifo.path(), english(sent.size() - got.size())));
    QCOMPARE(window.lblCapture->text(),
             QStringLiteral("Capture to fifo stopped: %1 bytes written").arg(english(got.size())));
    QVERIFY(window.mnuCapture->isEnabled());
}

void tst_CaptureWindow::removedFileSaysSo_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("text");
    QTest::newRow("English") << "mnuEnglish"
                             << "Capture to %1 stopped: the file was removed or renamed, so nothing more could "
                                "be written to it.";
    QTest::newRow("Simplified") << "mnuSimplified" << "捕获到 %1 已停止：文件已被删除或重命名，无法再写入。";
    QTest::newRow("Traditional") << "mnuTraditional" << "擷取到 %1 已停止：檔案已被刪除或重新命名，無法再寫入。";
}

// The box of a removed file does not promise that what was written stays in it.
void tst_CaptureWindow::removedFileSaysSo()
{
    QFETCH(QString, item);
    QFETCH(QString, text);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.findChild<QAction *>(item)->trigger();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("removed"));
    PtyPeer device;
    shown.openSerial(device.devicePath());
    QVERIFY(window.PortOpened);
    QVERIFY(window.startCapture(path, CaptureFormat::Raw, false));
    // Waiting until "kept" is in the file makes sure the capture has opened and written to it
    // before it is removed.
    QVERIFY(device.send("kept"));
    QTRY_COMPARE(fileBytes(path), QByteArray("kept"));
    QVERIFY(QFile::remove(path));
    BoxAnswerer answerer;
    // The next write after the removal is what ends the capture.
    QVERIFY(device.send("lost"));
    QTRY_COMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].text, text.arg(path));
    QVERIFY(!window.capture().isActive());
    // Only the capture ends; the link stays open.
    QVERIFY(window.PortOpened);
}

void tst_CaptureWindow::systemReasonInTheLanguage_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("English, no folder") << "mnuEnglish" << "no/such/file"
                                        << "Cannot capture to %1.\nThe system reports: No such file or directory";
    QTest::newRow("Simplified, no folder") << "mnuSimplified" << "no/such/file"
                                           << "无法捕获到 %1。\n系统报告：文件或目录不存在";
    QTest::newRow("Traditional, no folder") << "mnuTraditional" << "no/such/file"
                                            << "無法擷取到 %1。\n系統回報：檔案或目錄不存在";
    // A reason the table does not word stays in the system's words, and the box says so.
    QTest::newRow("English, link loop") << "mnuEnglish" << "loop/file"
                                        << "Cannot capture to %1.\nThe system reports: " + loop;
    QTest::newRow("Simplified, link loop") << "mnuSimplified" << "loop/file"
                                           << "无法捕获到 %1。\n系统报告（原文）：" + loop;
    QTest::newRow("Traditional, link loop") << "mnuTraditional" << "loop/file"
                                            << "無法擷取到 %1。\n系統回報（原文）：" + loop;
}

void tst_CaptureWindow::systemReasonInTheLanguage()
{
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(QString, text);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.findChild<QAction *>(item)->trigger();
    QTemporaryDir dir;
    // Two links that point at each other.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop")), dir.filePath(QStringLiteral("pool"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("pool")), dir.filePath(QStringLiteral("loop"))));
    // "no/such/file" fails with ENOENT because the folder does not exist.
    const QString path = dir.filePath(name);
    BoxAnswerer answerer;
    QVERIFY(!window.startCapture(path, CaptureFormat::Raw, false));
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].text, text.arg(path));
}

// A selection in either view shows its bytes in the status bar, as it is dragged; a
// double-click that empties a view takes it away.
void tst_CaptureWindow::selectedBytesInTheStatusBar()
{
    SerialLinkedWindow linked;
    TfrmModule &window = linked.window;
    QVERIFY(linked.open());
    // 10 bytes, the CR included.
    QVERIFY(linked.device.send("TEMP=21.5\r"));
    QTRY_COMPARE(window.ReceivedBytes, 10);
    window.views().paintNow();
    // With nothing selected the selection field is hidden.
    QVERIFY(!window.lblSelected->isVisible());

    // Over "TEMP=21.5" in the text view, and over the pairs of "21" in the hex view.
    const auto drag = [](ReceiveView *view, qint64 from, qint64 to) {
        const qint64 start = view->pane()->startPosition();
        const QRect first = view->cellRect(start + from);
        const QRect last = view->cellRect(start + to);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(first.left() + 1, first.center().y()));
        QTest::mouseMove(view->viewport(), QPoint(last.left() + 1, last.center().y()));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(last.left() + 1, last.center().y()));
    };
    // From cell 0 to the left edge of cell 9, the CR, selects the 9 bytes "TEMP=21.5".
    drag(window.moRecv, 0, 9);
    QVERIFY(window.lblSelected->isVisible());
    QCOMPARE(window.lblSelected->text(), QStringLiteral("Selected: 9 B"));
    // A byte takes three cells in the hex view: cell 15 starts byte 5, the "2", and cell 20 is the
    // space after byte 6, the "1", which selects "32 31", 2 bytes.
    drag(window.moRecvHex, 5 * 3, 7 * 3 - 1);
    QCOMPARE(window.lblSelected->text(), QStringLiteral("Selected: 2 B"));
    QCOMPARE(window.moRecvHex->selectedText(), QStringLiteral("32 31"));

    // The double-click empties the views, which takes the selection and its field away.
    QTest::mouseDClick(window.moRecv->viewport(), Qt::LeftButton);
    QVERIFY(!window.lblSelected->isVisible());
    QCOMPARE(window.views().selectedByteCount(), 0);
}

// A full application object is needed here, as these tests show windows and dialogs.
QTEST_MAIN(tst_CaptureWindow)
#include "tst_capturewindow.moc"
