// The window's Open/Close logic, the reader and the send handlers.
#include "Main_Unit.h"

#include "Colours.h"

#include "FrameComposer.h"
#include "KeyBytes.h"
#include "OpenFailureText.h"
#include "ReceiveViews.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <exception>

namespace {

const char *const kTagProperty = "Tag";
// How long a notice stays in the status bar, in milliseconds.
constexpr int kNoticeMs = 8000;

// What an exception says of itself, for the reason under the open-error box's first line.
QString exceptionText(const std::exception_ptr &thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return {};
    }
}

} // namespace

int TfrmModule::openTag() const
{
    return btnOpen->property(kTagProperty).toInt();
}

void TfrmModule::setOpenTag(int tag)
{
    btnOpen->setProperty(kTagProperty, tag);
}

void TfrmModule::btnOpenClick()
{
    // A press that arrives while an open is under way would start a second open
    // on the same fields; it is ignored.
    if (m_opening)
        return;
    if (openTag() != 0) {
        closeSteps();
        return;
    }
    m_opening = true;
    const OpenResult opened = OpenFromPanel();
    m_opening = false;
    // The user asked to close the window during the open: it closes as it would have then,
    // with no report of an open given up for it.
    if (m_closeRequested) {
        m_closeRequested = false;
        close();
        return;
    }
    if (opened)
        openSteps();
    else
        failureSteps(opened);
}

OpenResult TfrmModule::OpenFromPanel()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    takeVisiblePage();
    const OpenResult opened = OpenPort();
    QGuiApplication::restoreOverrideCursor();
    if (opened)
        QCoreApplication::processEvents();
    return opened;
}

OpenResult TfrmModule::OpenPort()
{
    // The counters start again with every attempt, whatever its outcome.
    m_views->resetCounters();
    // A close request that came while the open was getting ready: nothing is opened.
    if (m_closeRequested) {
        OpenResult given;
        given.failure = OpenFailure::Cancelled;
        return given;
    }
    // An exception ends the attempt as a failed open with no link left, so that the
    // caller restores the cursor, ends the open and reports it as for any other failure.
    try {
        return m_link.OpenPort(linkParams());
    } catch (...) {
        m_link.ClosePort();
        OpenResult failed;
        failed.failure = OpenFailure::System;
        failed.systemError = exceptionText(std::current_exception());
        return failed;
    }
}

void TfrmModule::ClosePort()
{
    // Bytes counted as sent that the close dropped never reached the device.
    const qint64 dropped = m_link.ClosePort();
    if (dropped > 0) {
        SentBytes = qMax<qint64>(0, SentBytes - dropped);
        countsChanged();
    }
}

void TfrmModule::SaveLinkSettings()
{
    takeVisiblePage();
    // The hidden page's values come from the fields, not from its controls.
    saveLinkSettings(linkParams());
}

void TfrmModule::takeVisiblePage()
{
    // The page's parameters as they stand in its controls, typed or picked, unchecked.
    if (pcPort->currentWidget() == tsCom) {
        LinkType = LinkKind::COM;
        ComPortName = cmbPort->currentText();
        ComBaudRate = cmbBaudrate->currentText();
    } else {
        LinkType = LinkKind::NET;
        NetIP = edIP->text();
        NetPort = edPort->text();
    }
}

LinkParams TfrmModule::linkParams() const
{
    return {LinkType, ComPortName, ComBaudRate, NetIP, NetPort};
}

void TfrmModule::openSteps()
{
    SaveLinkSettings();
    PortOpened = true;
    gbSend->setEnabled(true);
    setLookColours(true);
    setOpenTag(1);
    pcPort->setEnabled(false);
    btnOpen->setText(openButtonText());
    m_views->resetCounters();
    ReceivedBytes = 0;
    SentBytes = 0;
    m_reply.reset();
    showStatus();
    // What arrived while the open was under way is read at once; from now on the link's
    // notifications call the reader.
    tmrPort->start();
    moRecv->setFocus();
}

void TfrmModule::setLookColours(bool open)
{
    // Open: the text view and the send edits in the window colour, the link parameters sky
    // blue; closed: the reverse. The hex view stays sky blue.
    const QColor dataColour = open ? windowColour() : kSkyBlue;
    const QColor parameterColour = open ? kSkyBlue : windowColour();
    for (QWidget *widget : std::initializer_list<QWidget *>{moRecv, edSend, edSendHex})
        setBaseColour(widget, dataColour);
    for (QWidget *widget : std::initializer_list<QWidget *>{cmbPort, cmbBaudrate, edIP, edPort})
        setBaseColour(widget, parameterColour);
}

void TfrmModule::failureSteps(const OpenResult &failure)
{
    PortOpened = false;
    // The cause goes under the first line; the text can be selected and copied, to be
    // pasted into a search or a report.
    showBox(text(STR_OPEN_ERROR) + u'\n' + openFailureText(failure, static_cast<Language>(LanguageIndex)),
            STR_ERROR_TITLE, Qt::TextSelectableByMouse);
}

