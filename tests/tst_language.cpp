// Switching the interface language on the real window.
#include "files.h"
#include "link_peers.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace {

using Captions = QList<QPair<QString, QString>>;

// Every caption the language sets, read back from the window.
Captions captionsOf(TfrmModule &window)
{
    return {
        {"window", window.windowTitle()},
        {"mnuLanguage", window.mnuLanguage->title()},
        {"mnuEnglish", window.mnuEnglish->text()},
        {"mnuSimplified", window.mnuSimplified->text()},
        {"mnuTraditional", window.mnuTraditional->text()},
        {"mnuFile", window.mnuFile->title()},
        {"mnuAbout", window.mnuAbout->text()},
        {"mnuExit", window.mnuExit->text()},
        {"mnuCapture", window.mnuCapture->text()},
        {"mnuStopCapture", window.mnuStopCapture->text()},
        {"lblCounts", window.lblCounts->text()},
        {"btnOpen", window.btnOpen->text()},
        {"tsNet", window.pcPort->tabText(1)},
        {"tsCom", window.pcPort->tabText(0)},
        {"lblPort", window.lblPort->text()},
        {"lblNetPort", window.lblNetPort->text()},
        {"lblSpeed", window.lblSpeed->text()},
        {"gbRecv", window.gbRecv->title()},
        {"gbRecvHex", window.gbRecvHex->title()},
        {"gbSend", window.gbSend->title()},
        {"btnSend", window.btnSend->text()},
        {"btnSendHex", window.btnSendHex->text()},
        {"lblIP", window.lblIP->text()},
        {"chkSOH", window.chkSOH->text()},
        {"chkBCC", window.chkBCC->text()},
        {"chkEOF", window.chkEOF->text()},
    };
}

Captions expected(const QStringList &texts)
{
    const QStringList names = {"window", "mnuLanguage", "mnuEnglish", "mnuSimplified",
                               "mnuTraditional", "mnuFile", "mnuAbout", "mnuExit", "mnuCapture",
                               "mnuStopCapture", "lblCounts", "btnOpen",
                               "tsNet", "tsCom", "lblPort", "lblNetPort", "lblSpeed", "gbRecv",
                               "gbRecvHex", "gbSend", "btnSend", "btnSendHex"};
    Captions captions;
    for (qsizetype i = 0; i < names.size(); ++i)
        captions.append({names[i], texts[i]});
    // These keep their design texts in every language.
    captions.append({{"lblIP", "IP:"}, {"chkSOH", "SOH"}, {"chkBCC", "BCC"}, {"chkEOF", "EOF"}});
    return captions;
}

// Every control of the window, then the three titles of the menu bar.
const QStringList kControls = {
    "gbData", "gbRecv", "moRecv", "gbRecvHex", "moRecvHex", "gbSend", "edSend",
    "edSendHex", "btnSendHex", "btnSend", "chkEOF", "chkSOH", "edSOH", "chkBCC",
    "Panel1", "btnOpen", "pcPort", "tsCom", "lblPort", "lblSpeed", "cmbPort",
    "cmbBaudrate", "tsNet", "lblIP", "lblNetPort", "edIP", "edPort",
    "mnuFile", "mnuLanguage", "mnuAbout", "mnuSendFile", "mnuCapture", "mnuStopCapture",
    "lblCounts", "lblSelected", "lblReply", "lblCapture", "lblSendFile", "btnStopSend"};

// A caption, the size it needs in its font, and the room the control gives it.
struct Caption {
    QString text;
    QSize needed;
    QRect room;
};

// Bytes in a long session's counts, as the status bar shows them.
constexpr qint64 kLargeCount = 9'876'543'210;

QSize textSize(const QFont &font, const QString &text)
{
    // A menu title's "&" marks its accelerator and is not drawn.
    return QFontMetrics(font).size(Qt::TextShowMnemonic, text);
}

// The room of a group box's title: from where its style puts the title to the box's right
// edge, cut off above every child that lies under the title.
QRect titleRoom(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    QRect room(label.topLeft(), QPoint(box->width() - 1, label.bottom()));
    for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect place = child->geometry();
        if (place.left() <= label.right() && place.right() >= label.left())
            room.setBottom(std::min(room.bottom(), place.top() - 1));
    }
    return room;
}

