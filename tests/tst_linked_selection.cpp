// The selection the two receive views share: a selection dragged in one view is lit in
// the other over the same received bytes, where that one still shows them, on the
// pixels of both and in what each tells assistive technology; one selection at a time
// across the pair; emptying a view lets it go in both; the count of selected bytes.
#include "ReceiveViews.h"
#include "receive_fixtures.h"
#include "view_pair.h"

#include <QAccessible>
#include <QClipboard>
#include <QScrollBar>
#include <QtTest>

class tst_LinkedSelection : public QObject {
    Q_OBJECT

private slots:
    void litInBothViews_data();
    void litInBothViews();
    void oneSelectionAcrossThePair();
    void clearLetsGoInBoth_data();
    void clearLetsGoInBoth();
};

namespace {

struct Views : ViewPair {
    Views()
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        views.setSelectionListener([this] { ++selectionCalls; });
    }
    void receive(const QByteArray &bytes)
    {
        views.receive(bytes.constData(), bytes.size());
        views.paintNow();
    }
    ReceiveView *view(const QString &name) const { return name == u"text" ? text : hex; }
    ReceiveView *other(const ReceiveView *view) const { return view == text ? hex : text; }

    ReceiveViews views{text, hex};
    int selectionCalls = 0;
};

// Where the mouse picks position: the left edge of its cell.
QPoint pointAt(ReceiveView *view, qint64 position)
{
    const QRect cell = view->cellRect(position);
    return {cell.left() + 1, cell.center().y()};
}

void drag(ReceiveView *view, qint64 from, qint64 to)
{
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, pointAt(view, from));
    QTest::mouseMove(view->viewport(), pointAt(view, to));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pointAt(view, to));
}

// The first position of byte first and the one after byte last - 1, as the pane shows them.
ReceivePane::Span positionsOf(ReceiveView *view, qint64 first, qint64 last)
{
    return view->pane()->positionsOfBytes(first, last);
}

// The shown positions that stand for the bytes from first up to last, worked out one
// position at a time: from the first of them up to after the last.
ReceivePane::Span shownSpanOf(ReceiveView *view, qint64 first, qint64 last)
{
    ReceivePane &pane = *view->pane();
    std::optional<ReceivePane::Span> span;
    for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount())) {
        for (qint64 p = row.position; p <= row.position + row.text.size(); ++p) {
            const std::optional<qint64> byte = pane.byteAt(p);
            if (byte && *byte >= first && *byte < last)
                span = ReceivePane::Span{span ? span->first : p, p + 1};
        }
    }
    return span.value_or(ReceivePane::Span{});
}

// Empty when every cell the viewport shows, line breaks included, is filled with fill
// inside span and with the background outside it; else the first cell that is not. A
// cell is told by the pixel a little below its top, which no digit or capital reaches.
QString cellsMismatch(ReceiveView *view, ReceivePane::Span span, const QColor &fill)
{
    const QImage image = viewportPixels(view);
    const qreal scale = image.devicePixelRatio();
    const QColor base = view->palette().color(QPalette::Base);
    const int first = view->verticalScrollBar()->value();
    for (const ReceivePane::Row &row : view->pane()->rows(first, view->verticalScrollBar()->pageStep())) {
        for (qint64 p = row.position; p < row.position + row.text.size() + (row.endsLine ? 1 : 0); ++p) {
            const QRect cell = view->cellRect(p);
            const QColor shown = image.pixelColor(int(cell.center().x() * scale), int((cell.top() + 1) * scale));
            const QColor expected = p >= span.first && p < span.last ? fill : base;
            if (shown != expected)
                return QStringLiteral("position %1 (row at %2, \"%3\"): %4, want %5")
                    .arg(p)
                    .arg(row.position)
                    .arg(row.text)
                    .arg(shown.name(), expected.name());
        }
    }
    return {};
}

// The selection view tells assistive technology, as positions; none as {0, 0}.
ReceivePane::Span accessibleSelection(ReceiveView *view)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(view)->textInterface();
    if (text->selectionCount() == 0)
        return {};
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    const qint64 origin = view->pane()->startPosition();
    return {origin + start, origin + end};
}

// span as the accessible text has it: within the text by the line rules.
ReceivePane::Span withinText(ReceiveView *view, ReceivePane::Span span)
{
    const qint64 start = view->pane()->startPosition();
    const qint64 end = view->pane()->endPosition();
    span = {qBound(start, span.first, end), qBound(start, span.last, end)};
    return span.first < span.last ? span : ReceivePane::Span{};
}

// Lines of 41 bytes: a number of three digits, 37 capitals and a CR.
QByteArray letterLines(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray::number(i).rightJustified(3, '0') + QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK") + '\r';
    return out;
}

QByteArray alphabet(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += char('A' + i % 26);
    return out;
}

} // namespace

namespace QTest {
template <>
char *toString(const ReceivePane::Span &span)
{
    return qstrdup(qPrintable(QStringLiteral("%1 to %2").arg(span.first).arg(span.last)));
}
} // namespace QTest

