// The receive view widget: it paints its pane's rows, keeps its look across an unmap and a
// click, and gives users what a read-only text view gives: selection, copy, the context
// menu, scrolling keys, an accessible text; on a plain pair of views and on the window.
#include "ReceiveViews.h"
#include "linked_window.h"
#include "receive_fixtures.h"
#include "view_pair.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGroupBox>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>

class tst_ReceiveView : public QObject {
    Q_OBJECT

private slots:
    void paintsThePanesRows();
    void sameAfterUnmapAndClick();
    void dragSelectsAndCopies();
    void selectionHoldsDuringFlood();
    void heldThroughPtyFlood_data();
    void heldThroughPtyFlood();
    void dragDuringPtyFlood();
    void scrollKeys();
    void contextMenu_data();
    void contextMenu();
    void ctrlCCopiesAndSends();
    void accessibleText();
    void tooltipNamesTheByte();
    void readableAfterClose();
};

namespace {

struct Views : ViewPair {
    Views()
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    void receive(const QByteArray &bytes)
    {
        views.receive(bytes.constData(), bytes.size());
        views.paintNow();
    }

    ReceiveViews views{text, hex};
};

QImage shown(ReceiveView *view)
{
    return viewportPixels(view);
}

// One notch of a mouse wheel over the view: up for positive steps.
void wheel(ReceiveView *view, int steps)
{
    QWheelEvent event(QPointF(20, 20), view->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                      QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
}

// The viewport's pixels above the mark of new rows, or all of them while it is hidden.
QImage shownAboveMark(ReceiveView *view)
{
    const QImage image = shown(view);
    const QWidget *mark = view->newRowsMark();
    if (!mark->isVisible())
        return image;
    return image.copy(0, 0, image.width(), int(mark->y() * image.devicePixelRatio()));
}

// Numbered lines "L000000\r" on: every line one row, every row its own text.
constexpr int kFloodDigits = 6;

// The centre of the cell of position, in viewport pixels.
QPoint cellCentre(ReceiveView *view, qint64 position)
{
    return view->cellRect(position).center();
}

} // namespace

void tst_ReceiveView::paintsThePanesRows()
{
    // Binary, then CR LF lines, short lines and long ones that wrap: whatever the view is
    // scrolled to, each row in sight is drawn as its text alone is drawn.
    Views v;
    v.text->resize(300, 203);
    QRandomGenerator random(7);
    QByteArray stream;
    for (int i = 0; i < 3000; ++i)
        stream += char(random.bounded(256));
    for (int i = 0; i < 60; ++i)
        stream += QByteArray(random.bounded(1, 120), char('a' + i % 26)) + (i % 2 ? "\r\n" : " x\r");
    v.receive(stream);
    for (ReceiveView *view : {v.text, v.hex}) {
        QScrollBar *bar = view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        ReceivePane &pane = *view->pane();
        for (const int value : {bar->maximum(), bar->maximum() / 2, 0}) {
            bar->setValue(value);
            const std::vector<ReceivePane::Row> rows = pane.rows(value, bar->pageStep());
            QCOMPARE(int(rows.size()), bar->pageStep());
            for (const ReceivePane::Row &row : rows) {
                QVERIFY2(rowPixels(view, row.position) == rowDrawing(view, row.position, row.text),
                         qPrintable(QStringLiteral("scrolled to %1: \"%2\"").arg(value).arg(row.text)));
            }
        }
    }
    // The rows hold the pane's text, nothing lost or doubled.
    QString joined;
    for (const ReceivePane::Row &row : v.text->pane()->rows(0, v.text->pane()->shownRowCount()))
        joined += row.text.toString() + (row.endsLine ? u"\n"_qs : QString());
    QCOMPARE(joined, v.text->toPlainText());
}

void tst_ReceiveView::sameAfterUnmapAndClick()
{
    // The flood shapes that once drew a view's first row twice: binary followed by CR LF
    // lines, short lines, 80-character lines.
    const QByteArray shapes[] = {QByteArray(200 * 1024, '\0').replace('\0', "\x01\xfe") + numberedLines(3000),
                                 QByteArray("ab\r").repeated(3000),
                                 (QByteArray(80, 'x') + "\r\n").repeated(3000)};
    for (const QByteArray &flood : shapes) {
        Views v;
        for (qsizetype at = 0; at < flood.size(); at += 16 * 1024)
            v.views.receive(flood.constData() + at, qMin<qsizetype>(16 * 1024, flood.size() - at));
        QTRY_VERIFY(!v.views.paintPending());
        const QImage text = shown(v.text);
        const QImage hex = shown(v.hex);
        v.window.hide();
        v.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v.window));
        QCOMPARE(shown(v.text), text);
        QCOMPARE(shown(v.hex), hex);
        QTest::mouseClick(v.text->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseClick(v.hex->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(shown(v.text), text);
        QCOMPARE(shown(v.hex), hex);
        QVERIFY(v.text->followsEnd() && v.hex->followsEnd());
    }
}

void tst_ReceiveView::dragSelectsAndCopies()
{
    Views v;
    // A no-break space (0xA0) is copied as itself.
    v.receive("first line\rsec\xA0line\rthird\r");
    ReceivePane &pane = *v.text->pane();
    const qint64 start = pane.startPosition();
    // From the 'l' of "line" in the first row to after "sec".
    const QPoint from = cellCentre(v.text, start + 6) - QPoint(v.text->cellWidth() / 2, 0);
    const QPoint to = cellCentre(v.text, start + 14) - QPoint(v.text->cellWidth() / 2, 0);
    QTest::mousePress(v.text->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(v.text->viewport(), to);
    QTest::mouseRelease(v.text->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(v.text->selectedText(), u"line\nsec"_qs);
    if (QGuiApplication::clipboard()->supportsSelection())
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), u"line\nsec"_qs);

    // Shift+click extends it to the end of "line" on the second row.
    const QPoint further = cellCentre(v.text, start + 19) - QPoint(v.text->cellWidth() / 2, 0);
    QTest::mouseClick(v.text->viewport(), Qt::LeftButton, Qt::ShiftModifier, further);
    QCOMPARE(v.text->selectedText(), u"line\nsec\u00A0line"_qs);

    v.text->setFocus();
    QTest::keyClick(v.text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"line\nsec\u00A0line"_qs);
    QTest::keyClick(v.text, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(v.text->selectedText(), pane.text());

    // Selected cells are drawn in the highlight colour, a selected line break as one more
    // cell; at any scale its edges fall on whole device pixels: down the column through
    // the first line break's cell, blank in every other row, every pixel is the
    // background or the highlight, nothing between.
    const QImage image = shown(v.text);
    const qreal scale = image.devicePixelRatio();
    const QColor highlight = v.text->palette().color(QPalette::Highlight);
    const QColor base = v.text->palette().color(QPalette::Base);
    const QPoint lineBreak = cellCentre(v.text, start + 10) * scale;
    QCOMPARE(image.pixelColor(lineBreak), highlight);
    int highlighted = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor colour = image.pixelColor(lineBreak.x(), y);
        QVERIFY2(colour == base || colour == highlight, qPrintable(QStringLiteral("row %1").arg(y)));
        highlighted += colour == highlight;
    }
    QVERIFY(highlighted >= v.text->rowHeight() * scale - 1);
}

void tst_ReceiveView::selectionHoldsDuringFlood()
{
    // A drag over a following view while lines arrive selects what was under the mouse
    // when it was pressed, and the selection keeps its rows through any number of trims;
    // the other view follows. Ctrl+End lets them go and the trim applies at once.
    Views v;
    v.receive(numberedLines(100));
    QScrollBar *bar = v.text->verticalScrollBar();
    const QPoint from(6, 2 * v.text->rowHeight() + 3);
    const QPoint to(6 + 4 * int(v.text->cellWidth()), 2 * v.text->rowHeight() + 3);
    const QString under = v.text->pane()->rows(bar->value() + 2, 1).front().text.toString();
    QVERIFY(under.startsWith(u'L'));
    QTest::mousePress(v.text->viewport(), Qt::LeftButton, {}, from);
    v.receive(numberedLines(10, 100));
    QTest::mouseMove(v.text->viewport(), to);
    v.receive(numberedLines(10, 110));
    QTest::mouseRelease(v.text->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(v.text->selectedText(), under.left(4));
    QVERIFY(bar->value() < bar->maximum()); // it stayed on that text
    const QImage held = shown(v.text);
    for (int i = 0; i < 20; ++i)
        v.receive(numberedLines(500, 120 + 500 * i, 5));
    QCOMPARE(v.text->selectedText(), under.left(4));
    QVERIFY(!v.text->followsEnd());
    QVERIFY(v.text->pane()->heldRowCount() > 0);
    // Unmoved, but for the mark at the lower edge.
    QVERIFY(v.text->newRowsMark()->isVisible());
    QCOMPARE(shown(v.text).copy(0, 0, held.width(), v.text->newRowsMark()->y() * held.devicePixelRatio()),
             held.copy(0, 0, held.width(), v.text->newRowsMark()->y() * held.devicePixelRatio()));
    QVERIFY(v.hex->followsEnd());
    QCOMPARE(v.hex->pane()->heldRowCount(), 0);
    QCOMPARE(v.views.RecvHexLineCount(), v.hex->pane()->rowCount());

    v.text->setFocus();
    QTest::keyClick(v.text, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(v.text->followsEnd() && !v.text->hasSelection());
    QCOMPARE(v.text->pane()->heldRowCount(), 0);
    QVERIFY(!v.text->newRowsMark()->isVisible());
    QCOMPARE(v.text->pane()->rowCount(), v.views.RecvLineCount());
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_ReceiveView::heldThroughPtyFlood_data()
{
    QTest::addColumn<QString>("back");
    for (const char *way : {"Ctrl+End", "End", "wheel", "scroll bar", "click", "mark"})
        QTest::newRow(way) << QString::fromLatin1(way);
}

void tst_ReceiveView::heldThroughPtyFlood()
{
    // The text view scrolled back three wheel notches keeps its rows, pixel for pixel,
    // while a device floods, and counts the rows arrived below; the hex view follows the
    // flood. Back at the end, the held rows go and the trim applies at once.
    QFETCH(QString, back);
    SerialLinkedWindow session;
    QVERIFY(session.open());
    TfrmModule &window = session.window;
    PtyPeer &device = session.device;
    ReceiveView *text = window.moRecv;
    ReceiveView *hex = window.moRecvHex;
    const ReceiveModel &model = window.views().model();
    const QByteArray first = numberedLines(150, 0, kFloodDigits);
    QVERIFY(device.send(first));
    QTRY_COMPARE(model.receivedBytes(), qint64(first.size()));
    QTRY_VERIFY(!window.views().paintPending());
    for (int i = 0; i < 3; ++i)
        wheel(text, 1);
    QVERIFY(!text->followsEnd());
    QVERIFY(!text->newRowsMark()->isVisible());
    const QImage held = shown(text);

    constexpr int kFloodLines = 100000; // 800 KB
    const QByteArray flood = numberedLines(kFloodLines, 150, kFloodDigits);
    FloodWriter writer;
    writer.start(device.masterFd(), flood);
    QTRY_COMPARE_WITH_TIMEOUT(model.receivedBytes(), qint64(first.size() + flood.size()), 60000);
    QTRY_VERIFY(!window.views().paintPending());
    QVERIFY(text->newRowsMark()->isVisible());
    QCOMPARE(static_cast<QPushButton *>(text->newRowsMark())->text(), QStringLiteral("\u2193 %1 new rows").arg(kFloodLines));
    const QImage after = shownAboveMark(text);
    QCOMPARE(after, held.copy(after.rect()));
    QVERIFY(hex->followsEnd());
    QCOMPARE(hex->pane()->heldRowCount(), 0);
    QCOMPARE(hex->pane()->rowCount(), model.RecvHexLineCount());

    QScrollBar *bar = text->verticalScrollBar();
    text->setFocus();
    if (back == u"Ctrl+End") {
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    } else if (back == u"End") {
        QTest::keyClick(text, Qt::Key_End);
    } else if (back == u"wheel") {
        for (int i = 0; i < 100 && !text->followsEnd(); ++i)
            wheel(text, -1);
    } else if (back == u"scroll bar") {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (back == u"click") {
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    } else {
        QTest::mouseClick(text->newRowsMark(), Qt::LeftButton);
    }
    QVERIFY(text->followsEnd());
    QCOMPARE(text->pane()->heldRowCount(), 0);
    QVERIFY(!text->newRowsMark()->isVisible());
    QCOMPARE(text->pane()->rowCount(), model.RecvLineCount());
    QCOMPARE(bar->value(), bar->maximum());
    // The flood's last line on the row above the empty last one, drawn.
    ReceivePane &pane = *text->pane();
    const ReceivePane::Row last = pane.rows(pane.shownRowCount() - 2, 1).front();
    const QString expected = QString::fromLatin1(numberedLines(1, 150 + kFloodLines - 1, kFloodDigits).chopped(1));
    QCOMPARE(last.text.toString(), expected);
    QCOMPARE(rowPixels(text, last.position), rowDrawing(text, last.position, expected));
}

void tst_ReceiveView::dragDuringPtyFlood()
{
    // While a device floods, a drag selects what it went over, offers it as the primary
    // selection and copies it; Shift+click extends it; the rows stay through the flood.
    SerialLinkedWindow session;
    QVERIFY(session.open());
    TfrmModule &window = session.window;
    PtyPeer &device = session.device;
    ReceiveView *text = window.moRecv;
    const ReceiveModel &model = window.views().model();
    // 16 MB at 8 MB/s: a link that reads as fast as the device sends would take a flood
    // sent at once whole before the drag starts.
    constexpr qint64 kFloodRate = 8 * 1024 * 1024;
    const QByteArray flood = numberedLines(2000000, 0, kFloodDigits);
    FloodWriter writer;
    writer.start(device.masterFd(), flood, kFloodRate);
    QTRY_VERIFY(model.receivedBytes() > 100000);

    // Pressed on the third row: what is there stays, rows arriving or not.
    const auto leftOf = [text](qint64 position) {
        return cellCentre(text, position) - QPoint(int(text->cellWidth() / 2), 0);
    };
    QTest::mousePress(text->viewport(), Qt::LeftButton, {}, QPoint(2, 2 * text->rowHeight() + text->rowHeight() / 2));
    const std::vector<ReceivePane::Row> rows = text->pane()->rows(text->verticalScrollBar()->value(), 6);
    QCOMPARE(rows.size(), size_t(6));
    QCOMPARE(text->selection().first, rows[2].position);
    QStringList lines;
    for (const ReceivePane::Row &row : rows)
        lines.append(row.text.toString());
    const qint64 pressed = model.receivedBytes();
    QTRY_VERIFY(model.receivedBytes() > pressed + 100000);
    window.views().paintNow(); // the frame the mouse moves over
    QTest::mouseMove(text->viewport(), leftOf(rows[4].position + 3));
    QTRY_VERIFY(model.receivedBytes() > pressed + 200000);
    QTest::mouseRelease(text->viewport(), Qt::LeftButton, {}, leftOf(rows[4].position + 3));
    const QString selected = lines[2] + u'\n' + lines[3] + u'\n' + lines[4].left(3);
    QCOMPARE(text->selectedText(), selected);
    if (QGuiApplication::clipboard()->supportsSelection())
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), selected);
    text->setFocus();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);

    const qint64 released = model.receivedBytes();
    QTRY_VERIFY(model.receivedBytes() > released + 100000);
    window.views().paintNow();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      leftOf(rows[5].position + rows[5].text.size()));
    const QString extended = lines[2] + u'\n' + lines[3] + u'\n' + lines[4] + u'\n' + lines[5];
    QCOMPARE(text->selectedText(), extended);
    if (QGuiApplication::clipboard()->supportsSelection())
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), extended);

    QTRY_COMPARE_WITH_TIMEOUT(model.receivedBytes(), qint64(flood.size()), 60000);
    QCOMPARE(text->selectedText(), extended);
    QVERIFY(window.moRecvHex->followsEnd());
    QCOMPARE(window.moRecvHex->pane()->heldRowCount(), 0);
}

