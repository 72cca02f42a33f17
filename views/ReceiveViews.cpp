#include "ReceiveViews.h"

namespace {

// In a steady stream the widgets take the model's rows at most once in this time: 30
// frames a second cost half the paints of 60 for text that scrolls past unread.
constexpr qint64 kFrameNs = 1'000'000'000 / 30;
// Rows that come after this long without a frame are shown at once (a frame of a 60 Hz
// screen), so a lone byte from a device shows without delay.
constexpr qint64 kQuietNs = 1'000'000'000 / 60;
constexpr qint64 kNsPerMs = 1'000'000;

} // namespace

ReceiveViews::ReceiveViews(ReceiveView *textView, ReceiveView *hexView) : m_text(textView), m_hex(hexView)
{
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_frameTimer, &QTimer::timeout, &m_frameTimer, [this] { paintNow(); });
    if (m_text)
        m_text->setPane(&m_model.textPane());
    if (m_hex)
        m_hex->setPane(&m_model.hexPane());
}

ReceiveViews::~ReceiveViews()
{
    if (m_text)
        m_text->setPane(nullptr);
    if (m_hex)
        m_hex->setPane(nullptr);
}

void ReceiveViews::useCurrentColumns()
{
    // A view's size may change while it is hidden, when it hears nothing of it.
    if (m_text)
        m_text->refreshColumns();
    if (m_hex)
        m_hex->refreshColumns();
}

void ReceiveViews::receive(const char *bytes, qsizetype count)
{
    if (!bytes || count <= 0)
        return;
    useCurrentColumns();
    m_model.receive(bytes, count);
    scheduleFrame();
}

void ReceiveViews::clearTextView()
{
    useCurrentColumns();
    m_model.clearText();
    if (m_text)
        m_text->paneChanged();
}

void ReceiveViews::clearHexView()
{
    useCurrentColumns();
    m_model.clearHex();
    if (m_hex)
        m_hex->paneChanged();
}

void ReceiveViews::resetCounters()
{
    m_model.resetCounters();
}

int ReceiveViews::textLineCount()
{
    useCurrentColumns();
    return m_model.textPane().rowCount();
}

int ReceiveViews::hexLineCount()
{
    useCurrentColumns();
    return m_model.hexPane().rowCount();
}

void ReceiveViews::scheduleFrame()
{
    if (m_frameTimer.isActive())
        return;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.nsecsElapsed() : kFrameNs;
    if (since >= kQuietNs) {
        // After a quiet spell the rows are shown at once.
        paintNow();
        return;
    }
    // In whole milliseconds, rounded up: never before the frame is over.
    m_frameTimer.start(int((kFrameNs - since + kNsPerMs - 1) / kNsPerMs));
}

void ReceiveViews::paintNow()
{
    m_frameTimer.stop();
    if (m_text)
        m_text->paneChanged();
    if (m_hex)
        m_hex->paneChanged();
    ++m_frames;
    m_sinceFrame.start();
}
