#include "ReceiveView.h"

#include "ReceiveViewAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <cmath>

namespace {

// Character height of the receive views' font.
constexpr int kFontPixels = 13;
// Blank space around the text, in pixels: left and right of every row, above the first
// row while the view shows its top.
constexpr int kMargin = 4;
// While a drag holds the mouse past the top or bottom edge, the view scrolls a row this
// often, in milliseconds.
constexpr int kAutoScrollMs = 50;
// The linked selection's fill: this share of the highlight colour, in percent, the rest
// the background's. Its text keeps the text colour, which reads on either.
constexpr int kLinkedShare = 50;
constexpr int kPercent = 100;

} // namespace

ReceiveView::ReceiveView(QWidget *parent) : QAbstractScrollArea(parent)
{
    installReceiveViewAccessibility();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(kFontPixels);
    // The rows hold no script that needs shaping, and the font has no kerning or
    // ligature to apply: each character is one glyph in its cell.
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    takeFont();
    // A child of the viewport, drawn over the rows at its lower right corner.
    m_mark = new QPushButton(viewport());
    m_mark->setObjectName(QStringLiteral("newRowsMark"));
    m_mark->setFocusPolicy(Qt::NoFocus);
    m_mark->setCursor(Qt::ArrowCursor);
    m_mark->hide();
    connect(m_mark, &QPushButton::clicked, this, &ReceiveView::goToEnd);
}

void ReceiveView::takeFont()
{
    const QFontMetricsF metrics(font());
    m_cellWidth = metrics.horizontalAdvance(u'0');
    m_rowHeight = qMax(1, int(std::ceil(metrics.height())));
    m_ascent = metrics.ascent();
    m_glyphs.setFont(font(), m_cellWidth, m_rowHeight, m_ascent);
    verticalScrollBar()->setSingleStep(1);
}

void ReceiveView::setPane(ReceivePane *pane)
{
    if (m_pane)
        m_pane->hold({});
    m_pane = pane;
    if (pane)
        pane->takeChanges();
    m_anchor = m_cursor = pane ? pane->endPosition() : 0;
    m_linked = {};
    m_top.reset();
    refreshColumns();
    paneChanged();
}

QSize ReceiveView::viewportSizeNow() const
{
    // The viewport's own geometry is set only once the view is shown; the view's size
    // tells it at any time: the frame's inside less the scroll bar, which is always on.
    const QRect inside = contentsRect();
    return {inside.width() - verticalScrollBar()->sizeHint().width(), inside.height()};
}

bool ReceiveView::refreshColumns()
{
    if (!m_pane)
        return false;
    const int available = viewportSizeNow().width() - 2 * kMargin;
    const int columns = qMax(0, int(std::floor(available / m_cellWidth)));
    if (columns == m_pane->columns())
        return false;
    m_pane->setColumns(columns);
    return true;
}

int ReceiveView::visibleRows() const
{
    return qMax(1, (viewportSizeNow().height() - kMargin) / m_rowHeight);
}

int ReceiveView::topOffset() const
{
    // The first row of all sits below the top margin; any other top row at the edge.
    return m_topMargin && verticalScrollBar()->value() == 0 ? kMargin : 0;
}

void ReceiveView::paneChanged()
{
    if (!m_pane)
        return;
    refreshColumns();
    const ReceivePane::Changes changes = m_pane->takeChanges();
    const qint64 start = m_pane->firstShownPosition();
    if (changes.cleared) {
        const bool hadSelection = hasSelection();
        m_top.reset();
        m_anchor = m_cursor = m_pane->endPosition();
        m_linked = {};
        if (hadSelection)
            emit selectionChanged();
    } else if (changes.trimmed) {
        // A selection stays on its text; what was trimmed away leaves it.
        const auto before = selection();
        if (qMax(m_anchor, m_cursor) <= start && hasSelection()) {
            m_anchor = m_cursor = start;
        } else {
            m_anchor = qMax(m_anchor, start);
            m_cursor = qMax(m_cursor, start);
        }
        if (before.first < before.second && selection() != before)
            emit selectionChanged();
    }

    // What the view holds now; rows no longer held go before the rows are counted.
    updateHold();
    const int rows = m_pane->shownRowCount();
    const int visible = visibleRows();
    const int maximum = qMax(0, rows - visible);
    int value = maximum;
    if (m_top)
        value = qMin(*m_top < start ? 0 : m_pane->rowAt(*m_top), maximum);
    QScrollBar *bar = verticalScrollBar();
    m_settingBar = true;
    bar->setRange(0, maximum);
    bar->setPageStep(visible);
    bar->setValue(value);
    m_settingBar = false;
    // A held view whose rows above were trimmed comes to the first row without moving.
    if (!m_top)
        m_topMargin = value == 0;
    // A view scrolled away keeps the position of its top text until that text is gone.
    if (m_top && *m_top < start)
        keepTop();
    showNewRows();

    // Only the part of the viewport that holds text now, or held it at the last paint: to
    // its right the background stays as it is.
    int cells = m_paintedCells;
    for (const ReceivePane::Row &row : m_pane->rows(value, visible + 1))
        cells = qMax(cells, int(row.text.size()));
    const int right = rightOfCells(cells);
    if (hasSelection() || hasLinkedSelection() || right >= viewport()->width())
        viewport()->update();
    else
        viewport()->update(0, 0, right, viewport()->height());
}