void tst_ReceiveView::scrollKeys()
{
    Views v;
    v.receive(numberedLines(100));
    QScrollBar *bar = v.text->verticalScrollBar();
    v.text->setFocus();
    const int end = bar->maximum();
    QCOMPARE(bar->value(), end);
    QTest::keyClick(v.text, Qt::Key_PageUp);
    QCOMPARE(bar->value(), end - bar->pageStep());
    QVERIFY(!v.text->followsEnd());
    QTest::keyClick(v.text, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(v.text, Qt::Key_PageDown);
    QCOMPARE(bar->value(), bar->pageStep());
    QWheelEvent wheel(QPointF(20, 20), v.text->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.text->viewport(), &wheel);
    QVERIFY(bar->value() > bar->pageStep());
    QTest::keyClick(v.text, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(v.text->followsEnd());
    v.receive(numberedLines(5, 100));
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_ReceiveView::contextMenu_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("selectAll");
    QTest::newRow("English") << 0 << u"&Copy"_qs << u"Select &All"_qs;
    QTest::newRow("Simplified Chinese") << 1 << u"复制(&C)"_qs << u"全选(&A)"_qs;
    QTest::newRow("Traditional Chinese") << 2 << u"複製(&C)"_qs << u"全選(&A)"_qs;
}

void tst_ReceiveView::contextMenu()
{
    QFETCH(int, language);
    QFETCH(QString, copy);
    QFETCH(QString, selectAll);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    QAction *items[] = {window.mnuEnglish, window.mnuSimplified, window.mnuTraditional};
    items[language]->trigger();
    window.views().receive("menu\r", 5);
    window.views().paintNow();
    for (ReceiveView *view : {window.moRecv, window.moRecvHex}) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view->viewport(), &event);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), copy);
        QCOMPARE(actions[1]->text(), selectAll);
        QVERIFY(!actions[0]->isEnabled()); // nothing selected yet
        actions[1]->trigger();
        menu->close();
        QCOMPARE(view->selectedText(), view->toPlainText());
    }
}