// The text rectangle of a tab, as the tab bar's style lays the tab out.
QRect tabTextRoom(const QTabBar *bar, int index)
{
    QStyleOptionTab option;
    option.initFrom(bar);
    option.rect = bar->tabRect(index);
    option.text = bar->tabText(index);
    option.shape = bar->shape();
    option.documentMode = bar->documentMode();
    return bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
}

QRect buttonRoom(const QAbstractButton *button, QStyle::SubElement contents)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.iconSize = button->iconSize();
    if (const auto *push = qobject_cast<const QPushButton *>(button); push && push->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    return button->style()->subElementRect(contents, &option, button);
}

// The caption of the control named name, or none when it has none. A page's caption is
// its tab's; a menu title's room is its place on the menu bar.
std::optional<Caption> captionOf(TfrmModule &window, const QString &name)
{
    if (auto *menu = window.findChild<QMenu *>(name))
        return Caption{menu->title(), textSize(window.menuBar()->font(), menu->title()),
                       window.menuBar()->actionGeometry(menu->menuAction())};
    if (auto *action = window.findChild<QAction *>(name); action && window.mnuFile->actions().contains(action))
        return Caption{action->text(), textSize(window.mnuFile->font(), action->text()),
                       window.mnuFile->actionGeometry(action)};
    if (auto *action = window.findChild<QAction *>(name))
        return Caption{action->text(), textSize(window.menuBar()->font(), action->text()),
                       window.menuBar()->actionGeometry(action)};
    QWidget *control = window.findChild<QWidget *>(name);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        const int margin = label->margin();
        return Caption{label->text(), textSize(label->font(), label->text()),
                       label->contentsRect().adjusted(margin, margin, -margin, -margin)};
    }
    if (auto *check = qobject_cast<QCheckBox *>(control))
        return Caption{check->text(), textSize(check->font(), check->text()),
                       buttonRoom(check, QStyle::SE_CheckBoxContents)};
    if (auto *button = qobject_cast<QPushButton *>(control))
        return Caption{button->text(), textSize(button->font(), button->text()),
                       buttonRoom(button, QStyle::SE_PushButtonContents)};
    if (auto *box = qobject_cast<QGroupBox *>(control); box && !box->title().isEmpty())
        return Caption{box->title(), textSize(box->font(), box->title()), titleRoom(box)};
    if (const int tab = window.pcPort->indexOf(control); tab >= 0) {
        QTabBar *bar = window.pcPort->tabBar();
        return Caption{bar->tabText(tab), textSize(bar->font(), bar->tabText(tab)),
                       tabTextRoom(bar, tab)};
    }
    return std::nullopt;
}

// Where the control named name lies and the room its parent has for it.
QPair<QRect, QRect> placeOf(TfrmModule &window, const QString &name)
{
    if (auto *menu = window.findChild<QMenu *>(name))
        return {window.menuBar()->actionGeometry(menu->menuAction()), window.menuBar()->rect()};
    if (auto *action = window.findChild<QAction *>(name); action && window.mnuFile->actions().contains(action))
        return {window.mnuFile->actionGeometry(action), QRect(QPoint(), window.mnuFile->sizeHint())};
    if (auto *action = window.findChild<QAction *>(name))
        return {window.menuBar()->actionGeometry(action), window.menuBar()->rect()};
    const QWidget *control = window.findChild<QWidget *>(name);
    const QWidget *parent = control->parentWidget();
    // A group box's contents margins only guide layouts: its children lie over its frame
    // by design and are cut only at its edges. Its title is checked with its caption.
    if (qobject_cast<const QGroupBox *>(parent))
        return {control->geometry(), parent->rect()};
    return {control->geometry(), parent->contentsRect()};
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString rectText(QRect rect)
{
    return QStringLiteral("(%1,%2 %3)").arg(rect.x()).arg(rect.y()).arg(sizeText(rect.size()));
}

// A shown window with a serial device it can open. One lives at a time: a Windows test
// machine has the one COM port the runner bridges.
struct LinkedWindow : ShownWindow {
    SerialPeer device;

    // Presses Open with the device's name. True once the link is open.
    bool open()
    {
        openSerial(device.portName());
        return device.isValid() && window.PortOpened;
    }
};

} // namespace

class tst_Language : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void captions_data();
    void captions();
    void storedLanguageComesBack();
    void unknownStoredLanguageIsEnglish();
    void boxesSpeakTheLanguage_data();
    void boxesSpeakTheLanguage();
    void captionsFit_data();
    void captionsFit();
    void cleanupTestCase();