int ReceiveView::rightOfCells(int cells) const
{
    // One cell more for a glyph that reaches past its own.
    return kMargin + int(std::ceil((cells + 1) * m_cellWidth));
}

void ReceiveView::keepTop()
{
    const std::vector<ReceivePane::Row> top = m_pane->rows(verticalScrollBar()->value(), 1);
    m_top = top.empty() ? m_pane->firstShownPosition() : top.front().position;
}

void ReceiveView::updateHold()
{
    // The rows in sight, from the top row on, and the selected ones.
    std::vector<ReceivePane::Span> spans;
    if (m_top) {
        const std::vector<ReceivePane::Row> sight = m_pane->rows(m_pane->rowAt(*m_top), visibleRows() + 1);
        if (!sight.empty()) {
            const ReceivePane::Row &last = sight.back();
            spans.push_back({sight.front().position, last.position + last.text.size() + 1});
        }
        if (hasSelection())
            spans.push_back({selection().first, selection().second});
    }
    if (!spans.empty() && !m_pane->holding())
        m_rowsMadeAtHold = m_pane->rowsMade();
    m_pane->hold(std::move(spans));
}

void ReceiveView::showNewRows()
{
    const qint64 arrived = m_top && m_pane->holding() ? m_pane->rowsMade() - m_rowsMadeAtHold : 0;
    if (arrived <= 0) {
        m_mark->hide();
        return;
    }
    m_mark->setText(m_newRowsText.arg(arrived));
    m_mark->adjustSize();
    m_mark->move(viewport()->width() - m_mark->width() - kMargin, viewport()->height() - m_mark->height());
    m_mark->show();
}

void ReceiveView::setNewRowsText(const QString &format)
{
    m_newRowsText = format;
    if (m_pane)
        showNewRows();
}

void ReceiveView::goToEnd()
{
    if (!m_pane)
        return;
    m_top.reset();
    if (hasSelection()) {
        m_anchor = m_cursor = m_pane->endPosition();
        emit selectionChanged();
    }
    paneChanged();
}

void ReceiveView::scrollContentsBy(int, int)
{
    if (m_settingBar || !m_pane)
        return;
    const QScrollBar *bar = verticalScrollBar();
    if (bar->value() >= bar->maximum() && !m_drag) {
        goToEnd();
        return;
    }
    // Rows that leave sight may go from the hold, and the rows above the top with them.
    m_topMargin = bar->value() == 0;
    keepTop();
    paneChanged();
    viewport()->update();
}

void ReceiveView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    paneChanged();
}

void ReceiveView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        takeFont();
        paneChanged();
    }
}

void ReceiveView::paintEvent(QPaintEvent *event)
{
    if (!m_pane)
        return;
    QPainter painter(viewport());
    const QPalette &colours = palette();
    const int top = topOffset();
    const int first = verticalScrollBar()->value();
    const int count = (viewport()->height() - top) / m_rowHeight + 1;
    const auto [selStart, selEnd] = selection();
    const QRect dirty = event->rect();
    const QBrush linkedFill(linkedHighlight());
    // What this paint leaves drawn: the widest row now, and what a partial paint left of
    // the rows before to its right.
    int cells = dirty.right() >= rightOfCells(m_paintedCells) - 1 ? 0 : m_paintedCells;
    int y = top;
    for (const ReceivePane::Row &row : m_pane->rows(first, count)) {
        cells = qMax(cells, int(row.text.size()));
        const QRect rowRect(0, y, viewport()->width(), m_rowHeight);
        if (rowRect.intersects(dirty)) {
            const QPointF origin(kMargin, y + m_ascent);
            const qint64 rowEnd = row.position + row.text.size() + (row.endsLine ? 1 : 0);
            // The cells of a selection on this row filled, their text drawn again over
            // them; a selected line break shows as one more cell.
            const auto highlight = [&](qint64 first, qint64 last, const QBrush &fill, const QColor &text) {
                const qint64 from = qMax(first, row.position);
                const qint64 to = qMin(last, rowEnd);
                if (from >= to)
                    return;
                const qreal left = kMargin + (from - row.position) * m_cellWidth;
                const QRectF cells(left, y, (to - from) * m_cellWidth, m_rowHeight);
                painter.fillRect(cells, fill);
                painter.save();
                painter.setClipRect(cells);
                painter.setPen(text);
                m_glyphs.draw(painter, origin, row.text);
                painter.restore();
            };
            painter.setPen(colours.color(QPalette::Text));
            m_glyphs.draw(painter, origin, row.text);
            highlight(m_linked.first, m_linked.last, linkedFill, colours.color(QPalette::Text));
            highlight(selStart, selEnd, colours.brush(QPalette::Highlight), colours.color(QPalette::HighlightedText));
        }
        y += m_rowHeight;
    }
    m_paintedCells = cells;
}

