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
    if (m_text && m_hex) {
        linkSelection(m_text, m_hex);
        linkSelection(m_hex, m_text);
    }
    for (ReceiveView *view : {m_text.data(), m_hex.data()}) {
        if (!view)
            continue;
        view->setByteTip([this](qint64 byte, bool lineEnd) {
            if (!m_byteTipText)
                return QString();
            return m_byteTipText({m_model.receivedByte(byte), m_model.placeSinceOpen(byte), lineEnd});
        });
    }
}

void ReceiveViews::setByteTipText(std::function<QString(const HoveredByte &)> text)
{
    m_byteTipText = std::move(text);
}

ReceiveViews::~ReceiveViews()
{
    for (const QMetaObject::Connection &link : m_links)
        QObject::disconnect(link);
    for (ReceiveView *view : {m_text.data(), m_hex.data()}) {
        if (view) {
            view->setPane(nullptr);
            view->setByteTip({});
        }
    }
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
    dropSelections();
}

void ReceiveViews::clearHexView()
{
    useCurrentColumns();
    m_model.clearHex();
    if (m_hex)
        m_hex->paneChanged();
    dropSelections();
}

void ReceiveViews::dropSelections()
{
    // The emptied view has let its own go; the other view's own selection, or the one it
    // showed from the emptied view, goes too.
    for (ReceiveView *view : {m_text.data(), m_hex.data()}) {
        if (view && view->hasSelection())
            view->clearSelection();
        if (view)
            view->setLinkedSelection({});
    }
}

void ReceiveViews::linkSelection(ReceiveView *source, ReceiveView *other)
{
    // The other view is the context too: neither view is reached once it is gone.
    m_links.push_back(QObject::connect(source, &ReceiveView::selectionChanged, other,
                                       [this, source, other] { selectionMoved(source, other); }));
    m_links.push_back(QObject::connect(source, &ReceiveView::linkedSelectionCleared, other,
                                       [other] { other->clearSelection(); }));
}

void ReceiveViews::selectionMoved(ReceiveView *source, ReceiveView *other)
{
    if (!source->pane() || !other->pane())
        return;
    if (source->hasSelection()) {
        // One selection across the pair: the other view's own goes (which lets go of
        // what this view showed of it), and the other shows this one's bytes.
        if (other->hasSelection())
            other->clearSelection();
        const auto [from, to] = source->selection();
        const ReceivePane::Span bytes = source->pane()->bytesBetween(from, to);
        other->setLinkedSelection(other->pane()->positionsOfBytes(bytes.first, bytes.last));
    } else {
        other->setLinkedSelection({});
    }
    if (m_selectionListener)
        m_selectionListener();
}

qint64 ReceiveViews::selectedByteCount() const
{
    for (const ReceiveView *view : {m_text.data(), m_hex.data()}) {
        if (view && view->pane() && view->hasSelection()) {
            const auto [from, to] = view->selection();
            const ReceivePane::Span bytes = view->pane()->bytesBetween(from, to);
            return bytes.last - bytes.first;
        }
    }
    return 0;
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
