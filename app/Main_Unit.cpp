// The window: its controls, menus and key routes, start-up, the languages, its close
// and its message boxes.
#include "Main_Unit.h"

#include "ByteTip.h"
#include "Colours.h"

#include "FrameComposer.h"
#include "PortBox.h"
#include "ReceiveViews.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// The central widget is held at exactly this size, and every geometry below is laid out inside it:
// Panel1 takes rows 0 to 113, and gbData starts at 113 with height 525, ending at 638.
// fitToClientArea adds the menu bar's and status bar's heights on top to get the window's fixed
// size.
constexpr QSize kClientSize(772, 638);
constexpr int kWindowFontPoints = 10;
constexpr int kSohMaxLength = 2;
constexpr int kIpMaxLength = 15;
// Index 10 in kModeStrings is "115200,n,8,1". Counting from 0: 4800 takes 0 and 1, 9600 takes 2
// and 3, and so on, so 115200 with n starts at 10. It only sets the combo's first pick, because
// FormCreate then puts the saved ComBaudRate into the edit text.
constexpr int kDefaultModeIndex = 10;

// Each rate appears twice, first with n and then with e, so an even index always selects the n
// variant. The strings become cmbBaudrate's items, and takeVisiblePage later copies the chosen or
// typed text into ComBaudRate unchanged.
const char *const kModeStrings[] = {
    "4800,n,8,1",   "4800,e,8,1",   "9600,n,8,1",   "9600,e,8,1",   "19200,n,8,1",
    "19200,e,8,1",  "38400,n,8,1",  "38400,e,8,1",  "57600,n,8,1",  "57600,e,8,1",
    "115200,n,8,1", "115200,e,8,1", "230400,n,8,1", "230400,e,8,1", "460800,n,8,1",
    "460800,e,8,1", "921600,n,8,1", "921600,e,8,1",
};