private:
    // The window of a language; with a link open, the status bar shows everything it can.
    TfrmModule &windowIn(const QString &item, bool linked);

    // One shown window per language and state, switched to it through its menu item.
    std::map<std::pair<QString, bool>, std::unique_ptr<LinkedWindow>> m_windows;
    QTemporaryDir m_captureDir;
};

void tst_Language::initTestCase()
{
    if (!settingsIsolated())
        QSKIP("the windows would write the user's own settings here");
}

void tst_Language::captions_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("texts");

    const QString english = QStringLiteral("&English");
    const QString simplified = QStringLiteral("&Simplified chinese(简体)");
    const QString traditional = QStringLiteral("&Traditional chinese(繁體)");
    QTest::newRow("English") << "mnuEnglish" << "English" << 0
                             << QStringList{"Lintaro 0140", "&Language", english, simplified,
                                            traditional, "&File", "&About", "E&xit",
                                            "&Capture to File…", "S&top Capture",
                                            "Received: 0  Sent: 0",
                                            "Open Communication Port", "NET", "COM", "Port:",
                                            "Port:", "Speed:", "Receive data",
                                            "Receive data(HEX)", "Send data", "Send",
                                            "Send(HEX)"};
    QTest::newRow("Simplified") << "mnuSimplified" << "ChineseGB" << 1
                                << QStringList{"Lintaro 0140", "语言(&Language)", english,
                                               simplified, traditional, "档案(&F)", "关于(&A)",
                                               "离开(&x)", "捕获到文件(&C)…", "停止捕获(&T)",
                                               "接收: 0  发送: 0", "开启通讯阜", "网路", "串列",
                                               "连接阜:", "连接阜:", "速率:", "接收资料",
                                               "接收资料(HEX)", "发送资料", "发送",
                                               "发送(HEX)"};
    QTest::newRow("Traditional") << "mnuTraditional" << "ChineseBIG5" << 2
                                 << QStringList{"Lintaro 0140", "語言(&Language)", english,
                                                simplified, traditional, "檔案(&F)", "關於(&A)",
                                                "離開(&x)", "擷取到檔案(&C)…", "停止擷取(&T)",
                                                "接收: 0  發送: 0", "開啟通訊阜", "網路", "串列",
                                                "連接阜:", "連接阜:", "速率:", "接收資料",
                                                "接收資料(HEX)", "發送資料", "發送",
                                                "發送(HEX)"};
}

void tst_Language::captions()
{
    QFETCH(QString, item);
    QFETCH(QString, flag);
    QFETCH(int, index);
    QFETCH(QStringList, texts);

    IsolatedSettings settings;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Start from another language, so the switch must change every caption.
    window.mnuTraditional->trigger();
    window.mnuSimplified->trigger();
    if (item == QLatin1String("mnuSimplified"))
        window.mnuEnglish->trigger();

    window.findChild<QAction *>(item)->trigger();
    QCOMPARE(captionsOf(window), expected(texts));
    QCOMPARE(window.LanguageIndex, index);
    QCOMPARE(window.LanguageFlag, flag);
    QCOMPARE(window.mnuEnglish->isChecked(), index == 0);
    QCOMPARE(window.mnuSimplified->isChecked(), index == 1);
    QCOMPARE(window.mnuTraditional->isChecked(), index == 2);
    QCOMPARE(window.font().pointSize(), index == 0 ? 10 : 12);
    // The receive views keep their own fixed-pitch font.
    QCOMPARE(window.moRecv->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(window.moRecvHex->font().pixelSize(), 13);
    QCOMPARE(window.btnOpen->font().pointSize(), index == 0 ? 10 : 12);
    // The menu bar and the status bar grow with the font; the client area between them
    // keeps its size.
#ifdef Q_OS_WIN
    QEXPECT_FAIL("", "Windows: the status bar is a pixel taller than the room the window leaves it", Continue);
#endif
    QTRY_COMPARE(window.centralWidget()->geometry().bottom() + 1 + window.statusBar()->height(),
                 window.height());
    QCOMPARE(window.centralWidget()->height(), 638);
#ifdef Q_OS_WIN
    for (const char *row : {"Simplified", "Traditional"})
        QEXPECT_FAIL(row, "Windows: the window's fixed height leaves the status bar less than it asks for", Continue);
#endif
    QCOMPARE(window.minimumHeight(),
             window.menuBar()->sizeHint().height() + 638 + window.statusBar()->sizeHint().height());
    QCOMPARE(window.maximumHeight(), window.minimumHeight());
}

void tst_Language::storedLanguageComesBack()
{
    IsolatedSettings settings;
    {
        TfrmModule window(oneTestPort);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.mnuTraditional->trigger();
    }
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.LanguageIndex, 2);
    QVERIFY(window.mnuTraditional->isChecked());
    QVERIFY(!window.mnuEnglish->isChecked() && !window.mnuSimplified->isChecked());
    QCOMPARE(window.gbSend->title(), QStringLiteral("發送資料"));
}