QString TfrmModule::openButtonText() const
{
    if (openTag() == 0)
        return text(STR_OPEN_BUTTON);
    return text(m_link.isLost() ? STR_LOST_BUTTON : STR_CLOSE_BUTTON);
}

void TfrmModule::linkLostChanged()
{
    // A loss changes only the caption: the button still closes the link. A file being
    // sent stops: what the link held for the device is gone.
    btnOpen->setText(openButtonText());
    if (m_link.isLost())
        m_fileSender.linkLost();
    showStatus();
}

void TfrmModule::closeSteps()
{
    // The send controls take no input; the views stay readable: what the device sent last
    // can still be scrolled, selected, copied and hovered, and keys typed into the text
    // view find no link to go to.
    gbSend->setEnabled(false);
    setLookColours(false);
    setOpenTag(0);
    pcPort->setEnabled(true);
    btnOpen->setText(openButtonText());
    if (PortOpened) {
        PortOpened = false;
        tmrPort->stop();
        m_fileSender.stop();
        ClosePort();
        m_reply.closed();
    }
    showStatus();
}

void TfrmModule::tmrPortTimer()
{
    tmrPort->stop();
    // Bytes that come while no link counts as open wait for the open's own read.
    if (!PortOpened)
        return;
    // Everything queued, up to the read buffer, rendered as blocks of at most kBlockSize
    // bytes, each appended and trimmed as a block of its own.
    const qsizetype count = m_link.ReadAvailable(m_readBuffer.get(), kReadBufferSize);
    if (count > 0) {
        m_reply.received(nowNs());
        // The capture takes every byte before the views, whose trims and clears never
        // reach the file.
        m_capture.add(m_readBuffer.get(), count);
        ReceivedBytes += count;
        countsChanged();
        m_views->receive(m_readBuffer.get(), count);
    }
    // A read that filled the buffer leaves more waiting: another read at once, after the
    // events that came meanwhile (a click on Close among them).
    if (count == kReadBufferSize && PortOpened)
        tmrPort->start();
}

void TfrmModule::moRecvDblClick()
{
    m_views->clearTextView();
}

void TfrmModule::moRecvHexDblClick()
{
    m_views->clearHexView();
}

void TfrmModule::btnSendClick()
{
    TextFrameOptions options;
    options.soh = chkSOH->isChecked();
    options.sohText = edSOH->text();
    options.bcc = chkBCC->isChecked();
    options.eof = chkEOF->isChecked();
    const QByteArray text = textToBytes(edSend->text());
    const std::optional<QByteArray> frame = buildTextFrame(text, options);
    // A frame longer than one block is neither cut nor sent; the bar says why.
    if (!frame) {
        frameTooLong(textFrameLength(text, options));
        return;
    }
    edSendHex->setText(hexEcho(*frame));
    sendAndTime(*frame);
}

void TfrmModule::btnSendHexClick()
{
    const std::optional<QByteArray> bytes = readHexPairs(edSendHex->text());
    if (!bytes) {
        frameTooLong(hexPairCount(edSendHex->text()));
        return;
    }
    sendAndTime(*bytes);
}

void TfrmModule::frameTooLong(qsizetype length)
{
    const auto language = static_cast<Language>(LanguageIndex);
    statusBar()->showMessage(
        text(STR_STATUS_FRAME_TOO_LONG).arg(countText(length, language), countText(kFrameLimit, language)),
        kNoticeMs);
}

void TfrmModule::moRecvKeyPress(QKeyEvent *event)
{
    const QByteArray typed = typedKeyBytes(event->key(), event->modifiers(), event->text());
    if (!typed.isEmpty())
        sendAndTime(typed);
}

bool TfrmModule::sendBytes(QByteArrayView bytes, SendKind kind)
{
    // What the link hands over at once may be announced by bytesWritten before WritePort
    // returns: the send was taken when either count grew.
    const qint64 sentBefore = SentBytes;
    const qint64 queuedBefore = m_link.bytesToWrite();
    // What the link handed to the device or the socket; the rest is counted as it goes.
    const qsizetype taken = kind == SendKind::Frame ? m_link.WritePort(bytes) : m_link.WriteStream(bytes);
    if (taken > 0) {
        SentBytes += taken;
        countsChanged();
    }
    return SentBytes > sentBefore || m_link.bytesToWrite() > queuedBefore;
}

void TfrmModule::sendAndTime(QByteArrayView bytes)
{
    // A notice of a frame not sent is over once one goes.
    statusBar()->clearMessage();
    if (sendBytes(bytes)) {
        m_reply.sent(nowNs(), m_link.bytesToWrite());
        countsChanged();
    }
}

void TfrmModule::linkBytesWritten(qint64 count)
{
    SentBytes += count;
    m_reply.taken(nowNs(), m_link.bytesToWrite());
    countsChanged();
    m_fileSender.linkTook();
}