// Sets the object name, which the header says matches the member name, and the geometry in the
// parent's coordinates. It returns the same pointer with its own type, so a caller can assign the
// result straight to a typed member.
template <typename Widget>
Widget *place(Widget *widget, const char *name, QRect geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// Both receive views start sky blue. setLookColours later recolours moRecv but leaves moRecvHex
// out, so the hex view keeps this colour.
ReceiveView *makeView(QWidget *parent, const char *name, QRect geometry)
{
    auto *view = place(new ReceiveView(parent), name, geometry);
    setBaseColour(view, kSkyBlue);
    return view;
}

// Labels are right-aligned so their text ends next to the fields that start at x 80 on each page.
QLabel *makeLabel(QWidget *parent, const char *name, QRect geometry, const char *caption)
{
    auto *label = place(new QLabel(QString::fromLatin1(caption), parent), name, geometry);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QCheckBox *makeCheck(QWidget *parent, const char *name, QRect geometry, const char *caption,
                     bool ticked)
{
    auto *check = place(new QCheckBox(QString::fromLatin1(caption), parent), name, geometry);
    check->setChecked(ticked);
    return check;
}

// Takes a combo already built by the caller, so the PortComboBox subclass and a plain QComboBox go
// through the same setup.
QComboBox *makeCombo(QComboBox *combo, const char *name, QRect geometry)
{
    place(combo, name, geometry);
    // Being editable gives the combo the lineEdit() that routeKeys later filters. This must
    // therefore happen before routeKeys runs.
    combo->setEditable(true);
    // Enter in the box presses the Open button; it must never add the text as an item.
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

} // namespace

// Adapts a source of bare names into full entries with an empty second field, then delegates to
// the main constructor. The lambda keeps portNames by value and calls it on every m_ports() call,
// so each refresh sees the current names.
TfrmModule::TfrmModule(PortNameSource portNames, QWidget *parent)
    : TfrmModule(
          [portNames] {
              QList<SerialPortEntry> ports;
              for (const QString &name : portNames())
                  ports.append({name, QString()});
              return ports;
          },
          parent)
{
}

// The file sender gets two callbacks. One hands file bytes to sendBytes as a Stream rather than a
// Frame, and the other reports the link's write queue. They only touch m_link when called, which
// happens after construction.
TfrmModule::TfrmModule(PortSource ports, QWidget *parent)
    : QMainWindow(parent), m_ports(std::move(ports)),
      m_fileSender([this](QByteArrayView bytes) { sendBytes(bytes, SendKind::Stream); },
                   [this] { return m_link.bytesToWrite(); })
{
    // Started first, so nowNs() counts from window creation. The reply clock only works with
    // differences of these values.
    m_clock.start();
    setObjectName(QStringLiteral("frmModule"));
    setWindowTitle(QStringLiteral("Lintaro"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(kWindowFontPoints);
    setFont(font);

    // Order matters here. setTabOrders and routeKeys use the controls buildControls creates,
    // including the combos' line edits.
    buildControls();
    buildMenu();
    setTabOrders();
    routeKeys();

    // The reader runs when the link reports bytes; this timer only runs it once more
    // at once, after an open and after a read that filled the read buffer. Nothing
    // ticks while nothing arrives.
    tmrPort = new QTimer(this);
    tmrPort->setObjectName(QStringLiteral("tmrPort"));
    tmrPort->setSingleShot(true);
    tmrPort->setInterval(0);
    // The timer and the link's ready-read handler both end in tmrPortTimer. A single-shot,
    // zero-interval timer just queues one more read behind pending events.
    connect(tmrPort, &QTimer::timeout, this, &TfrmModule::tmrPortTimer);
    m_link.setReadyReadHandler([this] { tmrPortTimer(); });
    connect(&m_link, &PortLink::lostChanged, this, &TfrmModule::linkLostChanged);
    connect(&m_link, &PortLink::bytesWritten, this, &TfrmModule::linkBytesWritten);

    // The buffer is left uninitialised. Only the first count bytes that ReadAvailable reports are
    // ever passed on.
    m_readBuffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
    // Must follow buildControls, since it takes the two receive views.
    m_views = std::make_unique<ReceiveViews>(moRecv, moRecvHex);
    buildStatusBar();
    // The listener is set only after buildStatusBar, so the status labels exist by the time a
    // selection is first reported.
    m_views->setSelectionListener([this] { showSelection(); });
    // LanguageIndex is read when a tip is built, not when the callback is set. A language change
    // therefore shows in the next tip with no new callback.
    m_views->setByteTipText([this](const ReceiveViews::HoveredByte &byte) {
        return byteTipText(byte, static_cast<Language>(LanguageIndex));
    });
    // Needs the status bar built, because its size hint counts in the window height. FormShow
    // calls it again once the language font is applied.
    fitToClientArea();

    // Runs last: it fills the controls from saved settings, and its port refresh calls m_ports.
    FormCreate();
}

TfrmModule::~TfrmModule()
{
    // The link outlives the views by a moment; nothing it reports reaches them.
    m_link.setReadyReadHandler({});
}

void TfrmModule::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // A fixed client size lets the absolute geometries below stay correct; nothing in the window
    // is laid out by a layout manager.
    client->setFixedSize(kClientSize);
    setCentralWidget(client);

    gbData = place(new QGroupBox(client), "gbData", {0, 113, 772, 525});
    gbRecv = place(new QGroupBox(QStringLiteral("Reciver data"), gbData), "gbRecv", {2, 18, 768, 223});
    moRecv = makeView(gbRecv, "moRecv", {2, 18, 764, 203});
    gbRecvHex = place(new QGroupBox(QStringLiteral("Reciver data (Hex)"), gbData), "gbRecvHex",
                      {2, 241, 768, 203});
    moRecvHex = makeView(gbRecvHex, "moRecvHex", {2, 18, 764, 183});
    gbSend = place(new QGroupBox(QStringLiteral("Send data"), gbData), "gbSend", {2, 444, 768, 79});
    edSend = place(new QLineEdit(QStringLiteral("A"), gbSend), "edSend", {8, 17, 417, 24});
    edSend->setMaxLength(kSendTextMaxLength);
    // These starting texts stay as they are; FormCreate restores only the link fields.
    edSendHex = place(new QLineEdit(QStringLiteral("42 31 0D"), gbSend), "edSendHex", {8, 49, 630, 24});
    edSendHex->setMaxLength(kSendHexMaxLength);
    btnSendHex = place(new QPushButton(QStringLiteral("Send (Hex)"), gbSend), "btnSendHex",
                       {640, 48, 121, 25});
    btnSend = place(new QPushButton(QStringLiteral("Send"), gbSend), "btnSend", {640, 16, 121, 25});
    chkEOF = makeCheck(gbSend, "chkEOF", {587, 16, 49, 25}, "EOF", true);
    chkSOH = makeCheck(gbSend, "chkSOH", {435, 16, 49, 25}, "SOH", false);
    edSOH = place(new QLineEdit(QStringLiteral("01"), gbSend), "edSOH", {486, 17, 25, 24});
    // edSOH holds at most two characters, with "01" as its default.
    edSOH->setMaxLength(kSohMaxLength);
    chkBCC = makeCheck(gbSend, "chkBCC", {523, 16, 49, 25}, "BCC", false);

    Panel1 = place(new QWidget(client), "Panel1", {0, 0, 772, 113});
    btnOpen = place(new QPushButton(QStringLiteral("Open"), Panel1), "btnOpen", {372, 32, 396, 81});
    // The Tag property records whether the button closes (1) or opens (0). openTag and setOpenTag
    // read and write it, and btnOpenClick branches on it.
    btnOpen->setProperty("Tag", 0);
    pcPort = place(new QTabWidget(Panel1), "pcPort", {8, 8, 360, 105});
    tsCom = new QWidget;
    tsCom->setObjectName(QStringLiteral("tsCom"));
    pcPort->addTab(tsCom, QStringLiteral("COM"));
    lblPort = makeLabel(tsCom, "lblPort", {0, 9, 71, 28}, "Port:");
    lblSpeed = makeLabel(tsCom, "lblSpeed", {0, 45, 71, 28}, "Speed:");
    auto *portBox = new PortComboBox(tsCom);
    cmbPort = makeCombo(portBox, "cmbPort", {80, 5, 225, 24});
    // The list is read afresh each time it drops down: adapters come and go.
    portBox->beforePopup = [this] { refreshPortList(); };
    portBox->view()->setItemDelegate(new PortItemDelegate(portBox));
    // A starting item only. FormCreate refreshes the list, selects index 0, then writes the saved
    // port name as the edit text.
    cmbPort->addItem(QStringLiteral("COM1"));
    cmbPort->setCurrentIndex(0);
    cmbBaudrate = makeCombo(new QComboBox(tsCom), "cmbBaudrate", {80, 43, 225, 24});
    for (const char *mode : kModeStrings)
        cmbBaudrate->addItem(QLatin1String(mode));
    // An index out of range would leave no item chosen; 10 is inside the 18 entries.
    cmbBaudrate->setCurrentIndex(kDefaultModeIndex);
    tsNet = new QWidget;
    tsNet->setObjectName(QStringLiteral("tsNet"));
    pcPort->addTab(tsNet, QStringLiteral("NET"));
    lblIP = makeLabel(tsNet, "lblIP", {0, 9, 73, 28}, "IP:");
    lblNetPort = makeLabel(tsNet, "lblNetPort", {0, 45, 73, 28}, "Port:");
    edIP = place(new QLineEdit(QStringLiteral("192.168.1.101"), tsNet), "edIP", {80, 5, 225, 24});
    edIP->setMaxLength(kIpMaxLength);
    edPort = place(new QLineEdit(QStringLiteral("5003"), tsNet), "edPort", {80, 43, 81, 24});
    // COM is shown until FormCreate switches to the page of the saved link kind.
    pcPort->setCurrentWidget(tsCom);

    connect(btnOpen, &QPushButton::clicked, this, &TfrmModule::btnOpenClick);
    connect(btnSend, &QPushButton::clicked, this, &TfrmModule::btnSendClick);
    connect(btnSendHex, &QPushButton::clicked, this, &TfrmModule::btnSendHexClick);
}

void TfrmModule::buildMenu()
{
    mnuFile = menuBar()->addMenu(QStringLiteral("File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuSendFile = mnuFile->addAction(QStringLiteral("Send File…"));
    mnuSendFile->setObjectName(QStringLiteral("mnuSendFile"));
    // Send File and Stop Capture start disabled. Capture to File stays enabled, so a capture can
    // start with no link open.
    mnuSendFile->setEnabled(false);
    mnuCapture = mnuFile->addAction(QStringLiteral("Capture to File…"));
    mnuCapture->setObjectName(QStringLiteral("mnuCapture"));
    mnuStopCapture = mnuFile->addAction(QStringLiteral("Stop Capture"));
    mnuStopCapture->setObjectName(QStringLiteral("mnuStopCapture"));
    mnuStopCapture->setEnabled(false);
    mnuFile->addSeparator();
    mnuExit = mnuFile->addAction(QStringLiteral("Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));

    mnuLanguage = menuBar()->addMenu(QStringLiteral("Language"));
    mnuLanguage->setObjectName(QStringLiteral("mnuLanguage"));
    mnuEnglish = mnuLanguage->addAction(QStringLiteral("English"));
    mnuEnglish->setObjectName(QStringLiteral("mnuEnglish"));
    mnuSimplified = mnuLanguage->addAction(QStringLiteral("Simplified Chinese"));
    mnuSimplified->setObjectName(QStringLiteral("mnuSimplified"));
    mnuTraditional = mnuLanguage->addAction(QStringLiteral("Traditional Chinese"));
    mnuTraditional->setObjectName(QStringLiteral("mnuTraditional"));
    // Three independent ticks, not a radio group: each click sets all three.
    for (QAction *item : {mnuEnglish, mnuSimplified, mnuTraditional})
        item->setCheckable(true);

    // About is an action placed straight on the menu bar, not a menu, so one click opens the box.
    mnuAbout = menuBar()->addAction(QStringLiteral("&About"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));

    connect(mnuSendFile, &QAction::triggered, this, &TfrmModule::mnuSendFileClick);
    connect(mnuCapture, &QAction::triggered, this, &TfrmModule::mnuCaptureClick);
    connect(mnuStopCapture, &QAction::triggered, this, &TfrmModule::mnuStopCaptureClick);
    connect(mnuExit, &QAction::triggered, this, &TfrmModule::mnuExitClick);
    connect(mnuEnglish, &QAction::triggered, this, &TfrmModule::mnuEnglishClick);
    connect(mnuSimplified, &QAction::triggered, this, &TfrmModule::mnuSimplifiedClick);
    connect(mnuTraditional, &QAction::triggered, this, &TfrmModule::mnuTraditionalClick);
    connect(mnuAbout, &QAction::triggered, this, &TfrmModule::mnuAboutClick);
}

void TfrmModule::setTabOrders()
{
    // The data group comes before the panel; inside each parent the design's order.
    const QList<QWidget *> chain = {moRecv,  moRecvHex, edSend, edSendHex, btnSendHex,
                                    btnSend, chkEOF,    chkSOH, edSOH,     chkBCC,
                                    btnOpen, pcPort,    cmbPort, cmbBaudrate, edPort, edIP};
    // One setTabOrder call per neighbouring pair, 15 calls for 16 widgets, each call linking one
    // widget to the next.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TfrmModule::routeKeys()
{
    // Controls that leave Enter to the window, whose Enter presses btnOpen. The page tabs
    // take the focus as the tab bar of pcPort.
    const QList<QWidget *> enterToOpen = {edSend, edSendHex, edSOH, edIP, edPort, cmbPort,
                                          cmbBaudrate, chkEOF, chkSOH, chkBCC,
                                          cmbPort->lineEdit(), cmbBaudrate->lineEdit(),
                                          pcPort->tabBar()};
    // The window filters these so that Enter is handled in eventFilter instead of by the control.
    for (QWidget *widget : enterToOpen)
        widget->installEventFilter(this);
    // A button with the focus takes Enter itself, as the space bar does.
    for (QWidget *button : std::initializer_list<QWidget *>{btnOpen, btnSend, btnSendHex})
        button->installEventFilter(this);
    // Key presses are caught on the views themselves. Double-clicks are caught on their viewports,
    // where the mouse events arrive.
    moRecv->installEventFilter(this);
    moRecvHex->installEventFilter(this);
    moRecv->viewport()->installEventFilter(this);
    moRecvHex->viewport()->installEventFilter(this);
}

bool TfrmModule::eventFilter(QObject *watched, QEvent *event)
{
    // lblCapture and lblCounts are not filtered in routeKeys, so these branches apply only where
    // the status bar installs the filter on them. The resize still goes through to the label after
    // the text is refitted.
    if (watched == lblCapture && event->type() == QEvent::Resize) {
        fitCaptureText();
        return false;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        // A double-click on the counts is consumed and handled by lblCountsDblClick; the header
        // says the counts restart then.
        if (watched == lblCounts) {
            lblCountsDblClick();
            return true;
        }
        if (watched == moRecv->viewport()) {
            moRecvDblClick();
            return true;
        }
        if (watched == moRecvHex->viewport()) {
            moRecvHexDblClick();
            return true;
        }
        // Double-clicks anywhere else pass through untouched.
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == moRecv) {
        // Every key press in the text view is first offered to moRecvKeyPress as typed bytes. Keys
        // other than Enter, Tab and Backtab then still reach the view, so its own key handling
        // keeps working.
        moRecvKeyPress(key);
        // Tab, Shift+Tab (a back-tab) and Enter are the view's own input, never focus
        // moves or button presses.
        return enter || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    }
    // In the hex view, Enter is swallowed so it neither reaches the view nor presses a button.
    // Every other key passes on to the view.
    if (watched == moRecvHex)
        return enter;
    if (enter) {
        // A focused push button clicks itself on Enter. In the other filtered controls Enter
        // clicks btnOpen, which opens or closes the link depending on its Tag.
        if (auto *button = qobject_cast<QPushButton *>(watched))
            button->click();
        else
            btnOpen->click();
        return true;
    }
    return false;
}

void TfrmModule::showEvent(QShowEvent *event)
{
    // Centring happens on the first show only; later shows keep wherever the user moved the
    // window. FormShow still runs on every show.
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    FormShow();
    QMainWindow::showEvent(event);
}

void TfrmModule::fitToClientArea()
{
    // The client area keeps its size; the menu bar's and the status bar's heights follow
    // the window font.
    setFixedSize(kClientSize.width(), kClientSize.height() + menuBar()->sizeHint().height()
                                          + statusBar()->sizeHint().height());
}

void TfrmModule::FormCreate()
{
    const LoadedSettings loaded = loadSettings();
    ComPortName = loaded.ComPortName;
    ComBaudRate = loaded.ComBaudRate;
    NetIP = loaded.NetIP;
    NetPort = loaded.NetPort;
    LanguageFlag = loaded.LanguageFlag;
    LanguageIndex = loaded.LanguageIndex;

    // The saved name goes into the edit text after the refresh and the index reset, so it is shown
    // even when that port is not in the list.
    refreshPortList();
    cmbPort->setCurrentIndex(0);
    cmbPort->setEditText(ComPortName);
    cmbBaudrate->setEditText(ComBaudRate);
    edIP->setText(NetIP);
    edPort->setText(NetPort);

    // Any nonzero stored link kind picks NET; 0 picks COM.
    const bool net = loaded.linkKindNumber != 0;
    pcPort->setCurrentWidget(net ? tsNet : tsCom);
    LinkType = net ? LinkKind::NET : LinkKind::COM;
    PortOpened = false;
}

void TfrmModule::refreshPortList()
{
    setPortItems(cmbPort, portEntries(m_ports()));
}

void TfrmModule::FormShow()
{
    const auto language = static_cast<Language>(LanguageIndex);
    // The font is applied before the texts and before fitToClientArea at the end, since the font
    // changes the bars' heights.
    ApplyLanguageFont(this, language);
    mnuEnglish->setChecked(language == Language::English);
    mnuSimplified->setChecked(language == Language::ChineseGB);
    mnuTraditional->setChecked(language == Language::ChineseBIG5);

    const QString hexSuffix = QStringLiteral("(HEX)");
    setWindowTitle(text(STR_TITLE));
    mnuLanguage->setTitle(text(STR_LANGUAGE_MENU));
    // Each language item is labelled in its own language, whatever the current language is, so a
    // reader can always find their own.
    mnuEnglish->setText(UiText(STR_LANGUAGE_ITEMS, Language::English));
    mnuSimplified->setText(UiText(STR_LANGUAGE_ITEMS, Language::ChineseGB));
    mnuTraditional->setText(UiText(STR_LANGUAGE_ITEMS, Language::ChineseBIG5));
    mnuFile->setTitle(text(STR_FILE_MENU));
    mnuAbout->setText(text(STR_ABOUT_MENU));
    mnuExit->setText(text(STR_EXIT_MENU));
    btnOpen->setText(openButtonText());
    pcPort->setTabText(pcPort->indexOf(tsNet), text(STR_NET_TAB));
    pcPort->setTabText(pcPort->indexOf(tsCom), text(STR_COM_TAB));
    lblPort->setText(text(STR_PORT_LABEL));
    lblNetPort->setText(text(STR_PORT_LABEL));
    lblSpeed->setText(text(STR_SPEED_LABEL));
    gbRecv->setTitle(text(STR_RECEIVE_GROUP));
    // The hex receive group and the hex send button take the same text as their plain
    // counterparts, with the "(HEX)" suffix added.
    gbRecvHex->setTitle(text(STR_RECEIVE_GROUP) + hexSuffix);
    gbSend->setTitle(text(STR_SEND_GROUP));
    btnSend->setText(text(STR_SEND_BUTTON));
    btnSendHex->setText(text(STR_SEND_BUTTON) + hexSuffix);
    captureCaptions();
    for (ReceiveView *view : {moRecv, moRecvHex}) {
        view->setMenuTexts(text(STR_COPY_MENU), text(STR_SELECT_ALL_MENU));
        view->setNewRowsText(text(STR_NEW_ROWS_MARK));
    }
    fitToClientArea();
}

void TfrmModule::mnuEnglishClick()
{
    chooseLanguage(Language::English);
}

void TfrmModule::mnuSimplifiedClick()
{
    chooseLanguage(Language::ChineseGB);
}

void TfrmModule::mnuTraditionalClick()
{
    chooseLanguage(Language::ChineseBIG5);
}

void TfrmModule::chooseLanguage(Language language)
{
    LanguageIndex = static_cast<qint32>(language);
    // The flag is derived from the index, and saveLanguage stores only the flag. FormShow then
    // relabels the window in the new language.
    LanguageFlag = languageFlagFor(LanguageIndex);
    SaveLanguage();
    FormShow();
}

void TfrmModule::SaveLanguage()
{
    saveLanguage(LanguageFlag);
}

void TfrmModule::mnuExitClick()
{
    close();
}

QString TfrmModule::text(UiTextId id) const
{
    // Every caption lookup goes through the current LanguageIndex, so changing it and calling
    // FormShow relabels everything.
    return UiText(id, static_cast<Language>(LanguageIndex));
}

void TfrmModule::closeEvent(QCloseEvent *event)
{
    // A close while an open waits for its peer would otherwise come only after the wait,
    // up to 21 s later: the open is given up now, and the window closes once the open
    // has returned.
    if (m_opening) {
        // Ignoring the event keeps the window open. Once OpenFromPanel returns, btnOpenClick sees
        // m_closeRequested and calls close() again, and that call gets through because m_opening
        // is false by then.
        m_closeRequested = true;
        m_link.cancelOpen();
        event->ignore();
        return;
    }
    // A capture ends with its window; its thread writes what waited (see
    // finishCaptureAtExit).
    stopCapture();
    // stopCapture runs before the base class accepts the close, so the capture is stopped even
    // though the window is going away.
    QMainWindow::closeEvent(event);
}

void TfrmModule::mnuAboutClick()
{
    showBox(text(STR_ABOUT_TEXT), STR_ABOUT_TITLE);
}

void TfrmModule::showBox(const QString &boxText, UiTextId captionId, Qt::TextInteractionFlags interaction)
{
    // Modal: exec() returns only when the box is dismissed. With the default NoTextInteraction the
    // box keeps its own text flags, while failureSteps asks for text selectable by mouse.
    QMessageBox box(QMessageBox::NoIcon, text(captionId), boxText, QMessageBox::Ok, this);
    if (interaction != Qt::NoTextInteraction)
        box.setTextInteractionFlags(interaction);
    box.exec();
}