void tst_Language::unknownStoredLanguageIsEnglish()
{
#ifdef Q_OS_WIN
    QSKIP("writes the settings file of Linux; tst_settings_win reads stored values from the registry");
#endif
    IsolatedSettings settings;
    QVERIFY(settings.store(R"({"LanguageFlag": "chinesegb"})"));
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.LanguageIndex, 0);
    QCOMPARE(window.LanguageFlag, QStringLiteral("chinesegb"));
    QVERIFY(window.mnuEnglish->isChecked());
    QCOMPARE(window.btnOpen->text(), QStringLiteral("Open Communication Port"));
}

void tst_Language::boxesSpeakTheLanguage_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("aboutCaption");
    QTest::addColumn<QString>("aboutText");
    QTest::addColumn<QString>("errorCaption");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("English") << "mnuEnglish" << "About"
                             << "This tool support net and serial communication test."
                             << "Error message"
                             << "Open communication port error!\nThere is no device /dev/lintaro-no-such-port. "
                                "Check that the adapter is plugged in, or choose a port from the list.";
    QTest::newRow("Simplified") << "mnuSimplified" << "关于"
                                << "本程式为通讯测试程式，提供网路与串口通讯测试使用。"
                                << "错误讯息"
                                << "开启通讯阜错误!\n设备 /dev/lintaro-no-such-port 不存在。"
                                   "请检查转接器是否已插好，或从列表中选择端口。";
    QTest::newRow("Traditional") << "mnuTraditional" << "關於"
                                 << "本程式為通訊測試程式，提供網路與串口通訊測試使用。"
                                 << "錯誤訊息"
                                 << "開啟通訊阜錯誤!\n裝置 /dev/lintaro-no-such-port 不存在。"
                                    "請檢查轉接器是否已插好，或從清單中選擇連接埠。";
}

void tst_Language::boxesSpeakTheLanguage()
{
#ifdef Q_OS_WIN
    QSKIP("its failure texts name a Linux device path; tst_window_win::openFailuresNameTheComPort "
          "holds the Windows texts in the three languages");
#endif
    QFETCH(QString, item);
    QFETCH(QString, aboutCaption);
    QFETCH(QString, aboutText);
    QFETCH(QString, errorCaption);
    QFETCH(QString, errorText);

    IsolatedSettings settings;
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Start from another language, so the choice must change the boxes' texts.
    window.mnuTraditional->trigger();
    if (item == QLatin1String("mnuTraditional"))
        window.mnuEnglish->trigger();
    window.findChild<QAction *>(item)->trigger();
    window.cmbPort->setEditText(QStringLiteral("/dev/lintaro-no-such-port"));

    BoxAnswerer answerer;
    window.mnuAbout->trigger();
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QCOMPARE(answerer.boxes().size(), 2);
    QCOMPARE(answerer.boxes()[0].caption, aboutCaption);
    QCOMPARE(answerer.boxes()[0].text, aboutText);
    QCOMPARE(answerer.boxes()[1].caption, errorCaption);
    QCOMPARE(answerer.boxes()[1].text, errorText);
    for (const BoxAnswerer::Box &box : answerer.boxes())
        QVERIFY(!box.hasIcon);
}

