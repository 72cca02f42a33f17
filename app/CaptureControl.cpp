// The window's capture to a file and its status bar: the File menu's capture items, the
// capture dialog, the byte counts.
#include "Main_Unit.h"

#include "Settings.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

// The status bar is redrawn at most this often while bytes flow, in milliseconds.
constexpr int kStatusIntervalMs = 250;
// The widest the capture file's name may be drawn in the status bar, in pixels.
constexpr int kCaptureNameWidth = 300;
// Room between the counts and the capture, in pixels.
constexpr int kStatusGap = 16;
const QString kDefaultNamePattern = QStringLiteral("'lintaro-'yyyyMMdd-HHmmss");

// Numbers with the thousands separators of the language.
QString countText(qint64 count, Language language)
{
    switch (language) {
    case Language::ChineseGB:
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China).toString(count);
    case Language::ChineseBIG5:
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan).toString(count);
    case Language::English:
        break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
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
    lblCapture = new QLabel(bar);
    lblCapture->setObjectName(QStringLiteral("lblCapture"));
    bar->addWidget(lblCounts);
    bar->addWidget(lblCapture, 1);

    tmrStatus = new QTimer(this);
    tmrStatus->setObjectName(QStringLiteral("tmrStatus"));
    tmrStatus->setSingleShot(true);
    tmrStatus->setInterval(kStatusIntervalMs);
    connect(tmrStatus, &QTimer::timeout, this, &TfrmModule::showStatus);
    connect(&m_capture, &CaptureWriter::failed, this, &TfrmModule::captureFailed);
    showStatus();
}

void TfrmModule::captureCaptions()
{
    mnuCapture->setText(text(STR_CAPTURE_MENU));
    mnuStopCapture->setText(text(STR_STOP_CAPTURE_MENU));
    showStatus();
}

void TfrmModule::sendBytes(QByteArrayView bytes)
{
    // What the link handed to the device or the socket; the rest is counted as it goes.
    if (const qsizetype taken = m_link.WritePort(bytes); taken > 0) {
        SentBytes += taken;
        countsChanged();
    }
}

void TfrmModule::linkBytesWritten(qint64 count)
{
    SentBytes += count;
    countsChanged();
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
    const bool capturing = m_capture.isActive();
    mnuCapture->setEnabled(!capturing);
    mnuStopCapture->setEnabled(capturing);
    if (!capturing) {
        lblCapture->clear();
        lblCapture->setToolTip(QString());
        return;
    }
    const QString path = QDir::toNativeSeparators(m_capture.filePath());
    const QString name = lblCapture->fontMetrics().elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle,
                                                              kCaptureNameWidth);
    lblCapture->setText(text(STR_STATUS_CAPTURE).arg(name, countText(m_capture.size(), language)));
    lblCapture->setToolTip(path);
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
    const QString reason = m_capture.start(path, format, append);
    showStatus();
    if (reason.isEmpty())
        return true;
    showBox(text(STR_CAPTURE_OPEN_ERROR).arg(QDir::toNativeSeparators(path)) + u'\n'
                + text(STR_REASON_SYSTEM).arg(reason),
            STR_ERROR_TITLE, Qt::TextSelectableByMouse);
    return false;
}

void TfrmModule::mnuStopCaptureClick()
{
    stopCapture();
}

void TfrmModule::stopCapture()
{
    if (!m_capture.isActive())
        return;
    const QString reason = m_capture.stop();
    showStatus();
    if (!reason.isEmpty())
        captureFailed(reason);
}

void TfrmModule::captureFailed(const QString &reason)
{
    // The link and the views go on; only the capture has ended.
    showStatus();
    showBox(text(STR_CAPTURE_WRITE_ERROR).arg(QDir::toNativeSeparators(m_capture.filePath())) + u'\n'
                + text(STR_REASON_SYSTEM).arg(reason),
            STR_ERROR_TITLE, Qt::TextSelectableByMouse);
}
