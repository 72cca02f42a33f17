// Sending a file from the File menu, with its progress and Stop in the status bar, and
// the device's reply time shown beside the counts.
#include "Main_Unit.h"

#include "Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

// Lets the user pick one existing file, and sends it only if the link is still open when the
// dialog closes. The folder is remembered even when nothing is sent.
void TfrmModule::mnuSendFileClick()
{
    const QString remembered = loadSendFileFolder();
    // A remembered folder that is empty, gone or not a folder falls back to the home folder.
    const QString folder = QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
    // Qt's own dialog, not the desktop's: it speaks the window's language.
    QFileDialog dialog(this, text(STR_SEND_FILE_TITLE), folder);
    dialog.setObjectName(QStringLiteral("dlgSendFile"));
    dialog.setOptions(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(text(STR_SEND_FILE_FILTER));
    dialog.setLabelText(QFileDialog::LookIn, text(STR_CAPTURE_LOOK_IN));
    dialog.setLabelText(QFileDialog::FileName, text(STR_CAPTURE_FILE_NAME));
    dialog.setLabelText(QFileDialog::FileType, text(STR_CAPTURE_FORMAT));
    dialog.setLabelText(QFileDialog::Accept, text(STR_SEND_BUTTON));
    dialog.setLabelText(QFileDialog::Reject, text(STR_CANCEL_BUTTON));
    // Cancel, or an accept with nothing chosen, ends here without remembering a folder.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    saveSendFileFolder(QFileInfo(path).absolutePath());
    // The link may have closed or been lost while the dialog was open.
    if (PortOpened && !m_link.isLost())
        startSendFile(path);
}

bool TfrmModule::startSendFile(const QString &path)
{
    // Refuses, with no message, any send when no port is open and any second send while one runs.
    if (!PortOpened || m_fileSender.isActive())
        return false;
    // An empty optional means the send has started. Either way the status bar is redrawn before
    // any box is shown.
    const std::optional<FileSender::Failure> failure = m_fileSender.start(path);
    showStatus();
    if (!failure)
        return true;
    const QString name = QDir::toNativeSeparators(path);
    // A folder, pipe or device gets its own text; any other failure shows the open error with the
    // system's reason under it.
    if (failure->notAFile)
        showBox(text(STR_SEND_FILE_NOT_A_FILE).arg(name), STR_ERROR_TITLE, Qt::TextSelectableByMouse);
    else
        showBox(text(STR_SEND_FILE_OPEN_ERROR).arg(name) + u'\n'
                    + systemReasonText(failure->error, failure->systemText),
                STR_ERROR_TITLE, Qt::TextSelectableByMouse);
    return false;
}

void TfrmModule::btnStopSendClick()
{
    m_fileSender.stop();
    showStatus();
}

// Reads the name and counts from m_fileSender, so they must still describe the send that ended.
// For example, a 10,000-byte log.bin lost after 4,096 bytes shows: Sending log.bin stopped after
// 4,096 of 10,000 bytes: the link was lost.
void TfrmModule::fileSendEnded(FileSender::End end)
{
    showStatus();
    const auto language = static_cast<Language>(LanguageIndex);
    const QString name = QDir::toNativeSeparators(m_fileSender.filePath());
    const QString sent = countText(m_fileSender.sent(), language);
    const QString size = countText(m_fileSender.fileSize(), language);
    switch (end) {
    case FileSender::End::LinkLost:
        showBox(text(STR_SEND_FILE_LOST).arg(name, sent, size), STR_ERROR_TITLE, Qt::TextSelectableByMouse);
        break;
    case FileSender::End::Shrunk:
        showBox(text(STR_SEND_FILE_SHRUNK).arg(name, sent, size), STR_ERROR_TITLE, Qt::TextSelectableByMouse);
        break;
    case FileSender::End::ReadError: {
        const FileSender::Failure &failure = m_fileSender.failure();
        showBox(text(STR_SEND_FILE_READ_ERROR).arg(name, sent, size) + u'\n'
                    + systemReasonText(failure.error, failure.systemText),
                STR_ERROR_TITLE, Qt::TextSelectableByMouse);
        break;
    }
    // A finished or stopped send gets no box; sendStatus shows either one in the status bar.
    case FileSender::End::Done:
    case FileSender::End::Stopped:
        break;
    }
}

void TfrmModule::sendStatus()
{
    const auto language = static_cast<Language>(LanguageIndex);
    // Send File is offered under the same tests that mnuSendFileClick and startSendFile make.
    mnuSendFile->setEnabled(PortOpened && !m_link.isLost() && !m_fileSender.isActive());

    switch (m_reply.outcome()) {
    case ReplyClock::Outcome::Replied:
        lblReply->setText(m_reply.waiting() ? text(STR_STATUS_REPLY_WAITING)
                                            : text(STR_STATUS_REPLY).arg(m_reply.replyNs() / 1e6, 0, 'f', 1));
        break;
    case ReplyClock::Outcome::NoReply:
        lblReply->setText(text(STR_STATUS_NO_REPLY));
        break;
    case ReplyClock::Outcome::None:
        // With no outcome yet, the label is empty unless a reply is awaited.
        lblReply->setText(m_reply.waiting() ? text(STR_STATUS_REPLY_WAITING) : QString());
        break;
    }

    // A label with nothing to say takes no room in the bar.
    lblReply->setVisible(!lblReply->text().isEmpty());
    const QString path = m_fileSender.filePath();
    btnStopSend->setVisible(m_fileSender.isActive());
    lblSendFile->setVisible(!path.isEmpty());
    // An empty path leaves nothing to report, so the label and its tip are cleared as well as
    // hidden.
    if (path.isEmpty()) {
        lblSendFile->clear();
        lblSendFile->setToolTip(QString());
        return;
    }
    // The name is in the tip: the bar has room for the progress only.
    const qint64 sent = m_fileSender.sent();
    const qint64 size = m_fileSender.fileSize();
    // The percent is rounded down by integer division: 512 of 2,048 bytes gives 25. An empty file
    // gives 0 instead of dividing by zero.
    const QString percent = QString::number(size > 0 ? sent * 100 / size : 0);
    // Only a whole file is "sent": an empty file that could not be read was not.
    if (m_fileSender.isActive())
        lblSendFile->setText(text(STR_STATUS_SENDING).arg(percent));
    else if (m_fileSender.lastEnd() == FileSender::End::Done)
        lblSendFile->setText(text(STR_STATUS_SENT_FILE).arg(countText(sent, language)));
    else
        lblSendFile->setText(text(STR_STATUS_SEND_STOPPED).arg(percent));
    lblSendFile->setToolTip(QStringLiteral("%1\n%2 / %3")
                                .arg(QDir::toNativeSeparators(path), countText(sent, language),
                                     countText(size, language)));
}
