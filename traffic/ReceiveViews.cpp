#include "ReceiveViews.h"

#include "RowPainter.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Character height of the receive views' font.
constexpr int kViewFontPixels = 13;
// Characters one byte puts on a hex line: two digits and a blank.
constexpr qsizetype kHexCharsPerByte = 3;
// The widgets are painted at most once in this time: a frame of a 60 Hz screen.
constexpr qint64 kPaintIntervalNs = 1'000'000'000 / 60;
constexpr qint64 kNsPerMs = 1'000'000;
// Text drawn ahead of a widget's document is brought into it this often while data
// streams: its scroll range, and whatever reads its text, trail by no more than this.
constexpr int kCatchUpMs = 250;
// Text lines whose shapes are remembered; repeated lines are laid out once.
constexpr qsizetype kRememberedLines = 4096;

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

// The widest of the characters the views ever hold, in pixels, fallback fonts included.
qreal widestCharacter(const QFont &font)
{
    static QFont cachedFont;
    static qreal cachedWidth = -1;
    if (cachedWidth < 0 || !(font == cachedFont)) {
        const QFontMetricsF metrics(font);
        cachedWidth = 0;
        for (const QChar c : everyViewCharacter())
            cachedWidth = qMax(cachedWidth, metrics.horizontalAdvance(QString(c)));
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
    const auto isDigit = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); };
    const char16_t *c = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *end = c + text.size();
    for (; c != end; c += kHexCharsPerByte) {
        if (!isDigit(c[0]) || !isDigit(c[1]) || c[2] != u' ')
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

// What a view's layout of its lines depends on.
struct LayoutKey {
    QSize size;     // of the view
    int width = -1; // of its viewport
    qreal margin = -1;
    QFont font;
    QTextOption option;

    bool operator==(const LayoutKey &other) const
    {
        return size == other.size && width == other.width && margin == other.margin && font == other.font
               && option.flags() == other.option.flags() && option.wrapMode() == other.option.wrapMode()
               && option.alignment() == other.option.alignment()
               && option.textDirection() == other.option.textDirection();
    }
};

// What a scroll bar draws of its range and position.
struct BarState {
    int minimum = 0;
    int maximum = 0;
    int value = 0;
    int pageStep = 0;

    bool operator==(const BarState &) const = default;
};

BarState barState(const QScrollBar *bar)
{
    return {bar->minimum(), bar->maximum(), bar->value(), bar->pageStep()};
}

} // namespace

// How one view lays out a line: what the view's own layout gives, worked out with a text
// layout set up as the view's document layout sets up each block (font, text option,
// margin, the viewport's width). Short lines are one row by arithmetic (RowRule::oneRowChars); a text line
// whose characters' advances fit the width is one row too; hex runs take their shape
// from the first run of their length; text lines are remembered by their text.
class ViewRowRule {
public:
    explicit ViewRowRule(bool hexView) : m_hexView(hexView) {}

