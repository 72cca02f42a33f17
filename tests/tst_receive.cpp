#include "ReceiveViews.h"
#include "RowPainter.h"
#include "draw_ahead.h"
#include "view_pair.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <QRandomGenerator>
#include <QWheelEvent>

#include <functional>

class tst_Receive : public QObject {
    Q_OBJECT

private slots:
    void displayChars_data();
    void displayChars();
    void everyByteOneCharacter();
    void render_data();
    void render();
    void countsExactBeforeShow();
    void trim_data();
    void trim();
    void reopenLeavesOldLines();
    void wrappedRows();
    void trimKeepsHexRowsNotLines();
    void clearKeepsColumn();
    void repaintAfterHold();
    void drawsAsShapedText();
    void scrollBarRepaintedOnlyWhenMoved();
    void doubleClickBetweenReads_data();
    void doubleClickBetweenReads();
    void drawsAheadAsTheViewDraws_data();
    void drawsAheadAsTheViewDraws();
    void catchesUpWhenTouched_data();
    void catchesUpWhenTouched();
    void showsWhatItDraws();
    void paintsAtMostOncePerFrame();
    void copiesGlyphsOnlyAsTheyComeOut_data();
    void copiesGlyphsOnlyAsTheyComeOut();
};

namespace {

constexpr int kBlockSize = 1024;

// The two views as the main window makes them, at their real sizes, with their painter.
class Views : public ViewPair {
public:
    // Renders bytes the way the poll does: blocks of at most kBlockSize bytes.
    void append(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size(); at += kBlockSize)
            views.AppendReceived(bytes.constData() + at, int(qMin<qsizetype>(kBlockSize, bytes.size() - at)));
        views.paintNow();
    }
    // One poll that brought bytes: render them, then trim both views.
    void tick(const QByteArray &bytes)
    {
        views.AppendReceived(bytes.constData(), int(bytes.size()));
        views.trimTextView();
        views.trimHexView();
        views.paintNow();
    }

    ReceiveViews views{text, hex};
};

QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray out;
    for (const quint8 v : values)
        out.append(static_cast<char>(v));
    return out;
}

QString rep(const char *piece, int times)
{
    return QString::fromLatin1(piece).repeated(times);
}

// count lines "L000\r", "L001\r", ..., numbered from first.
QByteArray numberedLines(int count, int first = 0)
{
    QByteArray out;
    for (int i = first; i < first + count; ++i)
        out += QByteArray("L") + QByteArray::number(i).rightJustified(3, '0') + '\r';
    return out;
}

// "%02X " for every byte.
QString hexOf(const QByteArray &line)
{
    return QString::fromLatin1(line.toHex(' ').toUpper()) + u' ';
}

// Rows as the view's own layout has them, every block laid out, an empty last row
// not counted.
int laidOutRows(QPlainTextEdit *view)
{
    const QTextDocument *doc = view->document();
    auto *layout = qobject_cast<QPlainTextDocumentLayout *>(doc->documentLayout());
    int rows = 0;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        layout->ensureBlockLayout(block);
        rows += block.layout()->lineCount();
    }
    return doc->lastBlock().length() <= 1 ? rows - 1 : rows;
}

QString firstLine(const QPlainTextEdit *view)
{
    return view->document()->firstBlock().text();
}

// Calls handler when the widget receives a double-click, as the window's filter does.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QWidget *target, std::function<void()> handler)
        : m_handler(std::move(handler))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        m_handler();
        return true;
    }

private:
    std::function<void()> m_handler;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget *target, int *count) : m_count(count) { target->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        *m_count += event->type() == QEvent::Paint;
        return false;
    }

private:
    int *m_count;
};

} // namespace

void tst_Receive::displayChars_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("shown");

    QTest::newRow("NUL")          << 0x00 << u"\u2400"_qs;
    QTest::newRow("tab")          << 0x09 << u"\u2409"_qs;
    QTest::newRow("LF")           << 0x0A << u"\u240A"_qs;
    QTest::newRow("unit sep")     << 0x1F << u"\u241F"_qs;
    QTest::newRow("blank")        << 0x20 << u" "_qs;
    QTest::newRow("letter")       << 0x41 << u"A"_qs;
    QTest::newRow("DEL")          << 0x7F << u"\u2421"_qs;
    QTest::newRow("euro")         << 0x80 << u"\u20AC"_qs;
    QTest::newRow("undefined 81") << 0x81 << u"\uFFFD"_qs;
    QTest::newRow("undefined 9D") << 0x9D << u"\uFFFD"_qs;
    QTest::newRow("y diaeresis")  << 0x9F << u"\u0178"_qs;
    QTest::newRow("soft hyphen")  << 0xAD << u"\u2010"_qs;
    QTest::newRow("e acute")      << 0xE9 << u"\u00E9"_qs;
    QTest::newRow("FF")           << 0xFF << u"\u00FF"_qs;
}

