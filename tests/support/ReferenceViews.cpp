// The receive renderer as it was before the receive model, kept unchanged
// as the reference the model is compared with: per-block AppendReceived on real views,
// then the two trims, each deleting one row per widget edit.
#include "ReferenceViews.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <limits>

namespace {

constexpr quint8 kCarriageReturn = 0x0D;
constexpr quint8 kDelete = 0x7F;
// A text line is broken once RecvColumn exceeds this, after its 81st byte.
constexpr qint32 kTextColumnLimit = 80;
// A hex line is broken once RecvHexColumn exceeds this, after its 54th byte.
constexpr qint32 kHexColumnLimit = 160;
// Characters one byte puts on a hex line: two digits and a blank.
constexpr qint32 kHexCharsPerByte = 3;
// A view whose line counter exceeds this is cut back.
constexpr qint32 kLineLimit = 100;
// While bytes stream in, the views repaint at most this often: about a screen's
// refresh. Drawing every 1 ms poll would cost more than rendering the bytes.
constexpr int kRepaintIntervalMs = 16;

// The character that shows a byte in the text view, by the rule the views follow, written
// here apart from the model's own table so that a wrong entry in either shows: C0
// controls as their Control Pictures symbols (U+2400 + byte), DEL as U+2421; 0x80 to 0x9F
// as Windows-1252 has them, U+FFFD where it has none; the soft hyphen, which is drawn
// only where a line wraps, as a hyphen (U+2010); every other byte as the Latin-1
// character of its value.
QChar referenceDisplayChar(quint8 byte)
{
    // Windows-1252's characters for 0x80 to 0x9F as its chart shows them, a blank where
    // it has none.
    static const char16_t kWindows1252[] = u"€ ‚ƒ„…†‡ˆ‰Š‹Œ Ž  "
                                           u"‘’“”•–—˜™š›œ žŸ";
    static_assert(sizeof kWindows1252 / sizeof kWindows1252[0] == 0x20 + 1);
    if (byte < 0x20)
        return QChar(0x2400 + byte);
    if (byte == kDelete)
        return QChar(0x2421);
    if (byte >= 0x80 && byte < 0xA0)
        return kWindows1252[byte - 0x80] == u' ' ? QChar(0xFFFD) : QChar(kWindows1252[byte - 0x80]);
    if (byte == 0xAD)
        return QChar(0x2010);
    return QChar(byte);
}

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Qt delivers a hidden widget's resize events only when it is shown, and a text view
// sets the width its lines wrap at from its viewport's resize event. Delivering them
// now makes a view that was never shown wrap, and so count rows, as it will when shown.
void sendPendingResize(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_PendingResizeEvent))
        return;
    // An invalid old size, as Qt sends at show, so the width counts as changed.
    QResizeEvent event(widget->size(), QSize());
    QCoreApplication::sendEvent(widget, &event);
    widget->setAttribute(Qt::WA_PendingResizeEvent, false);
}

QPlainTextDocumentLayout *documentLayout(const QPlainTextEdit *view)
{
    return qobject_cast<QPlainTextDocumentLayout *>(view->document()->documentLayout());
}

// The widest of the characters the views ever hold, in pixels, fallback fonts included.
qreal widestCharacter(const QFont &font)
{
    static QFont cachedFont;
    static qreal cachedWidth = -1;
    if (cachedWidth < 0 || !(font == cachedFont)) {
        const QFontMetricsF metrics(font);
        cachedWidth = 0;
        for (int b = 0; b <= 0xFF; ++b)
            cachedWidth = qMax(cachedWidth, metrics.horizontalAdvance(QString(referenceDisplayChar(quint8(b)))));
        cachedFont = font;
    }
    return cachedWidth;
}

// True when text is a run of "XX " groups: upper-case hexadecimal digit pairs, each
// followed by a blank.
bool isHexRun(QStringView text)
{
    if (text.size() % kHexCharsPerByte != 0)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = i % kHexCharsPerByte == kHexCharsPerByte - 1
                            ? c == u' '
                            : (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (!ok)
            return false;
    }
    return true;
}