    // Takes the view's current layout parameters; true when they differ from before
    // (the rule is then new).
    bool refresh(QPlainTextEdit *view)
    {
        // The view first places its viewport, then the viewport's size sets the width.
        sendPendingResize(view);
        sendPendingResize(view->viewport());
        const QTextDocument *doc = view->document();
        LayoutKey key;
        key.size = view->size();
        key.width = view->viewport()->width();
        key.margin = doc->documentMargin();
        key.font = doc->defaultFont();
        key.option = doc->defaultTextOption();
        if (key == m_key)
            return false;
        m_key = key;
        m_extraMargin = 0;
        if (key.option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
            m_extraMargin = QFontMetrics(key.font).horizontalAdvance(QChar(0x21B5));

        const qreal widest = widestCharacter(key.font);
        if (key.width <= 0) {
            m_oneRowChars = std::numeric_limits<int>::max(); // no wrapping width: never wraps
            m_fitWidth = -1;
        } else if (key.option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) {
            m_oneRowChars = 0;
            m_fitWidth = -1;
        } else {
            // One character's width to spare for rounding and bearings.
            const qreal available = key.width - 2 * key.margin;
            m_oneRowChars = int(available / widest) - 1;
            m_fitWidth = available - widest;
        }
        for (auto &page : m_advances)
            page.reset();
        if (m_fitWidth > 0) {
            const QFontMetricsF metrics(key.font);
            for (const QChar c : everyViewCharacter()) {
                auto &page = m_advances[c.unicode() >> 8];
                if (!page) {
                    page = std::make_unique<std::array<float, 256>>();
                    page->fill(-1);
                }
                (*page)[c.unicode() & 0xFF] = float(metrics.horizontalAdvance(QString(c)));
            }
        }
        m_hexByLength = m_hexView && hexRunsBreakByLength(key.font);
        m_hexShapes.clear();
        m_textShapes.clear();
        return true;
    }

    RowRule rule()
    {
        return {m_oneRowChars, [this](QStringView line) { return shape(line); }};
    }

    // Where each row of line starts, as the view breaks it.
    std::vector<int> rowStarts(QStringView line)
    {
        if (line.size() <= m_oneRowChars)
            return {0};
        return breaksOf(line).starts;
    }

private:
    // A line's rows: their count and first row's length, and where each row starts.
    struct Breaks {
        RowShape shape{0, 0};
        std::vector<int> starts;
    };
    static const Breaks &oneRow(QStringView line)
    {
        static Breaks breaks;
        breaks.shape = {1, int(line.size())};
        breaks.starts.assign(1, 0);
        return breaks;
    }

    RowShape shape(QStringView line) { return breaksOf(line).shape; }

    const Breaks &breaksOf(QStringView line)
    {
        // Every line of the hex view is a hex run by construction.
        if (m_hexByLength) {
            Q_ASSERT(isHexRun(line));
            const auto length = size_t(line.size());
            if (length >= m_hexShapes.size())
                m_hexShapes.resize(length + 1);
            Breaks &known = m_hexShapes[length];
            if (known.shape.rows == 0)
                known = layOut(line);
            return known;
        }
        if (fits(line))
            return oneRow(line);
        const QString text = line.toString();
        const auto known = m_textShapes.constFind(text);
        if (known != m_textShapes.cend())
            return known.value();
        if (m_textShapes.size() >= kRememberedLines)
            m_textShapes.clear();
        return m_textShapes.insert(text, layOut(line)).value();
    }

    // True when the characters' advances together leave a character's width to spare.
    bool fits(QStringView line) const
    {
        if (m_fitWidth <= 0)
            return false;
        qreal width = 0;
        for (const QChar c : line) {
            const auto &page = m_advances[c.unicode() >> 8];
            const float advance = page ? (*page)[c.unicode() & 0xFF] : -1;
            if (advance < 0)
                return false;
            width += advance;
            if (width > m_fitWidth)
                return false;
        }
        return true;
    }

    // The view's layout of one line, as its document layout lays out a block: the
    // document's text option and font, rows as wide as the viewport less the margins.
    Breaks layOut(QStringView line)
    {
        QTextLayout layout(line.toString(), m_key.font);
        layout.setTextOption(m_key.option);
        layout.setCacheEnabled(false);
        qreal available = m_key.width > 0 ? qreal(m_key.width) : qreal(std::numeric_limits<int>::max());
        available -= 2 * m_key.margin + m_extraMargin;
        Breaks breaks;
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLeadingIncluded(true);
            row.setLineWidth(available);
            row.setPosition(QPointF(m_key.margin, height));
            height += row.height();
            breaks.starts.push_back(row.textStart());
        }
        layout.endLayout();
        if (breaks.starts.empty())
            breaks.starts.push_back(0);
        const int rows = int(breaks.starts.size());
        breaks.shape = {rows, rows > 1 ? breaks.starts[1] : int(line.size())};
        return breaks;
    }

    bool m_hexView;
    qreal m_extraMargin = 0; // what a line and paragraph separator takes, when shown
    LayoutKey m_key;
    int m_oneRowChars = std::numeric_limits<int>::max();
    qreal m_fitWidth = -1;
    // The advance of every character the views hold, by its code: pages of 256, made
    // for the pages those characters use; -1 for any other.
    std::array<std::unique_ptr<std::array<float, 256>>, 256> m_advances;
    bool m_hexByLength = false;
    // By length; rows 0 while not laid out.
    std::vector<Breaks> m_hexShapes;
    QHash<QString, Breaks> m_textShapes;
};