std::pair<qint64, qint64> ReceiveView::selection() const
{
    return {qMin(m_anchor, m_cursor), qMax(m_anchor, m_cursor)};
}

void ReceiveView::setSelection(qint64 anchor, qint64 cursor)
{
    if (!m_pane)
        return;
    const qint64 start = m_pane->firstShownPosition();
    const qint64 end = m_pane->endPosition();
    anchor = qBound(start, anchor, end);
    cursor = qBound(start, cursor, end);
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    // A selection holds the view where it is; rows the old one held may go.
    if (hasSelection() && !m_top)
        keepTop();
    paneChanged();
    viewport()->update();
    emit selectionChanged();
    announceSelection(selection().first, selection().second);
}

void ReceiveView::announceSelection(qint64 first, qint64 last)
{
    if (!QAccessible::isActive() || !m_pane)
        return;
    // As the accessible text counts: from the first character by the line rules.
    const qint64 start = m_pane->startPosition();
    const qint64 length = m_pane->endPosition() - start;
    QAccessibleTextSelectionEvent changed(this, int(qBound<qint64>(0, first - start, length)),
                                          int(qBound<qint64>(0, last - start, length)));
    QAccessible::updateAccessibility(&changed);
}

void ReceiveView::clearSelection()
{
    if (!m_pane)
        return;
    if (!hasSelection()) {
        if (hasLinkedSelection())
            emit linkedSelectionCleared();
        return;
    }
    paneChanged(); // the scroll bar as the rows are now
    const QScrollBar *bar = verticalScrollBar();
    if (!m_drag && bar->value() >= bar->maximum())
        goToEnd();
    else
        setSelection(m_cursor, m_cursor);
}

void ReceiveView::setLinkedSelection(ReceivePane::Span span)
{
    if (span.last <= span.first)
        span = {};
    if (span == m_linked)
        return;
    m_linked = span;
    viewport()->update();
    if (!hasSelection())
        announceSelection(span.first, span.last);
}

QColor ReceiveView::linkedHighlight() const
{
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor base = palette().color(QPalette::Base);
    const auto mix = [](int ours, int theirs) { return (ours * kLinkedShare + theirs * (kPercent - kLinkedShare)) / kPercent; };
    return QColor(mix(highlight.red(), base.red()), mix(highlight.green(), base.green()),
                  mix(highlight.blue(), base.blue()));
}

QString ReceiveView::toPlainText() const
{
    return m_pane ? m_pane->text() : QString();
}

QString ReceiveView::selectedText() const
{
    if (!m_pane || !hasSelection())
        return {};
    const auto [from, to] = selection();
    return m_pane->textBetween(from, to);
}

void ReceiveView::selectAll()
{
    if (!m_pane)
        return;
    setSelection(m_pane->firstShownPosition(), m_pane->endPosition());
    offerPrimarySelection();
}

void ReceiveView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void ReceiveView::offerPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ReceiveView::setMenuTexts(const QString &copyText, const QString &selectAllText)
{
    m_copyText = copyText;
    m_selectAllText = selectAllText;
}

qint64 ReceiveView::positionAt(QPoint point)
{
    if (!m_pane)
        return 0;
    const int first = verticalScrollBar()->value();
    const int rows = m_pane->shownRowCount();
    const int offset = point.y() - topOffset();
    const int index = qBound(0, first + (offset < 0 ? -1 : offset / m_rowHeight), rows - 1);
    const std::vector<ReceivePane::Row> row = m_pane->rows(index, 1);
    if (row.empty())
        return m_pane->endPosition();
    if (offset < 0 && first == 0)
        return row.front().position;
    const int cell = int(std::lround((point.x() - kMargin) / m_cellWidth));
    return row.front().position + qBound(0, cell, int(row.front().text.size()));
}

