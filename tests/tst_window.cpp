// The main window as built: its controls, menu, keys and texts.
#include "window_fixture.h"

#include "UiText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

namespace {

// A port name that no system has, so a press of Open fails without touching a device.
const QString kMissingPort = QStringLiteral("/dev/lintaro-no-such-port");

// Picks the shown text by the widget's kind, checked in this order: group box title, any button's
// text (push buttons and check boxes alike), line edit text, label text, the combo box's current
// text, and a ReceiveView's plain text. Any other kind, such as the plain panel or the tab widget,
// gives an empty string, so its row in controls_data expects "".
QString designText(QWidget *widget)
{
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        return box->title();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    if (auto *view = qobject_cast<ReceiveView *>(widget))
        return view->toPlainText();
    return {};
}

} // namespace

// Each test builds its own TfrmModule from oneTestPort, so no state passes from one test to the
// next except through m_settings.
class tst_Window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void windowFrame();
    void views();
    void tabOrder_data();
    void tabOrder();
    void enterPressesOpen_data();
    void enterPressesOpen();
    void recvViewKeepsEnterAndTab();
    void focusedSendButtonTakesEnter();
    void uiTextTable();
    void exitClosesWindow();

private:
    // Held for the whole life of the test object, so it spans every test function, initTestCase
    // included.
    IsolatedSettings m_settings;
};

void tst_Window::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so no window is built unless
    // settingsIsolated() holds.
    if (!settingsIsolated())
        QSKIP("the window would write the user's own settings here");
}

// One row per designed control: object name, a class it must inherit, its direct parent's object
// name, geometry relative to that parent, and the text designText should find.
void tst_Window::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // The row tag is the control's name, so a failing row names the control.
    auto row = [](const char *name, const char *kind, const char *parent, QRect geometry,
                  const char *text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                            << QString::fromLatin1(parent) << geometry
                            << QString::fromLatin1(text);
    };
    // gbData starts at 113, where Panel1 ends, and 113 + 525 = 638, the client height that
    // windowFrame checks.
    row("gbData", "QGroupBox", "client", {0, 113, 772, 525}, "");
    row("gbRecv", "QGroupBox", "gbData", {2, 18, 768, 223}, "Reciver data");
    // Each view sits 2 px in and 18 px down in its group, and 2 + 764 + 2 = 768, its group's
    // width.
    row("moRecv", "ReceiveView", "gbRecv", {2, 18, 764, 203}, "");
    row("gbRecvHex", "QGroupBox", "gbData", {2, 241, 768, 203}, "Reciver data (Hex)");
    row("moRecvHex", "ReceiveView", "gbRecvHex", {2, 18, 764, 183}, "");
    row("gbSend", "QGroupBox", "gbData", {2, 444, 768, 79}, "Send data");
    row("edSend", "QLineEdit", "gbSend", {8, 17, 417, 24}, "A");
    row("edSendHex", "QLineEdit", "gbSend", {8, 49, 630, 24}, "42 31 0D");
    row("btnSendHex", "QPushButton", "gbSend", {640, 48, 121, 25}, "Send (Hex)");
    row("btnSend", "QPushButton", "gbSend", {640, 16, 121, 25}, "Send");
    row("chkEOF", "QCheckBox", "gbSend", {587, 16, 49, 25}, "EOF");
    row("chkSOH", "QCheckBox", "gbSend", {435, 16, 49, 25}, "SOH");
    row("edSOH", "QLineEdit", "gbSend", {486, 17, 25, 24}, "01");
    row("chkBCC", "QCheckBox", "gbSend", {523, 16, 49, 25}, "BCC");
    row("Panel1", "QWidget", "client", {0, 0, 772, 113}, "");
    // btnOpen starts at 372, 4 px right of pcPort's right edge at 8 + 360 = 368.
    row("btnOpen", "QPushButton", "Panel1", {372, 32, 396, 81}, "Open");
    row("pcPort", "QTabWidget", "Panel1", {8, 8, 360, 105}, "");
    // The parents tsCom and tsNet are the pages of pcPort, so these geometries are relative to a
    // page.
    row("lblPort", "QLabel", "tsCom", {0, 9, 71, 28}, "Port:");
    row("lblSpeed", "QLabel", "tsCom", {0, 45, 71, 28}, "Speed:");
    row("cmbPort", "QComboBox", "tsCom", {80, 5, 225, 24}, "COM1");
    row("cmbBaudrate", "QComboBox", "tsCom", {80, 43, 225, 24}, "115200,n,8,1");
    row("lblIP", "QLabel", "tsNet", {0, 9, 73, 28}, "IP:");
    row("lblNetPort", "QLabel", "tsNet", {0, 45, 73, 28}, "Port:");
    row("edIP", "QLineEdit", "tsNet", {80, 5, 225, 24}, "192.168.1.101");
    row("edPort", "QLineEdit", "tsNet", {80, 43, 81, 24}, "5003");
}