void tst_Receive::displayChars()
{
    QFETCH(int, byte);
    QFETCH(QString, shown);
    QCOMPARE(QString(byteToDisplayChar(quint8(byte))), shown);
}

void tst_Receive::everyByteOneCharacter()
{
    QByteArray all;
    for (int b = 0; b <= 0xFF; ++b) {
        if (b != 0x0D)
            all.append(char(b));
    }
    Views v;
    v.append(all);

    // Every byte but CR is drawn: printable, not a line break, not a mark or a
    // formatting character that takes no cell.
    for (int b = 0; b <= 0xFF; ++b) {
        const QChar c = byteToDisplayChar(quint8(b));
        QVERIFY2(c.isPrint() && c.category() != QChar::Other_Format
                     && c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Separator_Line
                     && c.category() != QChar::Separator_Paragraph,
                 qPrintable(QString::number(b, 16)));
    }

    QString expected;
    for (const char c : all)
        expected += byteToDisplayChar(quint8(c));
    // toPlainText() gives a no-break space as a blank, so compare the raw text.
    QString shown = v.text->document()->toRawText();
    shown.remove(QChar::ParagraphSeparator);
    QCOMPARE(shown, expected);
    QCOMPARE(v.views.RecvLineCount(), 3); // forced breaks after bytes 81, 162 and 243
    QCOMPARE(v.views.RecvColumn(), 255 - 3 * 81);

    QString hex = v.hex->toPlainText();
    hex.remove(u'\n');
    QCOMPARE(hex.size(), 3 * 255);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(hex.mid(3 * i, 3), QString::asprintf("%02X ", quint8(all[i])));
}

void tst_Receive::render_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("lines");    // RecvLineCount
    QTest::addColumn<int>("hexLines"); // RecvHexLineCount
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("hexColumn");
    QTest::addColumn<int>("textRows"); // rows the text view shows

    const QByteArray a80(80, 'a');
    const QByteArray a81(81, 'a');

    QTest::newRow("LF on the line it arrived on")
        << QList<QByteArray>{bytes({0x41, 0x42, 0x0D, 0x0A, 0x43})}
        << u"AB\n\u240AC"_qs << "41 42 \n0A 43 " << 1 << 1 << 2 << 6 << 2;
    QTest::newRow("CR LF lines")
        << QList<QByteArray>{"AB\r\nCD\r\n"}
        << u"AB\n\u240ACD\n\u240A"_qs << "41 42 \n0A 43 44 \n0A " << 2 << 2 << 1 << 3 << 3;
    QTest::newRow("80 bytes and CR: no blank line")
        << QList<QByteArray>{a80 + '\r'}
        << rep("a", 80) + "\n" << rep("61 ", 54) + "\n" + rep("61 ", 26) + "\n"
        << 1 << 2 << 0 << 0 << 1;
    QTest::newRow("81 bytes and CR: then one blank line")
        << QList<QByteArray>{a81 + '\r'}
        << rep("a", 81) + "\n\n" << rep("61 ", 54) + "\n" + rep("61 ", 27) + "\n"
        << 2 << 2 << 0 << 0 << 2;
    QTest::newRow("81 bytes: text break after the 81st, hex after the 54th")
        << QList<QByteArray>{a81}
        << rep("a", 81) + "\n" << rep("61 ", 54) + "\n" + rep("61 ", 27)
        << 1 << 1 << 0 << 81 << 1;
    QTest::newRow("82 bytes: the 82nd starts the next text line")
        << QList<QByteArray>{a81 + 'b'}
        << rep("a", 81) + "\nb" << rep("61 ", 54) + "\n" + rep("61 ", 27) + "62 "
        << 1 << 1 << 1 << 84 << 2;
    QTest::newRow("54 bytes and CR: blank hex line")
        << QList<QByteArray>{QByteArray(54, 'b') + '\r'}
        << rep("b", 54) + "\n" << rep("62 ", 54) + "\n\n" << 1 << 2 << 0 << 0 << 1;
    QTest::newRow("two CRs: one blank line")
        << QList<QByteArray>{"x\r\r"} << "x\n\n" << "78 \n\n" << 2 << 2 << 0 << 0 << 2;
    QTest::newRow("CR first into an empty view: blank first row")
        << QList<QByteArray>{"\rA"} << "\nA" << "\n41 " << 1 << 1 << 1 << 3 << 2;
    QTest::newRow("lone CR")
        << QList<QByteArray>{"\r"} << "\n" << "\n" << 1 << 1 << 0 << 0 << 1;
    QTest::newRow("split mid-line: breaks counted across blocks")
        << QList<QByteArray>{QByteArray(50, 'a'), QByteArray(40, 'b')}
        << rep("a", 50) + rep("b", 31) + "\n" + rep("b", 9)
        << rep("61 ", 50) + rep("62 ", 4) + "\n" + rep("62 ", 36)
        << 1 << 1 << 9 << 108 << 2;
    QTest::newRow("split then CR in the next block")
        << QList<QByteArray>{"AB", "C\rD"} << "ABC\nD" << "41 42 43 \n44 " << 1 << 1 << 1 << 3 << 2;
    QTest::newRow("NUL hides nothing")
        << QList<QByteArray>{bytes({0x41, 0x00, 0x42, 0x0D, 0x43})}
        << u"A\u2400B\nC"_qs << "41 00 42 \n43 " << 1 << 1 << 1 << 3 << 2;
    QTest::newRow("high bytes")
        << QList<QByteArray>{bytes({0x80, 0xE9, 0xFF})}
        << u"\u20AC\u00E9\u00FF"_qs << "80 E9 FF " << 0 << 0 << 3 << 9 << 1;
}