TfrmModule &tst_Language::windowIn(const QString &item, bool linked)
{
    if (linked && !m_windows.count({item, linked})) {
        for (auto it = m_windows.begin(); it != m_windows.end();)
            it = it->first.second ? m_windows.erase(it) : std::next(it);
    }
    std::unique_ptr<LinkedWindow> &shown = m_windows[{item, linked}];
    if (!shown) {
        shown = std::make_unique<LinkedWindow>();
        // Come from another language, as a user who switches does.
        const char *other = item == QLatin1String("mnuTraditional") ? "mnuEnglish" : "mnuTraditional";
        shown->window.findChild<QAction *>(QLatin1String(other))->trigger();
        shown->window.findChild<QAction *>(item)->trigger();
        // The status bar as a long session shows it: large counts, a capture running; with a
        // link, received bytes selected, a send waiting for its reply and a file going to a
        // device that reads nothing.
        if (linked && shown->open() && shown->device.send("TEMP=21.5\r")) {
            (void)QTest::qWaitFor([&shown] { return shown->window.ReceivedBytes == 10; });
            shown->window.moRecv->selectAll();
            shown->window.edSend->setText(QStringLiteral("A"));
            shown->window.btnSend->click();
            const QString file = m_captureDir.filePath(QStringLiteral("vectors.bin"));
            if (writeFileBytes(file, QByteArray(1 << 20, 'x')))
                shown->window.startSendFile(file);
        }
        shown->window.ReceivedBytes = kLargeCount;
        shown->window.SentBytes = kLargeCount;
        // A capture that does not start leaves its label empty, which captionsFit reports.
        shown->window.startCapture(m_captureDir.filePath(QStringLiteral("lintaro-20261213-170859")),
                                   CaptureFormat::Raw, false);
        shown->window.tmrStatus->start();
        (void)QTest::qWaitFor([&shown] { return !shown->window.tmrStatus->isActive(); });
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return shown->window;
}

void tst_Language::captionsFit_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("control");

    const QList<QPair<const char *, const char *>> languages = {
        {"English", "mnuEnglish"}, {"Simplified", "mnuSimplified"}, {"Traditional", "mnuTraditional"}};
    for (const auto &[language, item] : languages)
        for (const QString &control : kControls)
            QTest::addRow("%s %s", language, qPrintable(control)) << QString::fromLatin1(item) << control;
}

// In every language each caption is drawn whole, in the font its control really has, and
// each control lies wholly inside its parent's contents, so nothing is cut off.
void tst_Language::captionsFit()
{
    QFETCH(QString, item);
    QFETCH(QString, control);

    // The status bar, and what only an open link shows, are looked at in a window with a
    // link, where the bar is at its fullest.
    static const QStringList linked = {"mnuSendFile", "lblCounts", "lblSelected", "lblReply", "lblCapture",
                                       "lblSendFile", "btnStopSend"};
    TfrmModule &window = windowIn(item, linked.contains(control));
    // A page lays out its controls when it is shown; look at each as a user would.
    if (QWidget *widget = window.findChild<QWidget *>(control))
        for (QWidget *page : {window.tsCom, window.tsNet})
            if (page == widget || page->isAncestorOf(widget))
                window.pcPort->setCurrentWidget(page);
    QCoreApplication::processEvents();

    const auto [place, parent] = placeOf(window, control);
#ifdef Q_OS_WIN
    for (const char *row : {"English lblSelected", "English btnStopSend", "Simplified lblSelected", "Simplified btnStopSend"})
        QEXPECT_FAIL(row, "Windows: 30 pixels high in a status bar of 28 or 29", Continue);
#endif
    QVERIFY2(parent.contains(place),
             qPrintable(QStringLiteral("%1 at %2 sticks out of its parent's contents %3")
                            .arg(control, rectText(place), rectText(parent))));

    const std::optional<Caption> caption = captionOf(window, control);
    if (!caption)
        return;
    QVERIFY2(!caption->text.isEmpty() || control != QLatin1String("lblCapture"), "no capture runs");
#ifdef Q_OS_WIN
    for (const char *row : {"Traditional gbRecv", "Traditional gbRecvHex", "Traditional gbSend"})
        QEXPECT_FAIL(row, "Windows: the group title's face needs 17 pixels, the frame leaves it 16", Continue);
#endif
    QVERIFY2(caption->needed.width() <= caption->room.width()
                 && caption->needed.height() <= caption->room.height(),
             qPrintable(QStringLiteral("\"%1\" needs %2, %3 gives it %4")
                            .arg(caption->text, sizeText(caption->needed), control,
                                 rectText(caption->room))));
}

void tst_Language::cleanupTestCase()
{
    m_windows.clear();
}

QTEST_MAIN(tst_Language)
#include "tst_language.moc"