// findChild searches all descendants by object name; the parent check looks only at the direct
// parentWidget.
void tst_Window::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    TfrmModule window(oneTestPort);
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // inherits also accepts a subclass; on failure the message prints the real class name.
    QVERIFY2(widget->inherits(qPrintable(kind)), widget->metaObject()->className());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(designText(widget), text);
}

// The window is shown and exposed first, so sizes and flags are those of a real top-level window.
void tst_Window::windowFrame()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.centralWidget()->size(), QSize(772, 638));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(window.windowTitle(), QStringLiteral("Lintaro 0140"));

    // 18 modes, with the eleventh (index 10) selected; controls expects 115200,n,8,1 as the shown
    // text.
    QCOMPARE(window.cmbBaudrate->count(), 18);
    QCOMPARE(window.cmbBaudrate->currentIndex(), 10);
    QCOMPARE(window.cmbBaudrate->itemText(0), QStringLiteral("4800,n,8,1"));
    QCOMPARE(window.cmbBaudrate->itemText(17), QStringLiteral("921600,e,8,1"));
    QVERIFY(window.cmbPort->isEditable() && window.cmbBaudrate->isEditable());
    QCOMPARE(window.edSOH->maxLength(), 2);
    QCOMPARE(window.edIP->maxLength(), 15);
    QVERIFY(window.chkEOF->isChecked());
    QVERIFY(!window.chkSOH->isChecked() && !window.chkBCC->isChecked());
    QCOMPARE(window.pcPort->currentWidget(), window.tsCom);
    QCOMPARE(window.pcPort->widget(0), window.tsCom);
    QCOMPARE(window.pcPort->widget(1), window.tsNet);
    QVERIFY(window.gbData->isEnabled() && window.pcPort->isEnabled());
    // The reader's follow-up timer: single-shot, at once; nothing ticks.
    QVERIFY(!window.tmrPort->isActive());
    QVERIFY(window.tmrPort->isSingleShot());
    QCOMPARE(window.tmrPort->interval(), 0);
    // Reads the dynamic property "Tag" as an int; the window must start with 0 there.
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);

    // Three top-level entries: the File and Language menus, then About as a plain action with no
    // submenu.
    const QList<QAction *> bar = window.menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->menu(), window.mnuFile);
    QCOMPARE(bar[1]->menu(), window.mnuLanguage);
    QCOMPARE(bar[2], window.mnuAbout);
    QVERIFY(!window.mnuAbout->menu());
    const QList<QAction *> file = window.mnuFile->actions();
    // Five File entries, the fourth a separator before Exit.
    QCOMPARE(file.size(), 5);
    QCOMPARE(file[0], window.mnuSendFile);
    QCOMPARE(file[1], window.mnuCapture);
    QCOMPARE(file[2], window.mnuStopCapture);
    QVERIFY(file[3]->isSeparator());
    QCOMPARE(file[4], window.mnuExit);
    QCOMPARE(window.mnuLanguage->actions(),
             (QList<QAction *>{window.mnuEnglish, window.mnuSimplified, window.mnuTraditional}));
}