void tst_LinkedSelection::litInBothViews_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("cleared"); // the view double-clicked after before, if any
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("hexWidth");    // in pixels
    QTest::addColumn<QString>("source");  // the view dragged over
    QTest::addColumn<qint64>("first");    // the bytes dragged over, from first up to last
    QTest::addColumn<qint64>("last");
    QTest::addColumn<bool>("partly");     // the other view shows only some of them
    const int wide = ViewPair::kDesignWidth;
    const QByteArray none;
    // 81 bytes to a text line, 54 to a hex line.
    QTest::newRow("within a row, from text") << QByteArray("ABCDEFGH\r") << "" << none << wide << "text"
                                             << qint64(2) << qint64(5) << false;
    QTest::newRow("within a row, from hex") << QByteArray("ABCDEFGH\r") << "" << none << wide << "hex" << qint64(2)
                                            << qint64(5) << false;
    QTest::newRow("across a CR, from text") << QByteArray("ABC\rDEF\rGHI") << "" << none << wide << "text"
                                            << qint64(1) << qint64(6) << false;
    QTest::newRow("across a CR, from hex") << QByteArray("ABC\rDEF\rGHI") << "" << none << wide << "hex"
                                           << qint64(1) << qint64(6) << false;
    QTest::newRow("from a CR on, from text") << QByteArray("ABC\rDEF\rGHI") << "" << none << wide << "text"
                                             << qint64(3) << qint64(5) << false;
    QTest::newRow("across the text's forced break") << alphabet(100) << "" << none << wide << "text" << qint64(78)
                                                    << qint64(84) << false;
    QTest::newRow("across the hex forced break") << alphabet(100) << "" << none << wide << "hex" << qint64(50)
                                                 << qint64(58) << false;
    QTest::newRow("across wrapped hex rows") << alphabet(40) << "" << none << 200 << "text" << qint64(3)
                                             << qint64(30) << false;
    // A narrow hex view keeps 100 to 150 rows, under 10 lines of 20 rows, while the text
    // view keeps 100 lines and shows the last 13.
    QTest::newRow("into what the hex view trimmed") << letterLines(130) << "" << none << 80 << "text"
                                                    << qint64(41 * 118 + 5) << qint64(41 * 127 + 10) << true;
    QTest::newRow("after the hex view was cleared") << QByteArray("ABC\rDEF") << "hex" << QByteArray("GHI\r")
                                                    << wide << "text" << qint64(1) << qint64(10) << true;
    QTest::newRow("after the text view was cleared") << QByteArray("ABC\rDEF") << "text" << QByteArray("GHI\r")
                                                     << wide << "hex" << qint64(1) << qint64(10) << true;
}

void tst_LinkedSelection::litInBothViews()
{
    // A drag over the bytes from first to last: the view dragged over lights them in the
    // highlight, the other in the linked colour where it still shows them, without moving;
    // each reports what it lights as its selection.
    QFETCH(QByteArray, before);
    QFETCH(QString, cleared);
    QFETCH(QByteArray, after);
    QFETCH(int, hexWidth);
    QFETCH(QString, source);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(bool, partly);
    Views v;
    v.hex->resize(hexWidth, v.hex->height());
    v.receive(before);
    if (cleared == u"text")
        v.views.clearTextView();
    else if (cleared == u"hex")
        v.views.clearHexView();
    v.receive(after);
    ReceiveView *dragged = v.view(source);
    ReceiveView *other = v.other(dragged);

    // The other view as the user left it: scrolled to the first of those bytes it shows.
    const ReceivePane::Span lit = shownSpanOf(other, first, last);
    QScrollBar *otherBar = other->verticalScrollBar();
    if (lit.first < lit.last && other->pane()->rowAt(lit.first) < otherBar->value())
        otherBar->setValue(other->pane()->rowAt(lit.first));
    const int otherValue = otherBar->value();
    const bool otherFollows = other->followsEnd();

    const ReceivePane::Span selected = positionsOf(dragged, first, last);
    QVERIFY(selected.first < selected.last);
    QVERIFY(dragged->viewport()->rect().contains(pointAt(dragged, selected.first)));
    drag(dragged, selected.first, selected.last);
    QCOMPARE(ReceivePane::Span({dragged->selection().first, dragged->selection().second}), selected);
    QCOMPARE(v.views.selectedByteCount(), last - first);
    QVERIFY(v.selectionCalls > 0);
    QVERIFY(!other->hasSelection());
    QCOMPARE(other->linkedSelection(), lit);
    if (partly) {
        // Some of the bytes are gone from the other view; some are still lit there.
        const ReceivePane::Span bytes = other->pane()->bytesBetween(lit.first, lit.last);
        QVERIFY(lit.first < lit.last);
        QVERIFY(bytes.first > first && bytes.last == last);
    }
    QCOMPARE(otherBar->value(), otherValue);
    QCOMPARE(other->followsEnd(), otherFollows);

    const QString own = cellsMismatch(dragged, selected, dragged->palette().color(QPalette::Highlight));
    QVERIFY2(own.isEmpty(), qPrintable(own));
    const QString linked = cellsMismatch(other, lit, other->linkedHighlight());
    QVERIFY2(linked.isEmpty(), qPrintable(linked));
    QVERIFY(other->linkedHighlight() != other->palette().color(QPalette::Base));
    QVERIFY(other->linkedHighlight() != other->palette().color(QPalette::Highlight));

    QCOMPARE(accessibleSelection(dragged), withinText(dragged, selected));
    QCOMPARE(accessibleSelection(other), withinText(other, lit));
}