void tst_Receive::render()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(int, lines);
    QFETCH(int, hexLines);
    QFETCH(int, column);
    QFETCH(int, hexColumn);
    QFETCH(int, textRows);

    Views v;
    for (const QByteArray &block : blocks)
        v.views.AppendReceived(block.constData(), int(block.size()));
    v.views.paintNow();

    QCOMPARE(v.text->toPlainText(), text);
    QCOMPARE(v.hex->toPlainText(), hex);
    QCOMPARE(v.views.RecvLineCount(), lines);
    QCOMPARE(v.views.RecvHexLineCount(), hexLines);
    QCOMPARE(v.views.RecvColumn(), column);
    QCOMPARE(v.views.RecvHexColumn(), hexColumn);
    QCOMPARE(v.views.textLineCount(), textRows);
}

void tst_Receive::countsExactBeforeShow()
{
    // Hex lines of every length, the longest first so that trimming cuts into
    // wrapped ones; a long text run with blanks.
    QByteArray stream;
    for (int i = 54; i > 0; --i)
        stream += QByteArray(i, char('a' + i % 26)) + '\r';
    stream += QByteArray(300, ' ') + QByteArray(400, 'y') + '\r';
    for (int b = 0; b <= 0xFF; ++b) // glyphs from fallback fonts among them
        stream += b == 0x0D ? '\r' : char(b);
    stream += "\r\r";

    // Shown before any text arrives: the widths are Qt's own.
    Views early;
    early.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&early.window));
    early.append(stream);
    const int textRows = laidOutRows(early.text);
    const int hexRows = laidOutRows(early.hex);
    QCOMPARE(early.views.textLineCount(), textRows);
    QCOMPARE(early.views.hexLineCount(), hexRows);
    QVERIFY2(hexRows > early.hex->blockCount(), "full hex lines take more than one row");

    Views never;
    never.append(stream);
    QCOMPARE(never.views.textLineCount(), textRows);
    QCOMPARE(never.views.hexLineCount(), hexRows);

    Views late;
    late.append(stream);
    QCOMPARE(late.views.textLineCount(), textRows);
    QCOMPARE(late.views.hexLineCount(), hexRows);
    late.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&late.window));
    QCOMPARE(late.views.textLineCount(), textRows);
    QCOMPARE(late.views.hexLineCount(), hexRows);

    // The trims cut the same rows from each, wrapped hex lines among them.
    for (Views *v : {&early, &never, &late}) {
        v->tick(QByteArray(50, '\r'));
        QCOMPARE(v->views.RecvLineCount(), v->views.textLineCount());
        QCOMPARE(v->views.RecvHexLineCount(), v->views.hexLineCount());
        QCOMPARE(v->text->toPlainText(), early.text->toPlainText());
        QCOMPARE(v->hex->toPlainText(), early.hex->toPlainText());
    }
    QCOMPARE(early.views.hexLineCount(), laidOutRows(early.hex));

    // A narrower view wraps more.
    late.hex->resize(400, 183);
    QCOMPARE(late.views.hexLineCount(), laidOutRows(late.hex));
    QVERIFY(late.views.hexLineCount() > early.views.hexLineCount());
}