// Both receive views share the scroll bar policy, base colour and 13-pixel fixed-pitch font;
// edSend keeps the application's base colour, so the colour is set on the views only.
void tst_Window::views()
{
    TfrmModule window(oneTestPort);
    for (ReceiveView *view : {window.moRecv, window.moRecvHex}) {
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(view->palette().color(QPalette::Base), QColor(166, 202, 240));
        QCOMPARE(view->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(view->font().pixelSize(), 13);
        QVERIFY(view->font().fixedPitch());
    }
    QCOMPARE(window.edSend->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
}

// Each forward list starts at moRecvHex and ends at moRecv; the COM row has 11 + 3 = 14 names.
void tst_Window::tabOrder_data()
{
    QTest::addColumn<bool>("netPage");
    QTest::addColumn<QStringList>("forward"); // Tab from moRecvHex round to moRecv

    const QStringList dataGroup = {"moRecvHex", "edSend", "edSendHex", "btnSendHex", "btnSend",
                                   "chkEOF", "chkSOH", "edSOH", "chkBCC", "btnOpen", "pcPort"};
    // Only the controls of the page showing take the focus.
    QTest::newRow("COM page") << false << dataGroup + QStringList{"cmbPort", "cmbBaudrate", "moRecv"};
    QTest::newRow("NET page") << true << dataGroup + QStringList{"edPort", "edIP", "moRecv"};
}

// The window must be active for keyboard focus and Tab to work, hence the wait for activation
// before the page is chosen.
void tst_Window::tabOrder()
{
    QFETCH(bool, netPage);
    QFETCH(QStringList, forward);

    TfrmModule window(oneTestPort);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.pcPort->setCurrentWidget(netPage ? window.tsNet : window.tsCom);
    // The name of the control that has the focus: an editable combo box's edit and the
    // page tabs stand for their boxes.
    auto focused = [&window]() -> QString {
        QWidget *widget = QApplication::focusWidget();
        if (!widget)
            return {};
        // Checked first because the tab bar's parent is the tab widget, not a combo box.
        if (widget == window.pcPort->tabBar())
            return window.pcPort->objectName();
        // An editable combo box's line edit is its child, so the box's name is reported instead.
        if (qobject_cast<QComboBox *>(widget->parentWidget()))
            return widget->parentWidget()->objectName();
        return widget->objectName();
    };
    auto press = [](int key, Qt::KeyboardModifiers modifiers) {
        // Sends to whatever has the focus at that moment, so each press follows the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    };

    // moRecv keeps Tab and Shift+Tab as its own input, so the walks start beside it.
    window.moRecvHex->setFocus();
    QTRY_COMPARE(focused(), QStringLiteral("moRecvHex"));
    QStringList chain{focused()};
    // Presses Tab until the chain is as long as the expected list, 13 presses on the COM page; the
    // comparison comes only after the walk.
    while (chain.size() < forward.size()) {
        press(Qt::Key_Tab, Qt::NoModifier);
        chain << focused();
    }
    QCOMPARE(chain, forward);

    // The forward list reversed without its last entry, then moRecv appended: on the COM page
    // cmbBaudrate, cmbPort, pcPort, … moRecvHex, moRecv, the same length as forward.
    const QStringList backward = [&] {
        QStringList names(forward.rbegin() + 1, forward.rend());
        return names << QStringLiteral("moRecv");
    }();
    // The walk starts at the first backward name; for a combo box, focused() maps its line edit
    // back to the box.
    window.findChild<QWidget *>(backward.first())->setFocus();
    chain = {focused()};
    while (chain.size() < backward.size()) {
        // Shift+Tab arrives as Key_Backtab with the Shift modifier, as a desktop sends it.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        chain << focused();
    }
    QCOMPARE(chain, backward);
}

// Each row names a control where Return must click btnOpen; the page tabs are found by their
// object name qt_tabwidget_tabbar.
void tst_Window::enterPressesOpen_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"edSend", "edSendHex", "edSOH", "cmbPort", "cmbBaudrate", "chkEOF",
                             "chkSOH", "chkBCC"})
        QTest::newRow(name) << QString::fromLatin1(name);
    QTest::newRow("edIP") << QStringLiteral("edIP");
    QTest::newRow("edPort") << QStringLiteral("edPort");
    QTest::newRow("page tabs") << QStringLiteral("qt_tabwidget_tabbar");
    QTest::newRow("btnOpen itself") << QStringLiteral("btnOpen");
}

// The editable port text is set to kMissingPort, so each Open fails with a message box instead of
// opening a device.
void tst_Window::enterPressesOpen()
{
    QFETCH(QString, control);
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.cmbPort->setEditText(kMissingPort);
    auto *widget = window.findChild<QWidget *>(control);
    if (widget == window.edIP || widget == window.edPort) {
        // The NET page must never open its default, private address: leave the COM page
        // showing, so the press opens the missing serial port instead.
        window.pcPort->setCurrentWidget(window.tsNet);
        widget->setFocus();
        window.pcPort->setCurrentWidget(window.tsCom);
    }
    // The control receives focus before the press, as it would when the user works in it.
    widget->setFocus();
    QSignalSpy clicks(window.btnOpen, &QPushButton::clicked);
    BoxAnswerer answerer;
    // The key goes to the control itself, not to the focus widget.
    QTest::keyClick(widget, Qt::Key_Return);
    // Exactly one click: Return must not click Open twice nor click another button.
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(answerer.boxes().size(), 1);
    // section keeps the text up to the first line break, so the reason given on later lines may
    // vary.
    QCOMPARE(answerer.boxes()[0].text.section(u'\n', 0, 0), QStringLiteral("Open communication port error!"));
    // After the failed open the port list still holds exactly one entry.
    QCOMPARE(window.cmbPort->count(), 1);
}