void tst_ReceiveView::ctrlCCopiesAndSends()
{
    // Ctrl+C in the text view copies its selection and still goes out as 0x03, as every
    // typed key does.
    SerialLinkedWindow shown;
    QVERIFY(shown.open());
    TfrmModule &window = shown.window;
    PtyPeer &device = shown.device;
    QVERIFY(device.send("copied\r"));
    QTRY_COMPARE(window.moRecv->toPlainText(), u"copied\n"_qs);
    window.moRecv->selectAll();
    QGuiApplication::clipboard()->clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString(QChar(0x03)));
    QApplication::sendEvent(window.moRecv, &press);
    QTRY_COMPARE(device.received(), QByteArray("\x03"));
    QCOMPARE(QGuiApplication::clipboard()->text(), u"copied\n"_qs);
}

void tst_ReceiveView::accessibleText()
{
    ShownWindow shown;
    TfrmModule &window = shown.window;
    window.views().receive("read\raloud", 10);
    window.views().paintNow();
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(window.moRecv);
    QVERIFY(view);
    QCOMPARE(view->role(), QAccessible::EditableText);
    QVERIFY(view->state().readOnly && view->state().multiLine);
    QCOMPARE(view->text(QAccessible::Name), window.gbRecv->title());
    QCOMPARE(view->text(QAccessible::Value), u"read\naloud"_qs);
    QAccessibleTextInterface *text = view->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 10);
    QCOMPARE(text->text(5, 10), u"aloud"_qs);
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(6, QAccessible::LineBoundary, &start, &end), u"aloud"_qs);
    QCOMPARE(text->textAtOffset(1, QAccessible::WordBoundary, &start, &end), u"read"_qs);
    text->setSelection(0, 0, 4);
    QCOMPARE(window.moRecv->selectedText(), u"read"_qs);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 4);
    // Offsets count from the first character the view still holds.
    window.views().clearTextView();
    QCOMPARE(text->characterCount(), 0);
}

