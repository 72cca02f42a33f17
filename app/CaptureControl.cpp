// The window's capture to a file and its status bar: the File menu's capture items, the
// capture dialog, the byte counts.
#include "Main_Unit.h"

#include "ReceiveViews.h"
#include "Settings.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cerrno>

namespace {

// The status bar is redrawn at most this often while bytes flow, in milliseconds.
constexpr int kStatusIntervalMs = 250;
// The widest the capture file's name may be drawn in the status bar, in pixels.
constexpr int kCaptureNameWidth = 300;
// Room between the counts and the capture, in pixels.
constexpr int kStatusGap = 16;
// Room around the Stop button's caption, in pixels.
constexpr int kStopButtonPadding = 24;
// How long the process waits at exit for a stopped capture's file to take what waited,
// in milliseconds.
constexpr int kExitWaitMs = 10000;
const QString kDefaultNamePattern = QStringLiteral("'lintaro-'yyyyMMdd-HHmmss");

// The common reasons a file refuses a capture, which the table words in every language;
// UiTextCount for the others, which keep the system's words.
UiTextId errnoText(int error)
{
    switch (error) {
    case ENOSPC: return STR_ERRNO_ENOSPC;
#ifdef EDQUOT
    case EDQUOT: return STR_ERRNO_EDQUOT;
#endif
    case EFBIG: return STR_ERRNO_EFBIG;
    case EACCES: return STR_ERRNO_EACCES;
    case EPERM: return STR_ERRNO_EPERM;
    case EROFS: return STR_ERRNO_EROFS;
    case ENOENT: return STR_ERRNO_ENOENT;
    case ENOTDIR: return STR_ERRNO_ENOTDIR;
    case EISDIR: return STR_ERRNO_EISDIR;
    case ENAMETOOLONG: return STR_ERRNO_ENAMETOOLONG;
    case EIO: return STR_ERRNO_EIO;
    case EPIPE: return STR_ERRNO_EPIPE;
    case ENXIO: return STR_ERRNO_ENXIO;
    default: return UiTextCount;
    }
}

} // namespace

void TfrmModule::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // The window has a fixed size: nothing to drag.
    bar->setSizeGripEnabled(false);
    lblCounts = new QLabel(bar);
    lblCounts->setObjectName(QStringLiteral("lblCounts"));
    lblCounts->setContentsMargins(0, 0, kStatusGap, 0);
    lblCounts->installEventFilter(this);
    lblSelected = new QLabel(bar);
    lblSelected->setObjectName(QStringLiteral("lblSelected"));
    lblSelected->setContentsMargins(0, 0, kStatusGap, 0);
    lblSelected->hide();
    lblReply = new QLabel(bar);
    lblReply->setObjectName(QStringLiteral("lblReply"));
    lblReply->setContentsMargins(0, 0, kStatusGap, 0);
    lblCapture = new QLabel(bar);
    lblCapture->setObjectName(QStringLiteral("lblCapture"));
    // It takes what room is left, and fits its text to it.
    lblCapture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblCapture->installEventFilter(this);
    lblSendFile = new QLabel(bar);
    lblSendFile->setObjectName(QStringLiteral("lblSendFile"));
    btnStopSend = new QPushButton(bar);
    btnStopSend->setObjectName(QStringLiteral("btnStopSend"));
    btnStopSend->setFocusPolicy(Qt::NoFocus);
    btnStopSend->setAutoDefault(false);
    btnStopSend->hide();
    bar->addWidget(lblCounts);
    bar->addWidget(lblSelected);
    bar->addWidget(lblReply);
    bar->addWidget(lblCapture, 1);
    bar->addPermanentWidget(lblSendFile);
    bar->addPermanentWidget(btnStopSend);

    tmrStatus = new QTimer(this);
    tmrStatus->setObjectName(QStringLiteral("tmrStatus"));
    tmrStatus->setSingleShot(true);
    tmrStatus->setInterval(kStatusIntervalMs);
    connect(tmrStatus, &QTimer::timeout, this, &TfrmModule::showStatus);
    connect(&m_capture, &CaptureWriter::ended, this, &TfrmModule::captureEnded);
    // The capture's size is what has reached the file, which grows after the bytes came.
    connect(&m_capture, &CaptureWriter::wrote, this, &TfrmModule::countsChanged);
    connect(btnStopSend, &QPushButton::clicked, this, &TfrmModule::btnStopSendClick);
    connect(&m_fileSender, &FileSender::progressed, this, &TfrmModule::countsChanged);
    // The end is taken from the event loop: a loss that ends it may be noticed deep in
    // the link's own code, where no box may wait for the user.
    connect(&m_fileSender, &FileSender::ended, this, &TfrmModule::fileSendEnded, Qt::QueuedConnection);
    // The bar shows the end with the next status, as it shows the progress.
    connect(&m_fileSender, &FileSender::ended, this, &TfrmModule::countsChanged);
    showStatus();
}