void tst_Receive::trim_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deleted");

    QTest::newRow("100: untouched") << 100 << 0;
    QTest::newRow("101: one line")  << 101 << 1;
    QTest::newRow("250 over blocks") << 250 << 150;
}

void tst_Receive::trim()
{
    QFETCH(int, lines);
    QFETCH(int, deleted);

    Views v;
    v.append(numberedLines(lines));
    QCOMPARE(v.views.RecvLineCount(), lines);
    v.views.trimTextView();
    v.views.trimHexView();
    v.views.paintNow();

    QCOMPARE(firstLine(v.text), QString::asprintf("L%03d", deleted));
    QCOMPARE(v.views.textLineCount(), lines - deleted);
    QCOMPARE(v.views.RecvLineCount(), lines - deleted);
    QCOMPARE(firstLine(v.hex), hexOf(QString::asprintf("L%03d", deleted).toLatin1()));
    QCOMPARE(v.views.RecvHexLineCount(), lines - deleted);
}

void tst_Receive::reopenLeavesOldLines()
{
    Views v;
    v.tick(numberedLines(100));
    v.views.resetCounters(); // an open sets the counters to 0 and keeps the views

    v.tick(numberedLines(101, 100));
    QCOMPARE(v.views.RecvLineCount(), 200); // one line deleted, then the view's count
    QCOMPARE(firstLine(v.text), u"L001"_qs);

    v.tick("L201\r");
    QCOMPARE(v.views.RecvLineCount(), 100);
    QCOMPARE(firstLine(v.text), u"L102"_qs);
}

void tst_Receive::wrappedRows()
{
    // The first hex line is a full, wrapped one of 54 different bytes, ended by the
    // forced break (a CR after it would add a blank hex line).
    QByteArray first;
    for (int i = 0; i < 54; ++i)
        first.append(char(0x20 + i));
    Views v;
    v.append(first + numberedLines(100));
    QCOMPARE(v.views.RecvHexLineCount(), 101);
    const QString wrapped = firstLine(v.hex);
    QCOMPARE(wrapped.size(), 162);
    const int rows = v.views.hexLineCount();
    QVERIFY2(rows > 101, "a full hex line takes more than one row");

    v.views.trimHexView(); // counter 101: one row goes, the rest of the line stays
    v.views.paintNow();
    const QString rest = firstLine(v.hex);
    QVERIFY(!rest.isEmpty() && rest.size() < wrapped.size());
    QVERIFY(wrapped.endsWith(rest));
    QCOMPARE(v.hex->document()->firstBlock().next().text(), hexOf("L000"));
    QCOMPARE(v.views.hexLineCount(), rows - 1);
    QCOMPARE(v.views.RecvHexLineCount(), rows - 1);
}

void tst_Receive::trimKeepsHexRowsNotLines()
{
    // Lines of 54 bytes: a text line is one row, a hex line is more than one.
    Views v;
    for (int i = 0; i < 150; ++i)
        v.tick(QByteArray(54, char('a' + i % 26)) + '\r');
    QCOMPARE(v.views.textLineCount(), 100);
    QCOMPARE(v.views.RecvLineCount(), 100);
    QCOMPARE(v.views.RecvHexLineCount(), v.views.hexLineCount());
    QVERIFY(v.hex->document()->blockCount() - 1 < 100);
    QVERIFY(v.hex->toPlainText().endsWith(rep("74 ", 54) + "\n\n")); // the last line is whole
}

void tst_Receive::clearKeepsColumn()
{
    Views v;
    v.append(QByteArray(50, 'a'));
    v.views.clearTextView();
    QCOMPARE(v.text->toPlainText(), QString());
    QCOMPARE(v.views.RecvLineCount(), 0);
    QCOMPARE(v.views.RecvColumn(), 50);
    QCOMPARE(v.hex->toPlainText(), rep("61 ", 50)); // the other view is untouched

    v.append(QByteArray(31, 'b') + 'c'); // the text line goes on to its 81st byte
    QCOMPARE(v.text->toPlainText(), rep("b", 31) + "\nc");
    QCOMPARE(v.views.RecvLineCount(), 1);

    v.views.clearHexView();
    QCOMPARE(v.hex->toPlainText(), QString());
    QCOMPARE(v.views.RecvHexLineCount(), 0);
    QCOMPARE(v.views.RecvHexColumn(), 3 * 82 - 162);
    QVERIFY(!v.hex->document()->isUndoRedoEnabled()); // an undo history would keep every byte shown
    v.append(QByteArray(27, 'd')); // the hex line breaks after its 54th byte
    QCOMPARE(v.hex->toPlainText(), rep("64 ", 26) + "\n" + "64 ");
    QCOMPARE(v.text->toPlainText(), rep("b", 31) + "\nc" + rep("d", 27));
}