// True when every character of a hex line has the same advance in font, with no
// kerning between them (a fixed-pitch font): the view then breaks any two hex runs
// of the same length at the same places.
bool hexRunsBreakByLength(const QFont &font)
{
    if (!QFontInfo(font).fixedPitch())
        return false;
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(u' ');
    for (const char16_t c : kHexDigits) {
        if (c && metrics.horizontalAdvance(QChar(c)) != advance)
            return false;
    }
    return true;
}

} // namespace

// The rows of hex runs by their length, learnt from the view's own layout of the
// first run of each length, for the width and font they were learnt at. Most hex
// lines scroll past unseen while bytes stream in; this spares laying each one out
// only to count its rows.
class ReferenceHexRowMemo {
public:
    struct Shape {
        int rows;
        int firstRowLength;
    };

    // Forgets what it learnt when the width or the font differs from before.
    void useFor(int width, const QFont &font)
    {
        if (width == m_width && font == m_font)
            return;
        m_shapes.clear();
        m_width = width;
        m_font = font;
        m_usable = hexRunsBreakByLength(font);
    }

    // The shape of block, nullptr when its text is not a hex run.
    const Shape *find(const QTextBlock &block, const QPlainTextDocumentLayout *layout)
    {
        if (!m_usable)
            return nullptr;
        const int length = block.length() - 1;
        const auto known = m_shapes.constFind(length);
        if (known != m_shapes.cend())
            return isHexRun(block.text()) ? &known.value() : nullptr;
        if (!isHexRun(block.text()))
            return nullptr;
        layout->ensureBlockLayout(block);
        const QTextLayout *laidOut = block.layout();
        return &m_shapes.insert(length, {laidOut->lineCount(), laidOut->lineAt(0).textLength()}).value();
    }

private:
    QHash<int, Shape> m_shapes;
    int m_width = -1;
    QFont m_font;
    bool m_usable = false;
};

namespace {

// The rows of one view as it shows them, laid out as the view lays them out. A block
// too short to reach the wrapping width is one row without laying it out, and a hex
// run takes its rows from the memo: that spares most of the work for the many lines
// that scroll past unseen.
class ViewRows {
public:
    ViewRows(QPlainTextEdit *view, ReferenceHexRowMemo *memo)
        : m_doc(view->document()), m_memo(memo)
    {
        // The view first places its viewport, then the viewport's size sets the width.
        sendPendingResize(view);
        sendPendingResize(view->viewport());
        m_layout = documentLayout(view);
        // The view wraps its text at its viewport's width.
        const int width = view->viewport()->width();
        if (width <= 0) {
            m_oneRowChars = std::numeric_limits<int>::max(); // no wrapping width: never wraps
        } else if (m_doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) {
            m_oneRowChars = 0;
        } else {
            // One character's width to spare for rounding and bearings.
            const qreal available = width - 2 * m_doc->documentMargin();
            m_oneRowChars = int(available / widestCharacter(m_doc->defaultFont())) - 1;
        }
        if (m_memo)
            m_memo->useFor(width, m_doc->defaultFont());
    }

    int of(const QTextBlock &block) const
    {
        const int laidOut = block.layout()->lineCount();
        if (laidOut > 0)
            return laidOut;
        if (block.length() - 1 <= m_oneRowChars)
            return 1;
        if (const ReferenceHexRowMemo::Shape *shape = m_memo ? m_memo->find(block, m_layout) : nullptr)
            return shape->rows;
        m_layout->ensureBlockLayout(block);
        return block.layout()->lineCount();
    }

    // Rows, wrapped rows included, an empty last row not counted.
    int count() const
    {
        int rows = 0;
        for (QTextBlock block = m_doc->firstBlock(); block.isValid(); block = block.next())
            rows += of(block);
        if (m_doc->lastBlock().length() <= 1) // only its block separator: an empty last row
            --rows;
        return rows;
    }

