#pragma once

#include "CaptureWriter.h"
#include "FileSender.h"
#include "LanguageFont.h"
#include "LinkParams.h"
#include "PortLink.h"
#include "ReceiveView.h"
#include "ReplyClock.h"
#include "Settings.h"
#include "UiText.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <memory>

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class ReceiveViews;

// The one window: the link parameters, the Open/Close button, the two receive views
// and the send controls. Its handlers read the controls and call the subsystems.
class TfrmModule : public QMainWindow {
    Q_OBJECT

public:
    // ports lists the system's serial ports; tests inject their own, or just names.
    explicit TfrmModule(PortSource ports = systemPorts, QWidget *parent = nullptr);
    explicit TfrmModule(PortNameSource portNames, QWidget *parent = nullptr);
    ~TfrmModule() override;

    // Controls, named as their objectName.
    QGroupBox *gbData;
    QGroupBox *gbRecv;
    ReceiveView *moRecv;
    QGroupBox *gbRecvHex;
    ReceiveView *moRecvHex;
    QGroupBox *gbSend;
    QLineEdit *edSend;
    QLineEdit *edSendHex;
    QPushButton *btnSendHex;
    QPushButton *btnSend;
    QCheckBox *chkEOF;
    QCheckBox *chkSOH;
    QLineEdit *edSOH;
    QCheckBox *chkBCC;
    QWidget *Panel1;
    QPushButton *btnOpen;
    QTabWidget *pcPort;
    QWidget *tsCom;
    QLabel *lblPort;
    QLabel *lblSpeed;
    QComboBox *cmbPort;
    QComboBox *cmbBaudrate;
    QWidget *tsNet;
    QLabel *lblIP;
    QLabel *lblNetPort;
    QLineEdit *edIP;
    QLineEdit *edPort;
    QMenu *mnuFile;
    QAction *mnuSendFile;
    QAction *mnuCapture;
    QAction *mnuStopCapture;
    QAction *mnuExit;
    QMenu *mnuLanguage;
    QAction *mnuEnglish;
    QAction *mnuSimplified;
    QAction *mnuTraditional;
    QAction *mnuAbout;
    QTimer *tmrPort;
    // The status bar: the byte counts, the bytes selected in a receive view, the device's
    // reply time, the capture file while one runs, and the file being sent with its Stop.
    QLabel *lblCounts;
    QLabel *lblSelected;
    QLabel *lblReply;
    QLabel *lblCapture;
    QLabel *lblSendFile;
    QPushButton *btnStopSend;
    QTimer *tmrStatus;

    // State the handlers share; tests read it.
    bool PortOpened = false;
    QString NetIP;
    QString NetPort;
    QString ComBaudRate;
    QString ComPortName;
    LinkKind LinkType = LinkKind::COM;
    QString LanguageFlag;
    qint32 LanguageIndex = 0;
    // Bytes read from and handed to the link since it was opened, or since a double-click
    // on the counts.
    qint64 ReceivedBytes = 0;
    qint64 SentBytes = 0;

    ReceiveViews &views() { return *m_views; }
    const CaptureWriter &capture() const { return m_capture; }
    const FileSender &fileSender() const { return m_fileSender; }
    const ReplyClock &replyClock() const { return m_reply; }

    void FormCreate();
    void FormShow();
    void mnuEnglishClick();
    void mnuSimplifiedClick();
    void mnuTraditionalClick();
    void mnuExitClick();
    void mnuAboutClick();
    void btnOpenClick();
    // Reads what the link holds and renders it.
    void tmrPortTimer();
    void btnSendClick();
    void btnSendHexClick();
    void moRecvDblClick();
    void moRecvHexDblClick();
    void moRecvKeyPress(QKeyEvent *event);
    void mnuCaptureClick();
    void mnuStopCaptureClick();
    // Starts capturing into path; a box says why when the file cannot be opened.
    bool startCapture(const QString &path, CaptureFormat format, bool append);
    // Once the window has closed: waits a bounded time for a capture's file to take what
    // waited for it, and says what it did not take.
    void finishCaptureAtExit();
    void lblCountsDblClick();
    void mnuSendFileClick();
    // Starts sending the file at path; a box says why when it cannot be read.
    bool startSendFile(const QString &path);
    void btnStopSendClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenu();
    void setTabOrders();
    void routeKeys();
    void fitToClientArea();

    OpenResult OpenFromPanel();
    OpenResult OpenPort();
    void ClosePort();
    void SaveLinkSettings();
    void takeVisiblePage();
    LinkParams linkParams() const;
    void SaveLanguage();
    void openSteps();
    void failureSteps(const OpenResult &failure);
    QString openButtonText() const;
    void linkLostChanged();
    void closeSteps();
    void setLookColours(bool open);
    // Hands bytes to the link and counts what it took; what it takes later is counted as
    // it goes. False when the link took none of them, now or later. A frame is one block;
    // a stream's bytes (a file) may be more.
    enum class SendKind { Frame, Stream };
    bool sendBytes(QByteArrayView bytes, SendKind kind = SendKind::Frame);
    // A send of the user's own: its reply is timed.
    void sendAndTime(QByteArrayView bytes);
    // Says in the status bar that a frame of length bytes was not sent.
    void frameTooLong(qsizetype length);
    void linkBytesWritten(qint64 count);
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void chooseLanguage(Language language);
    QString text(UiTextId id) const;
    int openTag() const;
    void setOpenTag(int tag);
    void showBox(const QString &boxText, UiTextId captionId,
                 Qt::TextInteractionFlags interaction = Qt::NoTextInteraction);

    void refreshPortList();

    void buildStatusBar();
    void captureCaptions();
    void countsChanged();
    void showStatus();
    void fitCaptureText();
    void showSelection();
    void stopCapture();
    void captureEnded(const QString &path, const CaptureFailure &failure);
    QString captureFailureText(const QString &file, const CaptureFailure &failure) const;
    QString systemReasonText(int error, const QString &systemText) const;
    void sendStatus();
    void fileSendEnded(FileSender::End end);

    PortSource m_ports;
    PortLink m_link;
    CaptureWriter m_capture;
    FileSender m_fileSender;
    ReplyClock m_reply;
    QElapsedTimer m_clock;
    std::unique_ptr<ReceiveViews> m_views;
    // What one read takes: all that Qt's read buffer of the link can hold.
    std::unique_ptr<char[]> m_readBuffer;
    bool m_opening = false;
    // A close request came while an open was under way; the window closes once it is over.
    bool m_closeRequested = false;
    bool m_centred = false;
    // The last capture ended with a failure.
    bool m_captureFailed = false;
};