// Hands the events of the views, their viewports and their scroll bars to ReceiveViews.
class ViewWatcher : public QObject {
public:
    explicit ViewWatcher(ReceiveViews *views) : m_views(views) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        ReceiveViews &v = *m_views;
        for (auto [view, pane] : {std::pair{&v.m_text, &v.m_model.textPane()}, std::pair{&v.m_hex, &v.m_model.hexPane()}}) {
            QPlainTextEdit *widget = view->widget;
            if (widget && (watched == widget || watched == widget->viewport() || watched == widget->verticalScrollBar()))
                return v.viewEvent(*view, *pane, watched, event);
        }
        return false;
    }

private:
    ReceiveViews *m_views;
};

void configureReceiveView(QPlainTextEdit *view)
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
    font.setPixelSize(kViewFontPixels);
    // Shaping a row costs more than drawing it; the views hold no script that needs it,
    // and the font has no kerning or ligature to apply, so rows draw the same without.
    font.setStyleStrategy(QFont::PreferNoShaping);
    view->setFont(font);
}

ReceiveViews::ReceiveViews(QPlainTextEdit *textView, QPlainTextEdit *hexView)
{
    m_text.widget = textView;
    m_hex.widget = hexView;
    m_text.rule = std::make_unique<ViewRowRule>(false);
    m_hex.rule = std::make_unique<ViewRowRule>(true);
    // The views only ever grow at the end and shrink at the start; an undo history
    // would keep every byte ever shown.
    textView->setUndoRedoEnabled(false);
    hexView->setUndoRedoEnabled(false);
    // Whatever the widgets hold now is replaced by the model's rows at the first paint.

    m_text.painter = std::make_unique<RowPainter>();
    m_hex.painter = std::make_unique<RowPainter>();

    m_paintTimer.setSingleShot(true);
    QObject::connect(&m_paintTimer, &QTimer::timeout, &m_paintTimer, [this] { paintFrame(); });
    m_catchUpTimer.setSingleShot(true);
    m_catchUpTimer.setInterval(kCatchUpMs);
    QObject::connect(&m_catchUpTimer, &QTimer::timeout, &m_catchUpTimer, [this] { catchUp(); });

    m_watcher = std::make_unique<ViewWatcher>(this);
    for (QPlainTextEdit *view : {textView, hexView}) {
        view->installEventFilter(m_watcher.get());
        view->viewport()->installEventFilter(m_watcher.get());
        view->verticalScrollBar()->installEventFilter(m_watcher.get());
    }
}

ReceiveViews::~ReceiveViews() = default;

void ReceiveViews::useCurrentLayout()
{
    if (m_text.widget && m_text.rule->refresh(m_text.widget))
        m_model.setTextRowRule(m_text.rule->rule());
    if (m_hex.widget && m_hex.rule->refresh(m_hex.widget))
        m_model.setHexRowRule(m_hex.rule->rule());
}

void ReceiveViews::receive(const char *bytes, qsizetype count)
{
    if (!bytes || count <= 0)
        return;
    useCurrentLayout();
    m_model.receive(bytes, count);
    schedulePaint();
}

void ReceiveViews::AppendReceived(const char *bytes, int count)
{
    if (!bytes || count <= 0)
        return;
    m_model.append(bytes, count);
    schedulePaint();
}

void ReceiveViews::trimTextView()
{
    useCurrentLayout();
    m_model.trimText();
    schedulePaint();
}

void ReceiveViews::trimHexView()
{
    useCurrentLayout();
    m_model.trimHex();
    schedulePaint();
}

void ReceiveViews::clearView(View &view, ReceivePane &pane)
{
    if (view.widget)
        view.widget->clear();
    view.shownStart = view.shownEnd = pane.endPosition();
    view.shownClears = pane.clears();
}

void ReceiveViews::clearTextView()
{
    useCurrentLayout();
    m_model.clearText();
    clearView(m_text, m_model.textPane());
}