    // Removes the first row with the line break that ends it; a first row that ends
    // in a wrap loses only its own characters.
    void deleteFirst() const
    {
        const QTextBlock first = m_doc->firstBlock();
        QTextCursor cursor(m_doc);
        // Inside an edit block a cursor skips working out its x position, which would
        // lay the block out for nothing.
        cursor.beginEditBlock();
        if (of(first) > 1)
            cursor.setPosition(firstRowLength(first), QTextCursor::KeepAnchor);
        else if (first.next().isValid())
            cursor.setPosition(first.next().position(), QTextCursor::KeepAnchor);
        else
            cursor.setPosition(first.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
    }

private:
    int firstRowLength(const QTextBlock &block) const
    {
        if (block.layout()->lineCount() == 0) {
            if (const ReferenceHexRowMemo::Shape *shape = m_memo ? m_memo->find(block, m_layout) : nullptr)
                return shape->firstRowLength;
            m_layout->ensureBlockLayout(block);
        }
        return block.layout()->lineAt(0).textLength();
    }

    QTextDocument *m_doc;
    QPlainTextDocumentLayout *m_layout;
    ReferenceHexRowMemo *m_memo; // nullptr for the text view
    int m_oneRowChars;  // a block of at most this many characters is one row
};

// Text ends with line breaks, so one insertion at the end does what flushing the
// pending text and adding lines one at a time does; nothing runs in between to see
// the difference.
void appendToView(QPlainTextEdit *view, const QString &text)
{
    if (text.isEmpty())
        return;
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.endEditBlock();
}

// Every row of view, laid out as the view lays out its blocks.
QStringList rowsOf(QPlainTextEdit *view)
{
    sendPendingResize(view);
    sendPendingResize(view->viewport());
    QPlainTextDocumentLayout *layout = documentLayout(view);
    QStringList rows;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
        layout->ensureBlockLayout(block);
        const QTextLayout *laidOut = block.layout();
        const QString text = block.text();
        for (int i = 0; i < laidOut->lineCount(); ++i)
            rows.append(text.mid(laidOut->lineAt(i).textStart(), laidOut->lineAt(i).textLength()));
    }
    return rows;
}

} // namespace

void configureReferenceView(QPlainTextEdit *view)
{
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    // The face alone, as the receive views draw with named faces only: a character it
    // lacks is drawn as its missing glyph, one cell wide, never from a wider face the
    // system falls back to.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoFontMerging));
    view->setFont(font);
}

ReferenceViews::ReferenceViews(QPlainTextEdit *textView, QPlainTextEdit *hexView)
{
    m_text.widget = textView;
    m_hex.widget = hexView;
    m_hex.hexRows = std::make_unique<ReferenceHexRowMemo>();
    // The views only ever grow at the end and shrink at the start; an undo history
    // would keep every byte ever shown.
    textView->setUndoRedoEnabled(false);
    hexView->setUndoRedoEnabled(false);

    m_repaintTimer.setSingleShot(true);
    QObject::connect(&m_repaintTimer, &QTimer::timeout, &m_repaintTimer, [this] {
        if (m_trimDepth > 0)
            m_repaintDue = true; // the trim ends the hold when it is done
        else
            releaseRepaint();
    });
}

ReferenceViews::~ReferenceViews()
{
    if (m_repaintHeld)
        releaseRepaint();
}

// Stops drawing the views and tells them nothing of their changes until the hold
// ends: at once (at the next processing of events) when the last hold ended longer
// than the repaint interval ago, else when the interval is over. A view lays out
// the rows it would show at every change it hears of; most of those rows scroll
// away unseen while bytes stream in.
void ReferenceViews::holdRepaint()
{
    if (m_repaintHeld)
        return;
    m_repaintHeld = true;
    for (View *view : {&m_text, &m_hex}) {
        if (!view->widget)
            continue;
        const QScrollBar *bar = view->widget->verticalScrollBar();
        view->atEnd = bar->value() >= bar->maximum();
        view->widget->setUpdatesEnabled(false);
        view->quietLayout = documentLayout(view->widget);
        view->quietLayout->blockSignals(true);
    }
    const qint64 since = m_sinceRepaint.isValid() ? m_sinceRepaint.elapsed() : kRepaintIntervalMs;
    m_repaintTimer.start(int(qBound(qint64(0), kRepaintIntervalMs - since, qint64(kRepaintIntervalMs))));
}

