/*
 * Gives assistive technology a read-only, multi-line, selectable text view of a ReceiveView, built
 * on the view's own text, selection, cell geometry and hit testing. Offsets are view positions
 * less the pane's start position, and the accessible selection is the view's own or, without one,
 * the linked one, both clamped to the text. Text units around an offset are found by searching for
 * '\n' for lines and paragraphs, and by QTextBoundaryFinder for characters, words and sentences. A
 * factory registered once with QAccessible creates the interface for each ReceiveView widget.
 */
#include "ReceiveViewAccessible.h"

#include "ReceiveView.h"

#include <QAccessibleWidget>
#include <QGroupBox>
#include <QTextBoundaryFinder>

namespace {

class ReceiveViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReceiveViewAccessible(ReceiveView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        // Any interface other than text is answered by the widget base.
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: {
            // The caption over the view names it, as a label names its buddy.
            QString name = QAccessibleWidget::text(kind);
            if (name.isEmpty()) {
                // Only a QGroupBox as the direct parent supplies a name; every '&' is removed from
                // its title, so "&Receive" becomes "Receive".
                if (const auto *group = qobject_cast<const QGroupBox *>(view()->parentWidget()))
                    name = group->title().remove(u'&');
            }
            return name;
        }
        case QAccessible::Value: return view()->toPlainText();
        default: return QAccessibleWidget::text(kind);
        }
    }

    // QAccessibleTextInterface: offsets count characters from the pane's first one.
    //
    // The selection is the view's own or, without one, the linked selection it shows of
    // the other view's: a reader meets the same bytes selected in either view. Either is
    // reported for the part within the text.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // There is at most one selection, so only index 0 with a non-empty reported span gives
        // offsets; anything else leaves both at 0.
        if (selectionIndex == 0 && selectionCount() == 1) {
            const auto [from, to] = reported();
            *startOffset = offsetOf(from);
            *endOffset = offsetOf(to);
        }
    }
    int selectionCount() const override
    {
        const auto [from, to] = reported();
        return from < to ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // The index is ignored: the view drops its own selection or, without one, asks the pair to
    // drop the linked one.
    void removeSelection(int) override { view()->clearSelection(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        view()->setSelection(positionOf(startOffset), positionOf(endOffset));
    }
    int cursorPosition() const override { return offsetOf(cursor()); }
    // A cursor is an empty selection at that position; the view clamps it to its shown range.
    void setCursorPosition(int position) override { view()->setSelection(positionOf(position), positionOf(position)); }
    QString text(int startOffset, int endOffset) const override
    {
        return view()->toPlainText().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return around(offset, type, -1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return around(offset, type, 1, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return around(offset, type, 0, start, end);
    }
    int characterCount() const override { return int(view()->toPlainText().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect cell = view()->cellRect(positionOf(offset));
        return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return offsetOf(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    ReceiveView *view() const { return static_cast<ReceiveView *>(widget()); }
    qint64 start() const { return view()->pane() ? view()->pane()->startPosition() : 0; }
    // The cursor is reported at the selection's later end, whichever end the user moved.
    qint64 cursor() const { return view()->selection().second; }
    // The selection reported, within the text.
    std::pair<qint64, qint64> reported() const
    {
        const ReceiveView *shown = view();
        if (!shown->pane())
            return {};
        // Without a selection of its own, the linked one is reported, so a reader meets the same
        // bytes selected in either view.
        const auto [first, last] = shown->hasSelection() ? shown->selection()
                                                         : std::pair(shown->linkedSelection().first,
                                                                     shown->linkedSelection().last);
        const qint64 end = shown->pane()->endPosition();
        // With start 100, end 150 and a linked span of 90 to 120, this reports 100 to 120, which
        // is offsets 0 to 20.
        return {qBound(start(), first, end), qBound(start(), last, end)};
    }
    // A position of 130 with start 100 gives offset 30.
    int offsetOf(qint64 position) const { return int(position - start()); }
    qint64 positionOf(int offset) const { return start() + offset; }

    // The unit of text of kind type at offset (direction 0), or the one before (-1) or
    // after (1) it.
    QString around(int offset, QAccessible::TextBoundaryType type, int direction, int *start, int *end) const
    {
        const QString text = view()->toPlainText();
        *start = *end = -1;
        // Offset equal to the length is accepted: it is the end of the text.
        if (offset < 0 || offset > text.size())
            return {};
        // With no boundary the unit is the whole text, and there is nothing before or after it.
        if (type == QAccessible::NoBoundary) {
            if (direction != 0)
                return {};
            *start = 0;
            *end = int(text.size());
            return text;
        }
        const auto unitAt = [&](int at, int *from, int *to) {
            if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
                *from = at > 0 ? int(text.lastIndexOf(u'\n', at - 1)) + 1 : 0;
                const qsizetype next = text.indexOf(u'\n', at);
                *to = next < 0 ? int(text.size()) : int(next) + 1;
                return;
            }
            const auto finderType = type == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
                                    : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                         : QTextBoundaryFinder::Sentence;
            QTextBoundaryFinder finder(finderType, text);
            finder.setPosition(at);
            *from = finder.isAtBoundary() ? at : int(finder.toPreviousBoundary());
            finder.setPosition(at);
            *to = int(finder.toNextBoundary());
            if (*from < 0)
                *from = 0;
            if (*to < 0)
                *to = int(text.size());
        };
        int from = 0;
        int to = 0;
        unitAt(offset, &from, &to);
        // The unit before is the one holding the character just before this unit's start; the unit
        // after is the one starting at this unit's end.
        if (direction < 0) {
            if (from <= 0)
                return {};
            unitAt(from - 1, &from, &to);
        } else if (direction > 0) {
            if (to >= text.size())
                return {};
            unitAt(to, &from, &to);
        }
        *start = from;
        *end = to;
        return text.mid(from, to - from);
    }
};

QAccessibleInterface *receiveViewFactory(const QString &className, QObject *object)
{
    // Any other class or non-widget gets nullptr, which leaves it to other factories.
    if (className == QLatin1String("ReceiveView") && object && object->isWidgetType())
        return new ReceiveViewAccessible(static_cast<ReceiveView *>(object));
    return nullptr;
}

} // namespace

void installReceiveViewAccessibility()
{
    // A function-local static runs its initializer once, so repeated calls from each view's
    // constructor register the factory only one time.
    static const bool installed = [] {
        QAccessible::installFactory(receiveViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