void ReceiveViews::clearHexView()
{
    useCurrentLayout();
    m_model.clearHex();
    clearView(m_hex, m_model.hexPane());
}

void ReceiveViews::resetCounters()
{
    m_model.resetCounters();
}

qint32 ReceiveViews::RecvColumn() const
{
    return m_model.RecvColumn();
}

qint32 ReceiveViews::RecvHexColumn() const
{
    return m_model.RecvHexColumn();
}

qint32 ReceiveViews::RecvLineCount() const
{
    return m_model.RecvLineCount();
}

qint32 ReceiveViews::RecvHexLineCount() const
{
    return m_model.RecvHexLineCount();
}

int ReceiveViews::textLineCount()
{
    useCurrentLayout();
    return m_model.textPane().rowCount();
}

int ReceiveViews::hexLineCount()
{
    useCurrentLayout();
    return m_model.hexPane().rowCount();
}

void ReceiveViews::schedulePaint()
{
    if (m_paintTimer.isActive())
        return;
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.nsecsElapsed() : kPaintIntervalNs;
    const qint64 wait = qBound(qint64(0), kPaintIntervalNs - since, kPaintIntervalNs);
    // In whole milliseconds, rounded up: never before the frame is over.
    m_paintTimer.start(int((wait + kNsPerMs - 1) / kNsPerMs));
}

void ReceiveViews::paintNow()
{
    m_paintTimer.stop();
    m_catchUpTimer.stop();
    m_catchUpWithFrame = false;
    paintView(m_text, m_model.textPane());
    paintView(m_hex, m_model.hexPane());
    m_sincePaint.start();
}

void ReceiveViews::paintFrame()
{
    useCurrentLayout();
    if (m_catchUpWithFrame)
        catchUp();
    for (auto [view, pane] : {std::pair{&m_text, &m_model.textPane()}, std::pair{&m_hex, &m_model.hexPane()}}) {
        if (!view->widget || !behind(*view, *pane))
            continue;
        if (canDrawAhead(*view)) {
            // Only the part of the viewport that holds text now or will hold it: to its
            // right the background stays as it is.
            QWidget *viewport = view->widget->viewport();
            const int right = view->drawnRight < 0 ? viewport->width()
                                                   : qMax(view->drawnRight, rightOfNextRows(*view, *pane));
            if (right >= viewport->width())
                viewport->update();
            else
                viewport->update(0, 0, right, viewport->height());
            if (!m_catchUpTimer.isActive())
                m_catchUpTimer.start();
        } else {
            paintView(*view, *pane);
        }
    }
    m_sincePaint.start();
}

void ReceiveViews::catchUp()
{
    // The widgets' edits repaint their viewports: with a frame on its way, they are made
    // at that frame, so the viewports are painted once and not twice.
    m_catchUpWithFrame = m_paintTimer.isActive();
    if (m_catchUpWithFrame)
        return;
    paintView(m_text, m_model.textPane());
    paintView(m_hex, m_model.hexPane());
}

bool ReceiveViews::atEnd(const View &view)
{
    const QScrollBar *bar = view.widget->verticalScrollBar();
    return bar->value() >= bar->maximum() || bar->value() == view.endValue;
}

bool ReceiveViews::holdsWhatItTook(const View &view, const ReceivePane &pane)
{
    return view.shownClears == pane.clears()
           && view.widget->document()->characterCount() - 1 == view.shownEnd - view.shownStart;
}

bool ReceiveViews::behind(const View &view, const ReceivePane &pane)
{
    return !holdsWhatItTook(view, pane) || view.shownStart != pane.startPosition()
           || view.shownEnd != pane.endPosition();
}