void tst_LinkedSelection::oneSelectionAcrossThePair()
{
    // A selection made in the hex view takes the place of the text view's, which then
    // shows the new one's bytes; removing it, or a click that selects nothing, lets it go
    // in both. A copy from the hex view is its text as shown: the pairs, a CR as a line
    // break.
    Views v;
    v.receive("AB C\rDE\rF");
    drag(v.text, positionsOf(v.text, 0, 1).first, positionsOf(v.text, 2, 3).last);
    QCOMPARE(v.text->selectedText(), u"AB "_qs);
    QCOMPARE(v.hex->linkedSelection(), positionsOf(v.hex, 0, 3));

    drag(v.hex, positionsOf(v.hex, 2, 3).first + 1, positionsOf(v.hex, 5, 6).first + 1);
    QVERIFY(!v.text->hasSelection());
    QVERIFY(v.text->followsEnd());
    QCOMPARE(v.hex->linkedSelection(), ReceivePane::Span{});
    QCOMPARE(v.text->linkedSelection(), positionsOf(v.text, 2, 6));
    QCOMPARE(v.views.selectedByteCount(), 4); // the blank, C, the CR and D
    QCOMPARE(accessibleSelection(v.text), positionsOf(v.text, 2, 6));
    v.hex->setFocus();
    QTest::keyClick(v.hex, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"0 43 \n4"_qs);
    const QString lit = cellsMismatch(v.text, positionsOf(v.text, 2, 6), v.text->linkedHighlight());
    QVERIFY2(lit.isEmpty(), qPrintable(lit));
    // A reader that removes the selection it meets in the text view removes it from both.
    QAccessible::queryAccessibleInterface(v.text)->textInterface()->removeSelection(0);
    QVERIFY(!v.hex->hasSelection());
    QCOMPARE(v.text->linkedSelection(), ReceivePane::Span{});
    QCOMPARE(v.views.selectedByteCount(), 0);

    // Select All in the text view: all of the hex view is lit.
    v.text->setFocus();
    QTest::keyClick(v.text, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!v.hex->hasSelection());
    QCOMPARE(v.hex->linkedSelection(), positionsOf(v.hex, 0, 9));
    QCOMPARE(v.views.selectedByteCount(), 9);

    // The click: nothing selected, nothing lit, in either view.
    const int calls = v.selectionCalls;
    QTest::mouseClick(v.text->viewport(), Qt::LeftButton, {}, pointAt(v.text, 1));
    QVERIFY(!v.text->hasSelection() && !v.hex->hasSelection());
    QCOMPARE(v.hex->linkedSelection(), ReceivePane::Span{});
    QCOMPARE(v.views.selectedByteCount(), 0);
    QVERIFY(v.selectionCalls > calls);
    QCOMPARE(accessibleSelection(v.hex), ReceivePane::Span{});
    const QString none = cellsMismatch(v.hex, {}, v.hex->linkedHighlight());
    QVERIFY2(none.isEmpty(), qPrintable(none));
}

void tst_LinkedSelection::clearLetsGoInBoth_data()
{
    QTest::addColumn<QString>("selectedIn");
    QTest::addColumn<QString>("cleared");
    QTest::newRow("selected in text, text cleared") << "text" << "text";
    QTest::newRow("selected in text, hex cleared") << "text" << "hex";
    QTest::newRow("selected in hex, text cleared") << "hex" << "text";
    QTest::newRow("selected in hex, hex cleared") << "hex" << "hex";
}

void tst_LinkedSelection::clearLetsGoInBoth()
{
    QFETCH(QString, selectedIn);
    QFETCH(QString, cleared);
    Views v;
    v.receive(numberedLines(5));
    ReceiveView *selecting = v.view(selectedIn);
    drag(selecting, positionsOf(selecting, 1, 2).first, positionsOf(selecting, 12, 13).last);
    QCOMPARE(v.views.selectedByteCount(), 12);
    const int calls = v.selectionCalls;
    if (cleared == u"text")
        v.views.clearTextView();
    else
        v.views.clearHexView();
    for (ReceiveView *view : {v.text, v.hex}) {
        QVERIFY(!view->hasSelection());
        QCOMPARE(view->linkedSelection(), ReceivePane::Span{});
        QCOMPARE(accessibleSelection(view), ReceivePane::Span{});
        QVERIFY(view->followsEnd());
        const QString none = cellsMismatch(view, {}, view->linkedHighlight());
        QVERIFY2(none.isEmpty(), qPrintable(none));
    }
    QCOMPARE(v.views.selectedByteCount(), 0);
    QVERIFY(v.selectionCalls > calls);
}

QTEST_MAIN(tst_LinkedSelection)
#include "tst_linked_selection.moc"