// In either view, Return and Enter neither click Open nor add text; Tab in moRecv keeps the focus
// there.
void tst_Window::recvViewKeepsEnterAndTab()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicks(window.btnOpen, &QPushButton::clicked);
    for (ReceiveView *view : {window.moRecv, window.moRecvHex}) {
        view->setFocus();
        // Retried, as the focus may arrive only after events are processed.
        QTRY_COMPARE(QApplication::focusWidget(), view);
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(view->toPlainText(), QString());
    }
    window.moRecv->setFocus();
    QTest::keyClick(window.moRecv, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.moRecv);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(window.moRecv->toPlainText(), QString());
}

// With btnSend focused, Return clicks it and not the Open button.
void tst_Window::focusedSendButtonTakesEnter()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy sends(window.btnSend, &QPushButton::clicked);
    QSignalSpy opens(window.btnOpen, &QPushButton::clicked);
    window.btnSend->setFocus();
    QTest::keyClick(window.btnSend, Qt::Key_Return);
    QCOMPARE(sends.count(), 1);
    QCOMPARE(opens.count(), 0);
    // The sent bytes of edSend's "A" and a CR, each as two hex digits and a space, trailing one
    // included.
    QCOMPARE(window.edSendHex->text(), QStringLiteral("41 0D "));
}

void tst_Window::uiTextTable()
{
    // Every id below UiTextCount in all three languages must be non-empty; a failure prints the
    // id.
    for (int id = 0; id < UiTextCount; ++id)
        for (Language language : {Language::English, Language::ChineseGB, Language::ChineseBIG5})
            QVERIFY2(!UiText(UiTextId(id), language).isEmpty(), qPrintable(QString::number(id)));

    QCOMPARE(UiText(STR_TITLE, Language::ChineseBIG5), QStringLiteral("Lintaro 0140"));
    QCOMPARE(UiText(STR_OPEN_BUTTON, Language::English), QStringLiteral("Open Communication Port"));
    QCOMPARE(UiText(STR_LANGUAGE_MENU, Language::ChineseGB), QStringLiteral("语言(&Language)"));
    QCOMPARE(UiText(STR_OPEN_ERROR, Language::ChineseBIG5), QStringLiteral("開啟通訊阜錯誤!"));
    QCOMPARE(UiText(STR_LANGUAGE_ITEMS, Language::ChineseGB),
             QStringLiteral("&Simplified chinese(简体)"));
    QCOMPARE(UiText(STR_LANGUAGE_ITEMS, Language::ChineseBIG5),
             QStringLiteral("&Traditional chinese(繁體)"));
    // Full-width comma and full stop in the Chinese About texts, ASCII elsewhere.
    QCOMPARE(UiText(STR_ABOUT_TEXT, Language::ChineseGB),
             QStringLiteral("本程式为通讯测试程式，提供网路与串口通讯测试使用。"));
    QVERIFY(UiText(STR_ABOUT_TEXT, Language::ChineseBIG5).endsWith(QChar(0x3002)));
    QVERIFY(UiText(STR_PORT_LABEL, Language::ChineseBIG5).endsWith(QLatin1Char(':')));

    // The reasons of a failed open, the lost-link caption and the capture texts are
    // translated, and each translation fills in what the English one does. Only a few
    // short capture and sending words are written alike in both Chinese scripts.
    for (int id = STR_LOST_BUTTON; id < UiTextCount; ++id) {
        const QString english = UiText(UiTextId(id), Language::English);
        for (Language language : {Language::ChineseGB, Language::ChineseBIG5}) {
            const QString translated = UiText(UiTextId(id), language);
            QVERIFY2(translated != english, qPrintable(english));
            // Compared both ways, so a translation may neither drop nor add any of %1, %2 and %3.
            for (const char *placeholder : {"%1", "%2", "%3"})
                QCOMPARE(translated.contains(QLatin1String(placeholder)), english.contains(QLatin1String(placeholder)));
        }
        // The loop relies on these ids coming last in UiTextId, from STR_LOST_BUTTON up to
        // UiTextCount; only the five listed here may read the same in both Chinese scripts.
        const QList<int> alike = {STR_CAPTURE_FORMAT, STR_CANCEL_BUTTON, STR_APPEND_BUTTON, STR_REPLACE_BUTTON,
                                  STR_STOP_SENDING_BUTTON};
        if (!alike.contains(id))
            QVERIFY(UiText(UiTextId(id), Language::ChineseGB) != UiText(UiTextId(id), Language::ChineseBIG5));
    }
}

// Only visibility is checked: Exit must hide the shown window.
void tst_Window::exitClosesWindow()
{
    TfrmModule window(oneTestPort);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.mnuExit->trigger();
    QVERIFY(!window.isVisible());
}

// QTEST_MAIN builds the QApplication that the shown windows need.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