// True when the view can show the model's rows without its text being brought up to
// them: it shows its end, nothing is selected, and its rows can be drawn from a table.
bool ReceiveViews::canDrawAhead(View &view)
{
    QPlainTextEdit *widget = view.widget;
    const QTextDocument *doc = widget->document();
    return widget->isVisible() && atEnd(view) && !widget->textCursor().hasSelection()
           && widget->horizontalScrollBar()->value() == 0 && widget->placeholderText().isEmpty()
           && widget->lineWrapMode() == QPlainTextEdit::WidgetWidth && !widget->centerOnScroll()
           && !(doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
           && doc->defaultTextOption().alignment() == Qt::AlignLeft
           && qobject_cast<QPlainTextDocumentLayout *>(doc->documentLayout())
           && widget->layoutDirection() == Qt::LeftToRight && view.painter->setFont(doc->defaultFont());
}

bool ReceiveViews::viewEvent(View &view, ReceivePane &pane, QObject *watched, QEvent *event)
{
    QPlainTextEdit *widget = view.widget;
    if (watched == widget->viewport() && event->type() == QEvent::Paint) {
        // A view kept at its end is always drawn from the model, so its rows never jump
        // when its text is brought up to the model.
        useCurrentLayout();
        if (canDrawAhead(view) && drawAhead(view, pane, static_cast<QPaintEvent *>(event)->region()))
            return true;
        view.drawnRight = -1;
        if (behind(view, pane))
            paintView(view, pane);
        return false;
    }
    if (!behind(view, pane))
        return false;
    switch (event->type()) {
    // What looks at or moves the widget's text, its scroll range or its position finds
    // them up to date.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Resize:
    case QEvent::Hide:
        paintView(view, pane);
        break;
    default:
        break;
    }
    return false;
}

// Draws the model's rows as the view shows them at its end: its scroll range ends where
// the rows from the last back fill the viewport, counted in whole lines' heights, and the
// top row then sits at the top edge (or below the top margin, for the first row of all).
// Draws nothing and gives false when a row holds a character the table lacks.
bool ReceiveViews::drawAhead(View &view, ReceivePane &pane, const QRegion &region)
{
    QPlainTextEdit *widget = view.widget;
    QWidget *viewport = widget->viewport();
    RowPainter &painter = *view.painter;
    const qreal margin = widget->document()->documentMargin();
    const qreal visible = viewport->height() - margin - 1;

    struct Row {
        QStringView text;
        RowPainter::RowMetrics metrics;
        qreal top = 0; // in its line
    };
    struct Line {
        std::vector<Row> rows;
        qreal height = 0;
        bool first = false; // the first line of the text
    };
    std::vector<Line> lines; // last first
    int filled = 0;          // whole lines' heights, as the view adds them up
    size_t topRow = 0;       // the first row shown of lines.back()
    for (qsizetype i = pane.lineCount() - 1; i >= 0; --i) {
        const QStringView text = pane.lineAt(i);
        if (!painter.knows(text))
            return false;
        Line line;
        line.first = i == 0;
        const std::vector<int> starts = view.rule->rowStarts(text);
        // A line is laid out as one run of text, and every row of it takes the height of
        // the tallest font anywhere in that run.
        const RowPainter::RowMetrics metrics = painter.metrics(text);
        qreal top = 0;
        for (size_t r = 0; r < starts.size(); ++r) {
            const qsizetype end = r + 1 < starts.size() ? starts[r + 1] : text.size();
            Row row;
            row.text = text.mid(starts[r], end - starts[r]);
            row.metrics = metrics;
            row.top = top;
            line.height = top + row.metrics.height;
            top += row.metrics.step;
            line.rows.push_back(row);
        }
        if (i == pane.lineCount() - 1)
            line.height += margin;
        filled += int(line.height);
        lines.push_back(std::move(line));
        if (filled > visible) {
            const Line &last = lines.back();
            while (topRow < last.rows.size() && last.rows[topRow].top < filled - visible)
                ++topRow;
            break;
        }
    }
    if (topRow == lines.back().rows.size()) {
        lines.pop_back();
        topRow = 0;
    }
    const auto noteRight = [&view, viewport, &region](int right) {
        // Text outside the region painted stays, so what was known still bounds it.
        const bool known = view.drawnRight >= 0;
        const QRect before(0, 0, known ? view.drawnRight : viewport->width(), viewport->height());
        if ((QRegion(before) - region).isEmpty())
            view.drawnRight = right;
        else if (known)
            view.drawnRight = qMax(view.drawnRight, right);
    };
    if (lines.empty()) {
        noteRight(0);
        return true;
    }
    QPainter p(viewport);
    p.setPen(widget->palette().text().color());
    // The viewport fills itself with its background before its paint event.
    const QBrush background = viewport->palette().brush(viewport->backgroundRole());
    painter.begin(p, viewport->autoFillBackground() && background.style() == Qt::SolidPattern ? background.color()
                                                                                                : QColor());
    const Line &topLine = lines.back();
    qreal offset = 0;
    if (topRow > 0)
        offset = -(topLine.rows[topRow - 1].top + topLine.rows[topRow - 1].metrics.textHeight);
    else if (topLine.first)
        offset = margin;
    const qreal bottom = viewport->height();
    qreal right = 0;
    for (auto line = lines.rbegin(); line != lines.rend() && offset <= bottom; ++line) {
        for (const Row &row : line->rows) {
            const qreal top = offset + row.top;
            if (top + row.metrics.height > 0 && top < bottom && !row.text.isEmpty())
                right = qMax(right, painter.add(p, row.text, margin, top + row.metrics.ascent));
        }
        offset += line->height;
    }
    painter.finish(p);
    noteRight(int(std::ceil(right)) + painter.overhang());
    return true;
}

// Right of every pixel of text the view will show at its end, were it drawn now: no row
// is wider than its line's characters at the widest advance, or than the viewport, and the
// rows shown come from as many lines at most as rows fit in the viewport.
int ReceiveViews::rightOfNextRows(View &view, const ReceivePane &pane)
{
    QWidget *viewport = view.widget->viewport();
    const RowPainter &painter = *view.painter;
    const qreal margin = view.widget->document()->documentMargin();
    if (painter.shortestStep() < 1)
        return viewport->width();
    const qsizetype rows = qsizetype(std::ceil(viewport->height() / painter.shortestStep())) + 2;
    qsizetype widest = 0;
    for (qsizetype i = pane.lineCount() - 1; i >= 0 && i >= pane.lineCount() - rows; --i)
        widest = qMax(widest, pane.lineAt(i).size());
    const qreal width = qMin(qreal(widest) * painter.widestAdvance(), qreal(viewport->width()));
    return int(std::ceil(margin + width)) + painter.overhang();
}

void ReceiveViews::paintView(View &view, const ReceivePane &pane)
{
    QPlainTextEdit *widget = view.widget;
    if (!widget)
        return;
    if (!behind(view, pane))
        return;
    QTextDocument *doc = widget->document();
    // Something else changed the widget (a clear() of its own): it is given the model's
    // text whole.
    const bool intact = holdsWhatItTook(view, pane);

    QScrollBar *bar = widget->verticalScrollBar();
    const bool keepAtEnd = atEnd(view);
    // The two edits move the scroll bar's range and value back and forth, and a scroll
    // bar is not opaque: each of its repaints repaints the frame and the group box
    // behind it too. It is repainted once, and only when it ends up different.
    const BarState barBefore = barState(bar);
    const bool holdBar = bar->updatesEnabled();
    if (holdBar)
        bar->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTextCursor cursor(doc);
    if (!intact || pane.startPosition() >= view.shownEnd) {
        // Nothing the widget shows is left.
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(pane.text());
        cursor.endEditBlock();
    } else {
        const qint64 gone = pane.startPosition() - view.shownStart;
        if (gone > 0) {
            cursor.beginEditBlock();
            cursor.setPosition(int(gone), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.endEditBlock();
        }
        const QString added = pane.textFrom(view.shownEnd);
        if (!added.isEmpty()) {
            cursor.beginEditBlock();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(added);
            cursor.endEditBlock();
        }
    }
    view.shownStart = pane.startPosition();
    view.shownEnd = pane.endPosition();
    view.shownClears = pane.clears();
    if (keepAtEnd)
        bar->setValue(bar->maximum());
    view.endValue = keepAtEnd ? bar->value() : -1;
    if (holdBar) {
        bar->setAttribute(Qt::WA_UpdatesDisabled, false);
        if (!(barState(bar) == barBefore))
            bar->update();
    }
}