QTEST_MAIN(tst_ReceiveView)
// Rests the pointer on the centre of the cell of position and gives the tooltip it shows.
// The help event is the one Qt sends after the pointer has rested a moment; sent at once,
// the test waits for no timer (and it arrives where the offscreen platform, scaled, sends
// the pointer's moves elsewhere).
QString tipAt(ReceiveView *view, qint64 position)
{
    QToolTip::hideText(); // goes after a moment
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return {};
    const QPoint point = cellCentre(view, position);
    QTest::mouseMove(view->viewport(), point);
    QHelpEvent rested(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
    QApplication::sendEvent(view->viewport(), &rested);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

void tst_ReceiveView::tooltipNamesTheByte()
{
    SerialLinkedWindow shown;
    TfrmModule &window = shown.window;
    QVERIFY(shown.open());
    QVERIFY(shown.device.send("AB\r\nC\x81"));
    QTRY_COMPARE(window.moRecv->toPlainText(), u"AB\n\u240AC\uFFFD"_qs);
    window.views().paintNow();
    ReceivePane &text = *window.moRecv->pane();
    ReceivePane &hex = *window.moRecvHex->pane();
    const qint64 line = text.startPosition();
    const qint64 hexLine = hex.startPosition();

    // Either view names the byte, its value and its place; the cell after "AB" is the
    // CR's line end; a byte Windows-1252 has no character for says so.
    QCOMPARE(tipAt(window.moRecv, line + 3), u"0A LF, line feed\nDecimal: 10\nByte 4 since the link opened"_qs);
    QCOMPARE(tipAt(window.moRecvHex, hexLine + 8), u"0A LF, line feed\nDecimal: 10\nByte 4 since the link opened"_qs);
    QCOMPARE(tipAt(window.moRecv, line + 2),
             u"0D CR, carriage return: ends the line\nDecimal: 13\nByte 3 since the link opened"_qs);
    QCOMPARE(tipAt(window.moRecv, line), u"41 A\nDecimal: 65\nByte 1 since the link opened"_qs);
    QCOMPARE(tipAt(window.moRecv, line + 5),
             u"81, no character in Windows-1252\nDecimal: 129\nByte 6 since the link opened"_qs);

    // It follows the language.
    window.mnuSimplified->trigger();
    QCOMPARE(tipAt(window.moRecv, line + 3), u"0A LF, 换行\n十进制: 10\n开启连接后的第 4 个字节"_qs);
    window.mnuEnglish->trigger();

    // Places count again from the next open; the bytes before keep theirs.
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(shown.open());
    QVERIFY(shown.device.send("Z"));
    QTRY_VERIFY(window.moRecv->toPlainText().endsWith(u'Z'));
    window.views().paintNow();
    QCOMPARE(tipAt(window.moRecv, text.endPosition() - 1), u"5A Z\nDecimal: 90\nByte 1 since the link opened"_qs);
    QCOMPARE(tipAt(window.moRecv, line + 3), u"0A LF, line feed\nDecimal: 10\nByte 4 since the link opened"_qs);
}

void tst_ReceiveView::readableAfterClose()
{
    SerialLinkedWindow shown;
    TfrmModule &window = shown.window;
    QVERIFY(shown.open());
    QByteArray lines;
    for (int i = 0; i < 60; ++i)
        lines += "line " + QByteArray::number(i) + '\r';
    QVERIFY(shown.device.send(lines + "last"));
    QTRY_VERIFY(window.moRecv->toPlainText().endsWith(u"last"_qs));
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
    QVERIFY(!window.PortOpened);
    ReceiveView *view = window.moRecv;
    QVERIFY(view->isEnabled() && window.moRecvHex->isEnabled());

    // Scrolled back by key, dragged over, copied, hovered.
    view->setFocus();
    QScrollBar *bar = view->verticalScrollBar();
    const int end = bar->value();
    QTest::keyClick(view, Qt::Key_PageUp);
    QVERIFY(bar->value() < end);
    const std::vector<ReceivePane::Row> top = view->pane()->rows(bar->value(), 1);
    QVERIFY(!top.empty());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, cellCentre(view, top.front().position));
    QTest::mouseMove(view->viewport(), cellCentre(view, top.front().position + 4));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, cellCentre(view, top.front().position + 4));
    QCOMPARE(view->selectedText(), u"line"_qs);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"line"_qs);
    QVERIFY(tipAt(view, top.front().position).startsWith(u"6C l\n"_qs));
    QVERIFY(!window.edSend->isEnabled() && !window.btnSendHex->isEnabled());

    // Keys typed while closed go nowhere, not even once the link opens again.
    QTest::keyClicks(view, "typed");
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(window.SentBytes, 0);
    QVERIFY(shown.open());
    QTest::keyClick(window.moRecv, Qt::Key_Z);
    QTRY_COMPARE(shown.device.received(), QByteArray("z"));
}

#include "tst_receive_view.moc"