void tst_Receive::repaintAfterHold()
{
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    v.tick(numberedLines(150));
    QTRY_VERIFY(v.text->updatesEnabled() && v.hex->updatesEnabled());

    int textPaints = 0;
    PaintCounter counter(v.text->viewport(), &textPaints);
    // The user scrolls the hex view back; the text view stays at its end.
    v.hex->verticalScrollBar()->setValue(0);
    for (int i = 0; i < 20; ++i)
        v.tick(numberedLines(10, 150 + 10 * i));

    // Once the hold ends the views are drawn as they are now.
    QTRY_VERIFY(v.text->updatesEnabled() && v.hex->updatesEnabled());
    QTRY_VERIFY(textPaints > 0);
    QScrollBar *textBar = v.text->verticalScrollBar();
    QVERIFY(textBar->maximum() > 0);
    QCOMPARE(textBar->value(), textBar->maximum());
    const QRect end = v.text->cursorRect(QTextCursor(v.text->document()->lastBlock()));
    QVERIFY(v.text->viewport()->rect().contains(end.center()));
    QCOMPARE(v.hex->verticalScrollBar()->value(), 0);
}

// The views' font skips text shaping, which costs more than the rest of a paint: every
// character the views hold must still be drawn exactly as shaped text draws it (no
// kerning or ligature in the font), wrapped rows included.
void tst_Receive::drawsAsShapedText()
{
    QByteArray stream;
    for (int b = 0; b < 256; ++b)
        stream += char(b == 0x0D ? 'x' : b);
    stream += "\r0123456789 fi fl ff -> <= != www iii WWW\r" + QByteArray(200, 'W') + '\r';

    Views plain;
    Views shaped;
    for (QPlainTextEdit *view : {shaped.text, shaped.hex}) {
        QFont font = view->font();
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
        view->setFont(font);
    }
    QVERIFY(plain.text->font().styleStrategy() & QFont::PreferNoShaping);
    for (Views *v : {&plain, &shaped}) {
        v->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v->window));
        v->append(stream);
        v->text->verticalScrollBar()->setValue(0);
        v->hex->verticalScrollBar()->setValue(0);
    }
    QCOMPARE(plain.text->toPlainText(), shaped.text->toPlainText());
    QCOMPARE(plain.views.textLineCount(), shaped.views.textLineCount());
    QCOMPARE(plain.views.hexLineCount(), shaped.views.hexLineCount());
    QCOMPARE(plain.text->grab().toImage(), shaped.text->grab().toImage());
    QCOMPARE(plain.hex->grab().toImage(), shaped.hex->grab().toImage());
}

// A paint moves the scroll bars back and forth (rows go from the top, rows come at the
// end); a bar is drawn again when it ends up elsewhere, and left alone when it ends
// where it was.
void tst_Receive::scrollBarRepaintedOnlyWhenMoved()
{
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QScrollBar *bar = v.text->verticalScrollBar();
    int barPaints = 0;
    int viewPaints = 0;
    PaintCounter barCounter(bar, &barPaints);
    PaintCounter viewCounter(v.text->viewport(), &viewPaints);

    // Rows added: the bar's range grows, so it is drawn again.
    v.tick(numberedLines(50));
    QTRY_VERIFY(viewPaints > 0);
    QTRY_VERIFY(barPaints > 0);
    QVERIFY(bar->updatesEnabled());
    QCOMPARE(bar->value(), bar->maximum());

    // Full: every line in takes one out, the range and the value stay.
    barPaints = 0;
    v.tick(numberedLines(100, 50));
    QTRY_VERIFY(barPaints > 0);
    const int maximum = bar->maximum();
    for (int i = 0; i < 5; ++i) {
        barPaints = viewPaints = 0;
        v.tick(numberedLines(1, 150 + i));
        QTRY_VERIFY(viewPaints > 0);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), maximum);
        QCOMPARE(barPaints, 0);
    }
    QVERIFY(bar->updatesEnabled());

    // Scrolled back by the user: the bar is drawn at once, as any bar.
    barPaints = 0;
    bar->setValue(0);
    QTRY_VERIFY(barPaints > 0);
}