std::optional<ReceiveView::Cell> ReceiveView::cellAt(QPoint point)
{
    if (!m_pane)
        return std::nullopt;
    const int offset = point.y() - topOffset();
    if (offset < 0 || point.x() < kMargin)
        return std::nullopt;
    const int index = verticalScrollBar()->value() + offset / m_rowHeight;
    const std::vector<ReceivePane::Row> found = m_pane->rows(index, 1);
    if (found.empty())
        return std::nullopt;
    const ReceivePane::Row &row = found.front();
    const qint64 cell = qint64(std::floor((point.x() - kMargin) / m_cellWidth));
    if (cell < row.text.size())
        return Cell{row.position + cell, false};
    if (cell == row.text.size() && row.endsLine)
        return Cell{row.position + cell, true};
    return std::nullopt;
}

bool ReceiveView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    paneChanged(); // the rows as the model holds them now
    const std::optional<Cell> cell = cellAt(help->pos());
    const std::optional<qint64> byte = cell ? m_pane->byteAt(cell->position) : std::nullopt;
    QString tip;
    if (byte && m_byteTip)
        tip = m_byteTip(*byte, cell->lineEnd);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The tip goes when the pointer leaves the cell.
    QToolTip::showText(help->globalPos(), tip, viewport(), cellRect(cell->position));
    return true;
}

QRect ReceiveView::cellRect(qint64 position)
{
    if (!m_pane)
        return {};
    const int row = m_pane->rowAt(position);
    const std::vector<ReceivePane::Row> found = m_pane->rows(row, 1);
    const qint64 column = found.empty() ? 0 : position - found.front().position;
    const int y = topOffset() + (row - verticalScrollBar()->value()) * m_rowHeight;
    const int left = kMargin + int(std::floor(column * m_cellWidth));
    return {left, y, int(std::ceil(m_cellWidth)), m_rowHeight};
}

void ReceiveView::moveCursorTo(qint64 position)
{
    setSelection(m_anchor, position);
}

void ReceiveView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The rows the model holds now, which the mouse points at; then what is under the
    // mouse stays there while the button is held, rows arriving or not.
    paneChanged();
    m_drag = Drag{event->position().toPoint()};
    keepTop();
    updateHold();
    const qint64 position = positionAt(m_drag->point);
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        moveCursorTo(position);
    else
        setSelection(position, position);
}

void ReceiveView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_drag)
        return;
    paneChanged(); // held: its rows stay in place, their indexes may not
    m_drag->point = event->position().toPoint();
    const bool past = m_drag->point.y() < 0 || m_drag->point.y() >= viewport()->height();
    if (past && !m_autoScroll.isActive())
        m_autoScroll.start(kAutoScrollMs, this);
    else if (!past)
        m_autoScroll.stop();
    moveCursorTo(positionAt(m_drag->point));
}

void ReceiveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_drag)
        return;
    m_drag.reset();
    m_autoScroll.stop();
    // A click that selects nothing brings the view back to its end; a selection holds it.
    if (!hasSelection()) {
        goToEnd();
        return;
    }
    offerPrimarySelection();
    paneChanged();
}

void ReceiveView::wheelEvent(QWheelEvent *event)
{
    paneChanged(); // the scroll bar as the rows are now
    QAbstractScrollArea::wheelEvent(event);
    // A turn towards the end in a held view already at its end lets it go.
    const QScrollBar *bar = verticalScrollBar();
    if (m_top && !m_drag && event->angleDelta().y() < 0 && bar->value() >= bar->maximum())
        goToEnd();
}

void ReceiveView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_autoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->triggerAction(m_drag->point.y() < 0 ? QAbstractSlider::SliderSingleStepSub
                                             : QAbstractSlider::SliderSingleStepAdd);
    moveCursorTo(positionAt(m_drag->point));
}

void ReceiveView::keyPressEvent(QKeyEvent *event)
{
    paneChanged(); // the scroll bar as the rows are now
    QScrollBar *bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Home:
        if (control) {
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return;
        }
        break;
    case Qt::Key_End: goToEnd(); return;
    default:
        break;
    }
    event->ignore();
}

void ReceiveView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("receiveViewMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(m_copyText, this, &ReceiveView::copy);
    copyAction->setObjectName(QStringLiteral("copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction *selectAllAction = menu->addAction(m_selectAllText, this, &ReceiveView::selectAll);
    selectAllAction->setObjectName(QStringLiteral("selectAll"));
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_pane && m_pane->endPosition() > m_pane->firstShownPosition());
    menu->popup(event->globalPos());
}

void ReceiveView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (hasSelection())
        viewport()->update(); // the selection in the active highlight
}

void ReceiveView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (hasSelection())
        viewport()->update();
}