// Tells each view once that its document changed (its scroll bar is set anew, at the
// end if it was there) and lets it repaint.
void ReferenceViews::releaseRepaint()
{
    m_repaintHeld = false;
    m_repaintDue = false;
    m_repaintTimer.stop();
    for (View *view : {&m_text, &m_hex}) {
        if (view->quietLayout)
            view->quietLayout->blockSignals(false);
        view->quietLayout = nullptr;
        if (!view->widget)
            continue;
        QPlainTextDocumentLayout *layout = documentLayout(view->widget);
        emit layout->documentSizeChanged(layout->documentSize());
        layout->requestUpdate();
        if (view->atEnd) {
            QScrollBar *bar = view->widget->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
        view->widget->setUpdatesEnabled(true);
    }
    m_sinceRepaint.start();
}

void ReferenceViews::AppendReceived(const char *bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    holdRepaint();

    QString text;
    QString hex;
    // One character per byte plus the line breaks, which come at most once per byte.
    text.reserve(2 * count);
    hex.reserve((kHexCharsPerByte + 1) * count);

    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<quint8>(bytes[i]);
        if (byte == kCarriageReturn) {
            text += u'\n';
            m_RecvColumn = 0;
            ++m_RecvLineCount;
            hex += u'\n';
            m_RecvHexColumn = 0;
            ++m_RecvHexLineCount;
            continue;
        }

        text += referenceDisplayChar(byte);
        if (++m_RecvColumn > kTextColumnLimit) {
            text += u'\n';
            m_RecvColumn = 0;
            ++m_RecvLineCount;
        }

        hex += QChar(kHexDigits[byte >> 4]);
        hex += QChar(kHexDigits[byte & 0x0F]);
        hex += u' ';
        m_RecvHexColumn += kHexCharsPerByte;
        if (m_RecvHexColumn > kHexColumnLimit) {
            hex += u'\n';
            m_RecvHexColumn = 0;
            ++m_RecvHexLineCount;
        }
    }

    appendToView(m_text.widget, text);
    appendToView(m_hex.widget, hex);
}

void ReferenceViews::trimView(View &view, qint32 &lineCounter)
{
    if (lineCounter <= kLineLimit)
        return;
    // Input is still handled after every deleted line (a double-click empties the
    // view and sets lineCounter to 0, which ends the loop); the hold keeps the
    // intermediate states from being drawn and lasts until the loop is done.
    holdRepaint();
    ++m_trimDepth;
    const ViewRows rows(view.widget, view.hexRows.get());
    while (lineCounter > kLineLimit) {
        --lineCounter;
        rows.deleteFirst();
        QCoreApplication::processEvents();
    }
    lineCounter = ViewRows(view.widget, view.hexRows.get()).count();
    if (--m_trimDepth == 0 && m_repaintDue)
        releaseRepaint();
}

void ReferenceViews::clearView(View &view, qint32 &lineCounter)
{
    QCoreApplication::processEvents();
    view.widget->clear();
    lineCounter = ViewRows(view.widget, view.hexRows.get()).count();
    QCoreApplication::processEvents();
}

void ReferenceViews::trimTextView()
{
    trimView(m_text, m_RecvLineCount);
}

void ReferenceViews::trimHexView()
{
    trimView(m_hex, m_RecvHexLineCount);
}

void ReferenceViews::clearTextView()
{
    clearView(m_text, m_RecvLineCount);
}

void ReferenceViews::clearHexView()
{
    clearView(m_hex, m_RecvHexLineCount);
}

void ReferenceViews::resetCounters()
{
    m_RecvColumn = 0;
    m_RecvHexColumn = 0;
    m_RecvLineCount = 0;
    m_RecvHexLineCount = 0;
}

qint32 ReferenceViews::RecvColumn() const
{
    return m_RecvColumn;
}

qint32 ReferenceViews::RecvHexColumn() const
{
    return m_RecvHexColumn;
}

qint32 ReferenceViews::RecvLineCount() const
{
    return m_RecvLineCount;
}

qint32 ReferenceViews::RecvHexLineCount() const
{
    return m_RecvHexLineCount;
}

int ReferenceViews::textLineCount() const
{
    return ViewRows(m_text.widget, nullptr).count();
}

int ReferenceViews::hexLineCount() const
{
    return ViewRows(m_hex.widget, m_hex.hexRows.get()).count();
}

QStringList ReferenceViews::textRows() const
{
    return rowsOf(m_text.widget);
}

QStringList ReferenceViews::hexRows() const
{
    return rowsOf(m_hex.widget);
}