void tst_Receive::doubleClickBetweenReads_data()
{
    QTest::addColumn<bool>("hexView");
    QTest::newRow("text view") << false;
    QTest::newRow("hex view") << true;
}

void tst_Receive::doubleClickBetweenReads()
{
    QFETCH(bool, hexView);
    Views v;
    v.append(numberedLines(150));
    QPlainTextEdit *view = hexView ? v.hex : v.text;

    int clicks = 0;
    DoubleClickFilter filter(view->viewport(), [&] {
        ++clicks;
        hexView ? v.views.clearHexView() : v.views.clearTextView();
    });
    // Queued now; the trim is arithmetic and handles no events, so the click comes after
    // it, from the event loop, between two reads.
    const QPoint at(10, 10);
    QCoreApplication::postEvent(view->viewport(),
                                new QMouseEvent(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    hexView ? v.views.trimHexView() : v.views.trimTextView();
    QCOMPARE(clicks, 0);
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 100);
    QTRY_COMPARE(clicks, 1);
    // Emptied at once, counter 0; the next read shows in the emptied view.
    QCOMPARE(view->toPlainText(), QString());
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 0);
    v.tick("kept\r");
    QCOMPARE(view->toPlainText(), hexView ? hexOf("kept") + u'\n' : u"kept\n"_qs);
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 1);
}

// Random bytes for a drawing check: printable runs with blanks (rows break at word
// boundaries), CRs, long lines, control and high bytes (drawn in fallback fonts).
QByteArray mixedStream(QRandomGenerator &random, int size)
{
    QByteArray out;
    while (out.size() < size) {
        switch (random.bounded(6)) {
        case 0:
            out += '\r';
            break;
        case 1:
            for (int n = random.bounded(1, 12); n > 0; --n)
                out += char(random.bounded(256));
            break;
        case 2:
            out += QByteArray(random.bounded(1, 200), char(random.bounded(0x21, 0x7F)));
            break;
        default:
            for (int n = random.bounded(1, 30); n > 0; --n)
                out += char(random.bounded(4) == 0 ? ' ' : random.bounded(0x21, 0x7F));
        }
    }
    return out.left(size);
}

void tst_Receive::drawsAheadAsTheViewDraws_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("seed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("window's width") << 764 << 1 << true;
    QTest::newRow("window's width, other bytes") << 764 << 2 << true;
    QTest::newRow("window's width, third stream") << 764 << 3 << true;
    QTest::newRow("a little narrower") << 700 << 4 << true;
    QTest::newRow("disabled: drawn in the disabled colours") << 764 << 5 << false;
}

// A view at its end draws the model's rows without its text being brought up to them:
// the pixels must be the very ones its own layout draws once the text is brought up.
// The window has a fixed size, so the views have the widths it gives them. (In a view so
// narrow that most text rows wrap, the view's own scroll range can end a few rows off the
// rows drawn ahead.)
void tst_Receive::drawsAheadAsTheViewDraws()
{
    QFETCH(int, width);
    QFETCH(int, seed);
    QFETCH(bool, enabled);
    Views v;
    for (QPlainTextEdit *view : {v.text, v.hex}) {
        view->resize(width, view->height());
        view->setEnabled(enabled);
    }
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    QRandomGenerator random{quint32(seed)};
    const QByteArray stream = mixedStream(random, 24 * 1024);

    int drawnAhead = 0;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype count = qMin<qsizetype>(random.bounded(1, 1500), stream.size() - at);
        v.views.receive(stream.constData() + at, count);
        at += count;
        // Drawn at the frame's paint, ahead of the text the view holds.
        QTRY_VERIFY(!v.views.paintPending());
        for (QPlainTextEdit *view : {v.text, v.hex}) {
            const ReceivePane &pane = view == v.text ? v.views.model().textPane() : v.views.model().hexPane();
            drawnAhead += ViewPair::textOf(view) != pane.text();
            QImage ahead;
            QImage laidOut;
            drawsAheadAsLaidOut(v.views, view, &ahead, &laidOut);
            QCOMPARE(ViewPair::textOf(view), pane.text());
            if (ahead != laidOut) {
                ahead.save(QDir::temp().filePath("lintaro-ahead.png"));
                laidOut.save(QDir::temp().filePath("lintaro-laid-out.png"));
            }
            QVERIFY2(ahead == laidOut, qPrintable(QStringLiteral("at byte %1").arg(at)));
        }
    }
    QVERIFY(drawnAhead > 20);
}