void TfrmModule::captureCaptions()
{
    mnuCapture->setText(text(STR_CAPTURE_MENU));
    mnuStopCapture->setText(text(STR_STOP_CAPTURE_MENU));
    mnuSendFile->setText(text(STR_SEND_FILE_MENU));
    btnStopSend->setText(text(STR_STOP_SENDING_BUTTON));
    // As wide as its caption needs, not a dialog button's width: the bar has little room.
    btnStopSend->setFixedWidth(btnStopSend->fontMetrics().horizontalAdvance(btnStopSend->text())
                               + kStopButtonPadding);
    showStatus();
}

void TfrmModule::countsChanged()
{
    // The first change starts the wait; the ones that follow within it are shown with it.
    if (!tmrStatus->isActive())
        tmrStatus->start();
}

void TfrmModule::showStatus()
{
    const auto language = static_cast<Language>(LanguageIndex);
    lblCounts->setText(text(STR_STATUS_COUNTS)
                           .arg(countText(ReceivedBytes, language), countText(SentBytes, language)));
    sendStatus();
    showSelection();
    const bool capturing = m_capture.isActive();
    // A new capture waits until the last one has finished with its file.
    mnuCapture->setEnabled(!capturing && !m_capture.isFinishing());
    mnuStopCapture->setEnabled(capturing);
    if (m_capture.filePath().isEmpty()) {
        lblCapture->clear();
        lblCapture->setToolTip(QString());
        return;
    }
    const QString path = QDir::toNativeSeparators(m_capture.filePath());
    lblCapture->setToolTip(path);
    fitCaptureText();
}

void TfrmModule::fitCaptureText()
{
    if (m_capture.filePath().isEmpty())
        return;
    // The capture takes the room the other parts of the bar leave: its file's name is cut
    // in the middle to fit, and the whole path is in the tip.
    const auto language = static_cast<Language>(LanguageIndex);
    QString shown;
    qint64 count = m_capture.size();
    if (m_capture.isActive()) {
        shown = text(STR_STATUS_CAPTURE);
    } else if (m_capture.isFinishing()) {
        shown = text(STR_STATUS_CAPTURE_FINISHING);
        count = m_capture.unwritten();
    } else {
        shown = text(m_captureFailed ? STR_STATUS_CAPTURE_STOPPED : STR_STATUS_CAPTURE_FINISHED);
    }
    const QString size = countText(count, language);
    const QFontMetrics metrics = lblCapture->fontMetrics();
    const int room = lblCapture->contentsRect().width();
    const int nameRoom = room - metrics.horizontalAdvance(shown.arg(QString(), size));
    const QString name = metrics.elidedText(QFileInfo(QDir::toNativeSeparators(m_capture.filePath())).fileName(),
                                            Qt::ElideMiddle, qBound(0, nameRoom, kCaptureNameWidth));
    lblCapture->setText(metrics.elidedText(shown.arg(name, size), Qt::ElideRight, room));
}

void TfrmModule::showSelection()
{
    // Shown at once, as the selection is dragged.
    const qint64 selected = m_views->selectedByteCount();
    const auto language = static_cast<Language>(LanguageIndex);
    lblSelected->setVisible(selected > 0);
    lblSelected->setText(selected > 0 ? text(STR_STATUS_SELECTED).arg(countText(selected, language)) : QString());
}

void TfrmModule::lblCountsDblClick()
{
    ReceivedBytes = 0;
    SentBytes = 0;
    showStatus();
}

void TfrmModule::mnuCaptureClick()
{
    CaptureSettings remembered = loadCaptureSettings();
    const QString folder = QFileInfo(remembered.folder).isDir() ? remembered.folder : QDir::homePath();
    const QStringList filters = {text(STR_CAPTURE_RAW_FILTER), text(STR_CAPTURE_LOG_FILTER)};

    // Qt's own dialog, not the desktop's: it speaks the window's language.
    QFileDialog dialog(this, text(STR_CAPTURE_TITLE), folder);
    dialog.setObjectName(QStringLiteral("dlgCapture"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(remembered.format == int(CaptureFormat::Log) ? 1 : 0));
    dialog.setLabelText(QFileDialog::LookIn, text(STR_CAPTURE_LOOK_IN));
    dialog.setLabelText(QFileDialog::FileName, text(STR_CAPTURE_FILE_NAME));
    dialog.setLabelText(QFileDialog::FileType, text(STR_CAPTURE_FORMAT));
    dialog.setLabelText(QFileDialog::Accept, text(STR_CAPTURE_BUTTON));
    dialog.setLabelText(QFileDialog::Reject, text(STR_CANCEL_BUTTON));
    dialog.selectFile(QDateTime::currentDateTime().toString(kDefaultNamePattern));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;

    const QString path = dialog.selectedFiles().constFirst();
    const CaptureFormat format =
        dialog.selectedNameFilter() == filters[1] ? CaptureFormat::Log : CaptureFormat::Raw;
    if (QFileInfo::exists(path)) {
        QMessageBox box(QMessageBox::NoIcon, text(STR_CAPTURE_TITLE),
                        text(STR_CAPTURE_EXISTS).arg(QDir::toNativeSeparators(path)), QMessageBox::NoButton, this);
        QPushButton *append = box.addButton(text(STR_APPEND_BUTTON), QMessageBox::AcceptRole);
        append->setObjectName(QStringLiteral("btnAppend"));
        QPushButton *replace = box.addButton(text(STR_REPLACE_BUTTON), QMessageBox::DestructiveRole);
        replace->setObjectName(QStringLiteral("btnReplace"));
        QPushButton *cancel = box.addButton(text(STR_CANCEL_BUTTON), QMessageBox::RejectRole);
        box.setDefaultButton(remembered.append ? append : replace);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() != append && box.clickedButton() != replace)
            return;
        remembered.append = box.clickedButton() == append;
    }
    remembered.folder = QFileInfo(path).absolutePath();
    remembered.format = int(format);
    saveCaptureSettings(remembered);
    startCapture(path, format, remembered.append);
}