void tst_Receive::catchesUpWhenTouched_data()
{
    QTest::addColumn<QString>("touch");
    QTest::newRow("press") << "press";
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("scroll bar") << "bar";
    QTest::newRow("key") << "key";
}

// Whatever the user does to a view drawn ahead of its text finds the text up to date:
// a selection, a copy or a scroll works on what is shown.
void tst_Receive::catchesUpWhenTouched()
{
    QFETCH(QString, touch);
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    v.tick(numberedLines(150));
    v.views.receive("0123456789 tail\r", 16);
    QTRY_VERIFY(!v.views.paintPending());
    QVERIFY(ViewPair::textOf(v.hex) != v.views.model().hexPane().text());

    int seen = 0;
    QString textSeen;
    std::function<void()> look = [&] {
        ++seen;
        textSeen = ViewPair::textOf(v.hex);
    };
    QWidget *target = touch == "bar" ? static_cast<QWidget *>(v.hex->verticalScrollBar())
                      : touch == "key" ? static_cast<QWidget *>(v.hex)
                                       : v.hex->viewport();
    // Installed after the views' own filter, it sees the event first; it looks at the text
    // once the event has been handled, from the event loop.
    class After : public QObject {
    public:
        After(QWidget *w, std::function<void()> *f) : m_f(f) { w->installEventFilter(this); }
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel || e->type() == QEvent::KeyPress)
                QTimer::singleShot(0, *m_f);
            return false;
        }
        std::function<void()> *m_f;
    } after(target, &look);

    if (touch == "press" || touch == "bar") {
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(5, target->height() - 5));
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(5, target->height() - 5));
    } else if (touch == "wheel") {
        QWheelEvent wheel(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    } else {
        v.hex->setFocus();
        QTest::keyClick(v.hex, Qt::Key_Down);
    }
    QTRY_VERIFY(seen > 0);
    QCOMPARE(textSeen, v.views.model().hexPane().text());
}

// What the window shows of a view must be what the view draws afresh: a view drawn from
// the model repaints only the part of its viewport that holds text, or held it at the last
// paint, and its text catching up with the model scrolls its viewport. Long lines give way
// to short ones and short ones to long ones.
void tst_Receive::showsWhatItDraws()
{
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    const auto shownAsDrawn = [&v] {
        // Delivers the repaints already asked for and runs no timer: a catch-up falling due
        // here would scroll the viewport's pixels, and its repaint would come after the grabs.
        QCoreApplication::sendPostedEvents();
        for (QPlainTextEdit *view : {v.text, v.hex}) {
            QWidget *viewport = view->viewport();
            const QPoint at = viewport->mapTo(&v.window, QPoint(0, 0));
            const QImage shown = v.window.screen()
                                     ->grabWindow(v.window.winId(), at.x(), at.y(), viewport->width(), viewport->height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            if (shown != viewport->grab().toImage().convertToFormat(QImage::Format_RGB32))
                return false;
        }
        return true;
    };
    QByteArray stream;
    for (int length : {120, 60, 9, 3, 0, 9, 40, 200, 2})
        stream += QByteArray(12, 'x').append(QByteArray(length, 'W')).append('\r').repeated(14);
    int textPaints = 0;
    int hexPaints = 0;
    PaintCounter textCounter(v.text->viewport(), &textPaints);
    PaintCounter hexCounter(v.hex->viewport(), &hexPaints);
    QRandomGenerator random{3};
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype count = qMin<qsizetype>(random.bounded(40, 400), stream.size() - at);
        textPaints = hexPaints = 0;
        v.views.receive(stream.constData() + at, count);
        at += count;
        // Painted at the frame.
        QTRY_VERIFY(textPaints > 0 && hexPaints > 0);
        QVERIFY2(shownAsDrawn(), qPrintable(QStringLiteral("at byte %1").arg(at)));
        if (random.bounded(3) == 0) {
            // The views' text catches up.
            QTRY_COMPARE(ViewPair::textOf(v.hex), v.views.model().hexPane().text());
            QTRY_COMPARE(ViewPair::textOf(v.text), v.views.model().textPane().text());
            QVERIFY2(shownAsDrawn(), qPrintable(QStringLiteral("caught up at byte %1").arg(at)));
        }
    }
}

// A steady stream paints each viewport at most once in a 60th of a second, also while the
// views' text catches up with the model; and what a frame paints is the stream's end.
void tst_Receive::paintsAtMostOncePerFrame()
{
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    int textPaints = 0;
    int hexPaints = 0;
    PaintCounter textCounter(v.text->viewport(), &textPaints);
    PaintCounter hexCounter(v.hex->viewport(), &hexPaints);
    QElapsedTimer streaming;
    streaming.start();
    // Over a second, so that the text catches up several times; a line every millisecond.
    int line = 0;
    while (streaming.elapsed() < 1200) {
        const QByteArray bytes = numberedLines(1, line++ % 1000);
        v.views.receive(bytes.constData(), bytes.size());
        QTest::qWait(1);
    }
    const qint64 elapsedMs = streaming.elapsed();
    const int frames = int(elapsedMs * 60 / 1000) + 2;
    QVERIFY2(textPaints <= frames && hexPaints <= frames,
             qPrintable(QStringLiteral("%1 and %2 paints in %3 ms").arg(textPaints).arg(hexPaints).arg(elapsedMs)));
    QVERIFY(textPaints > 0 && hexPaints > 0);
    QTRY_COMPARE(ViewPair::textOf(v.text), v.views.model().textPane().text());
    QTRY_COMPARE(ViewPair::textOf(v.hex), v.views.model().hexPane().text());
}

namespace {

// The receive views' light blue.
const QColor kFill(166, 202, 240);

// Rows of text drawn by a RowPainter on a background the widget fills itself; the painter
// is told the colour background, which may not be the one filled.
class Rows : public QWidget {
public:
    QStringList rows;
    QColor fill;
    QColor background;
    qreal firstBaseline = 0;
    qreal step = 0;
    RowPainter painter;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), fill);
        p.setPen(QColor(20, 30, 40));
        painter.begin(p, background);
        for (qsizetype i = 0; i < rows.size(); ++i)
            painter.add(p, rows[i], 4, firstBaseline + qreal(i) * step);
        painter.finish(p);
    }
};

} // namespace

void tst_Receive::copiesGlyphsOnlyAsTheyComeOut_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<qreal>("firstBaseline");
    QTest::addColumn<bool>("copies");
    QTest::newRow("the background filled") << kFill << 11.734375 << true;
    QTest::newRow("rows starting above the top") << kFill << -3.5 << true;
    QTest::newRow("baselines between sixty-fourths") << kFill << 11.3 << false;
    QTest::newRow("another background than told") << QColor(Qt::white) << 11.734375 << false;
    QTest::newRow("no background told") << QColor() << 11.734375 << false;
}

// A glyph is copied only where the painter would have drawn the very same pixels; where
// the tiles would come out otherwise, every glyph is drawn by the painter.
void tst_Receive::copiesGlyphsOnlyAsTheyComeOut()
{
    QFETCH(QColor, background);
    QFETCH(qreal, firstBaseline);
    QFETCH(bool, copies);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferNoShaping);
    const QString characters = everyViewCharacter();
    QRandomGenerator random{7};
    const auto rowsOf = [&] {
        QStringList rows;
        for (int i = 0; i < 30; ++i) {
            QString row;
            const int length = int(random.bounded(0, 90));
            for (int c = 0; c < length; ++c) {
                // Mostly what a line of text holds, now and then any character a view shows.
                row += random.bounded(4) == 0 ? characters[qsizetype(random.bounded(characters.size()))]
                                              : QChar(char16_t(random.bounded(0x20, 0x7F)));
            }
            rows << row;
        }
        return rows;
    };

    Rows tiled;
    Rows plain;
    for (Rows *rows : {&tiled, &plain}) {
        QVERIFY(rows->painter.setFont(font));
        rows->fill = kFill;
        rows->firstBaseline = firstBaseline;
        rows->step = rows->painter.metrics(QStringLiteral("x")).step;
        rows->resize(760, 420);
    }
    tiled.background = background;
    for (int round = 0; round < 6; ++round) {
        tiled.rows = plain.rows = rowsOf();
        const QImage drawn = tiled.grab().toImage();
        QCOMPARE(drawn, plain.grab().toImage());
    }
    QCOMPARE(tiled.painter.copiesGlyphs(), copies);
}

QTEST_MAIN(tst_Receive)
#include "tst_receive.moc"