bool TfrmModule::startCapture(const QString &path, CaptureFormat format, bool append)
{
    const CaptureFailure failure = m_capture.start(path, format, append);
    if (!failure.failed())
        m_captureFailed = false;
    showStatus();
    if (!failure.failed())
        return true;
    const QString reason = failure.cause == CaptureFailure::Cause::NoReader ? text(STR_CAPTURE_NO_READER)
                                                                            : systemReasonText(failure.error, failure.systemText);
    showBox(text(STR_CAPTURE_OPEN_ERROR).arg(QDir::toNativeSeparators(path)) + u'\n' + reason, STR_ERROR_TITLE,
            Qt::TextSelectableByMouse);
    return false;
}

void TfrmModule::mnuStopCaptureClick()
{
    stopCapture();
}

void TfrmModule::stopCapture()
{
    // The writer's thread writes what waits on its own; the bar says so until it is done.
    m_capture.stop();
    showStatus();
}

void TfrmModule::captureEnded(const QString &path, const CaptureFailure &failure)
{
    // The link and the views go on; only the capture has ended.
    m_captureFailed = failure.failed();
    showStatus();
    if (failure.failed())
        showBox(captureFailureText(path, failure), STR_ERROR_TITLE, Qt::TextSelectableByMouse);
}

void TfrmModule::finishCaptureAtExit()
{
    stopCapture();
    if (!m_capture.isFinishing())
        return;
    // The window has gone; the process ends once the file has taken what waited, or after
    // the bound with what it did not take said.
    QEventLoop finishing;
    connect(&m_capture, &CaptureWriter::ended, &finishing, [this, &finishing] {
        if (!m_capture.isFinishing())
            finishing.quit();
    });
    QTimer::singleShot(kExitWaitMs, &finishing, &QEventLoop::quit);
    finishing.exec();
    for (const auto &[path, failure] : m_capture.finishAll(0))
        showBox(captureFailureText(path, failure), STR_ERROR_TITLE, Qt::TextSelectableByMouse);
}

QString TfrmModule::captureFailureText(const QString &file, const CaptureFailure &failure) const
{
    const auto language = static_cast<Language>(LanguageIndex);
    const QString path = QDir::toNativeSeparators(file);
    switch (failure.cause) {
    case CaptureFailure::Cause::Removed:
        return text(STR_CAPTURE_REMOVED).arg(path);
    case CaptureFailure::Cause::TooSlow:
        return text(STR_CAPTURE_TOO_SLOW).arg(path, countText(failure.unwritten, language));
    case CaptureFailure::Cause::GaveUp:
        return text(STR_CAPTURE_GAVE_UP)
            .arg(path, countText(failure.unwritten, language), QString::number(CaptureWriter::kStopWaitMs / 1000));
    case CaptureFailure::Cause::Unfinished:
        return text(STR_CAPTURE_EXIT_UNWRITTEN)
            .arg(path, countText(failure.unwritten, language), QString::number(kExitWaitMs / 1000));
    case CaptureFailure::Cause::None:
    case CaptureFailure::Cause::System:
    case CaptureFailure::Cause::NoReader:
        break;
    }
    return text(STR_CAPTURE_WRITE_ERROR).arg(path) + u'\n' + systemReasonText(failure.error, failure.systemText);
}

// The system's reason in the window's language where the table has it, else in the
// system's own words, said to be such.
QString TfrmModule::systemReasonText(int error, const QString &systemText) const
{
    const UiTextId known = errnoText(error);
    if (known != UiTextCount)
        return text(STR_REASON_SYSTEM).arg(text(known));
    return text(STR_REASON_SYSTEM_WORDS).arg(systemText);
}
