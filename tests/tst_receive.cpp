#include "ControlNames.h"
#include "ReceiveViews.h"
#include "ReferenceViews.h"
#include "receive_fixtures.h"
#include "view_pair.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QtTest>

#include <functional>

class tst_Receive : public QObject {
    Q_OBJECT

private slots:
    void displayChars_data();
    void displayChars();
    void everyByteOneCharacter();
    void everyByteInItsCell_data();
    void everyByteInItsCell();
    void render_data();
    void render();
    void countsExactBeforeShow();
    void trim_data();
    void trim();
    void reopenLeavesOldLines();
    void wrappedRows();
    void trimKeepsHexRowsNotLines();
    void clearKeepsColumn();
    void doubleClickBetweenReads_data();
    void doubleClickBetweenReads();
    void paintsAtMostOncePerFrame();
};

namespace {


// The two views as the main window makes them, at their real sizes, with their painter.
class Views : public ViewPair {
public:
    // One read that brought bytes, taken as the window takes it: in blocks of at most
    // kBlockSize bytes, each rendered and trimmed.
    void receive(const QByteArray &bytes)
    {
        views.receive(bytes.constData(), bytes.size());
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

// "%02X " for every byte.
QString hexOf(const QByteArray &line)
{
    return QString::fromLatin1(line.toHex(' ').toUpper()) + u' ';
}

QString firstLine(const ReceiveView *view)
{
    return view->toPlainText().section(u'\n', 0, 0);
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
    v.receive(all);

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
    // Exactly as held: a no-break space stays one.
    QString shown = v.text->toPlainText();
    shown.remove(u'\n');
    QCOMPARE(shown, expected);
    QCOMPARE(v.views.RecvLineCount(), 3); // forced breaks after bytes 81, 162 and 243
    QCOMPARE(v.views.RecvColumn(), 255 - 3 * 81);

    QString hex = v.hex->toPlainText();
    hex.remove(u'\n');
    QCOMPARE(hex.size(), 3 * 255);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(hex.mid(3 * i, 3), QString::asprintf("%02X ", quint8(all[i])));
}

void tst_Receive::everyByteInItsCell_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 1.5") << 1.5;
    QTest::newRow("scale 2") << 2.0;
}

// Every byte drawn in the text view, each on a row of its own between two '|' with a row
// of blanks above and below, stays inside its cell: the pixels it changes, against the
// same rows with a blank in its place, lie within a pixel of the cell. A control byte's
// symbol is as dark as text and at least half as tall as the row.
void tst_Receive::everyByteInItsCell()
{
    QFETCH(qreal, scale);
    QList<int> shown;
    for (int b = 0; b <= 0xFF; ++b) {
        if (b != 0x0D) // ends the line, shows nothing
            shown.append(b);
    }
    // The text view at its width, tall enough for a chunk of bytes and a row of letters
    // to hold the control symbols to, rendered at the scale.
    constexpr int kChunk = 32;
    const QByteArray letters = "|H|E|L|F|\r| |\r";
    // Each chunk replaces what the view showed before.
    const auto render = [&](Views &v, const QByteArray &rows) {
        v.views.clearTextView();
        v.receive(letters + rows);
        QImage image(v.text->viewport()->size() * scale, QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        v.text->viewport()->render(&image);
        return image.convertToFormat(QImage::Format_Grayscale8);
    };
    Views withBytes;
    Views withBlanks;
    for (Views *v : {&withBytes, &withBlanks}) {
        const int height = (2 * kChunk + 4) * v->text->rowHeight() + 16;
        v->window.resize(ViewPair::kDesignWidth + 8, height + 40);
        v->text->resize(ViewPair::kDesignWidth, height);
        v->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v->window));
    }
    const auto deviceCell = [&](ReceiveView *view, qint64 position) {
        const QRect cell = view->cellRect(position);
        const qreal left = cell.left() + (view->cellWidth() - std::floor(view->cellWidth()));
        return QRect(QPoint(int(std::floor(left * scale)), int(std::floor(cell.top() * scale))),
                     QPoint(int(std::ceil((left + view->cellWidth()) * scale)) - 1,
                            int(std::ceil((cell.top() + cell.height()) * scale)) - 1));
    };
    const auto darkest = [](const QImage &image, const QRect &area) {
        int least = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = area.left(); x <= area.right(); ++x)
                least = qMin(least, int(line[x]));
        }
        return least;
    };

    for (qsizetype first = 0; first < shown.size(); first += kChunk) {
        const QList<int> chunk = shown.mid(first, kChunk);
        QByteArray bytes;
        QByteArray blanks;
        for (const int b : chunk) {
            bytes += '|' + QByteArray(1, char(b)) + "|\r| |\r";
            blanks += "| |\r| |\r";
        }
        const QImage drawn = render(withBytes, bytes);
        const QImage blank = render(withBlanks, blanks);
        QCOMPARE(drawn.size(), blank.size());
        ReceivePane *pane = withBytes.text->pane();
        const int textDarkest = darkest(drawn, deviceCell(withBytes.text, pane->startPosition() + 1));

        for (int i = 0; i < chunk.size(); ++i) {
            const std::vector<ReceivePane::Row> row = pane->rows(2 + 2 * i, 1);
            QVERIFY(!row.empty());
            const QRect cell = deviceCell(withBytes.text, row.front().position + 1);
            // The byte's row and half of each blank row above and below it.
            QRect changed;
            const int reach = cell.height() / 2;
            for (int y = qMax(0, cell.top() - reach); y < qMin(drawn.height(), cell.bottom() + reach); ++y) {
                const uchar *ours = drawn.constScanLine(y);
                const uchar *theirs = blank.constScanLine(y);
                for (int x = 0; x < drawn.width(); ++x) {
                    if (ours[x] != theirs[x])
                        changed |= QRect(x, y, 1, 1);
                }
            }
            const QString byte = QString::asprintf("byte %02X", chunk[i]);
            QVERIFY2(changed.isEmpty() || cell.adjusted(-1, -1, 1, 1).contains(changed),
                     qPrintable(byte + QStringLiteral(": ink over (%1,%2)-(%3,%4), its cell (%5,%6)-(%7,%8)")
                                           .arg(changed.left()).arg(changed.top()).arg(changed.right())
                                           .arg(changed.bottom()).arg(cell.left()).arg(cell.top())
                                           .arg(cell.right()).arg(cell.bottom())));
            if (controlPictureByte(byteToDisplayChar(quint8(chunk[i])).unicode()) >= 0) {
                const int ours = darkest(drawn, cell);
                QVERIFY2(ours <= textDarkest + 32, qPrintable(byte + QStringLiteral(": darkest %1, text %2").arg(ours).arg(textDarkest)));
                QVERIFY2(changed.height() * 2 >= cell.height(), qPrintable(byte + QStringLiteral(": too small")));
            }
        }
    }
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
        v.receive(block);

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

    // The reference renders the stream into real text views; their layouts count the rows.
    ReferencePair referenceWidgets;
    ReferenceViews reference(referenceWidgets.text, referenceWidgets.hex);
    for (qsizetype at = 0; at < stream.size(); at += kBlockSize)
        reference.AppendReceived(stream.constData() + at, int(qMin<qsizetype>(kBlockSize, stream.size() - at)));
    const int textRows = reference.textLineCount();
    const int hexRows = reference.hexLineCount();

    // Shown before any text arrives, never shown, shown after it arrived.
    Views early;
    early.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&early.window));
    early.receive(stream);
    QCOMPARE(early.views.textLineCount(), textRows);
    QCOMPARE(early.views.hexLineCount(), hexRows);
    QVERIFY2(hexRows > early.hex->toPlainText().count(u'\n') + 1, "full hex lines take more than one row");

    Views never;
    never.receive(stream);
    QCOMPARE(never.views.textLineCount(), textRows);
    QCOMPARE(never.views.hexLineCount(), hexRows);

    Views late;
    late.receive(stream);
    late.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&late.window));
    QCOMPARE(late.views.textLineCount(), textRows);
    QCOMPARE(late.views.hexLineCount(), hexRows);

    // The trims cut the same rows from each, wrapped hex lines among them.
    for (Views *v : {&early, &never, &late}) {
        v->receive(QByteArray(50, '\r'));
        QCOMPARE(v->views.RecvLineCount(), v->views.textLineCount());
        QCOMPARE(v->views.RecvHexLineCount(), v->views.hexLineCount());
        QCOMPARE(v->text->toPlainText(), early.text->toPlainText());
        QCOMPARE(v->hex->toPlainText(), early.hex->toPlainText());
    }

    // A narrower view wraps more, as soon as it is resized, shown or not.
    const int wide = late.views.hexLineCount();
    never.hex->resize(400, 183);
    QVERIFY(never.views.hexLineCount() > wide);
    late.hex->resize(400, 183);
    QCOMPARE(late.views.hexLineCount(), never.views.hexLineCount());
}

void tst_Receive::trim_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deleted");

    QTest::newRow("100: untouched") << 100 << 0;
    QTest::newRow("101: one line")  << 101 << 1;
    // The first block's trim leaves its open line ("L204"), counted as a row.
    QTest::newRow("250 over two blocks") << 250 << 151;
}

void tst_Receive::trim()
{
    QFETCH(int, lines);
    QFETCH(int, deleted);

    // Lines of 5 bytes: 250 of them come in two blocks, each trimmed.
    Views v;
    v.receive(numberedLines(lines));

    QCOMPARE(firstLine(v.text), QString::asprintf("L%03d", deleted));
    QCOMPARE(v.views.textLineCount(), lines - deleted);
    QCOMPARE(v.views.RecvLineCount(), lines - deleted);
    QCOMPARE(firstLine(v.hex), hexOf(QString::asprintf("L%03d", deleted).toLatin1()));
    QCOMPARE(v.views.RecvHexLineCount(), lines - deleted);
}

void tst_Receive::reopenLeavesOldLines()
{
    Views v;
    v.receive(numberedLines(100));
    v.views.resetCounters(); // an open sets the counters to 0 and keeps the views

    v.receive(numberedLines(101, 100));
    QCOMPARE(v.views.RecvLineCount(), 200); // one line deleted, then the view's count
    QCOMPARE(firstLine(v.text), u"L001"_qs);

    v.receive("L201\r");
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
    v.receive(first + numberedLines(99));
    QCOMPARE(v.views.RecvHexLineCount(), 100);
    const QString wrapped = firstLine(v.hex);
    QCOMPARE(wrapped.size(), 162);
    const int rows = v.views.hexLineCount();
    QVERIFY2(rows > 100, "a full hex line takes more than one row");

    v.receive(numberedLines(1, 99)); // counter 101: one row goes, the rest of the line stays
    const QString rest = firstLine(v.hex);
    QVERIFY(!rest.isEmpty() && rest.size() < wrapped.size());
    QVERIFY(wrapped.endsWith(rest));
    QCOMPARE(v.hex->toPlainText().section(u'\n', 1, 1), hexOf("L000"));
    QCOMPARE(v.views.hexLineCount(), rows);
    QCOMPARE(v.views.RecvHexLineCount(), rows);
}

void tst_Receive::trimKeepsHexRowsNotLines()
{
    // Lines of 54 bytes: a text line is one row, a hex line is more than one.
    Views v;
    for (int i = 0; i < 150; ++i)
        v.receive(QByteArray(54, char('a' + i % 26)) + '\r');
    QCOMPARE(v.views.textLineCount(), 100);
    QCOMPARE(v.views.RecvLineCount(), 100);
    QCOMPARE(v.views.RecvHexLineCount(), v.views.hexLineCount());
    QVERIFY(v.hex->toPlainText().count(u'\n') < 100);
    QVERIFY(v.hex->toPlainText().endsWith(rep("74 ", 54) + "\n\n")); // the last line is whole
}

void tst_Receive::clearKeepsColumn()
{
    Views v;
    v.receive(QByteArray(50, 'a'));
    v.views.clearTextView();
    QCOMPARE(v.text->toPlainText(), QString());
    QCOMPARE(v.views.RecvLineCount(), 0);
    QCOMPARE(v.views.RecvColumn(), 50);
    QCOMPARE(v.hex->toPlainText(), rep("61 ", 50)); // the other view is untouched

    v.receive(QByteArray(31, 'b') + 'c'); // the text line goes on to its 81st byte
    QCOMPARE(v.text->toPlainText(), rep("b", 31) + "\nc");
    QCOMPARE(v.views.RecvLineCount(), 1);

    v.views.clearHexView();
    QCOMPARE(v.hex->toPlainText(), QString());
    QCOMPARE(v.views.RecvHexLineCount(), 0);
    QCOMPARE(v.views.RecvHexColumn(), 3 * 82 - 162);
    v.receive(QByteArray(27, 'd')); // the hex line breaks after its 54th byte
    QCOMPARE(v.hex->toPlainText(), rep("64 ", 26) + "\n" + "64 ");
    QCOMPARE(v.text->toPlainText(), rep("b", 31) + "\nc" + rep("d", 27));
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
    ReceiveView *view = hexView ? v.hex : v.text;

    int clicks = 0;
    DoubleClickFilter filter(view->viewport(), [&] {
        ++clicks;
        hexView ? v.views.clearHexView() : v.views.clearTextView();
    });
    // Queued now; the read's trim is arithmetic and handles no events, so the click comes
    // after it, from the event loop, between two reads.
    const QPoint at(10, 10);
    QCoreApplication::postEvent(view->viewport(),
                                new QMouseEvent(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    const QByteArray lines = numberedLines(150);
    v.views.receive(lines.constData(), lines.size());
    QCOMPARE(clicks, 0);
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 100);
    QTRY_COMPARE(clicks, 1);
    // Emptied at once, counter 0; the next read shows in the emptied view.
    QCOMPARE(view->toPlainText(), QString());
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 0);
    v.receive("kept\r");
    QCOMPARE(view->toPlainText(), hexView ? hexOf("kept") + u'\n' : u"kept\n"_qs);
    QCOMPARE(hexView ? v.views.RecvHexLineCount() : v.views.RecvLineCount(), 1);
}

// A steady stream paints each viewport at most once in a 30th of a second, and what the
// last frame paints is the stream's end.
void tst_Receive::paintsAtMostOncePerFrame()
{
    Views v;
    v.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.window));
    PaintCounter textPaints(v.text->viewport());
    PaintCounter hexPaints(v.hex->viewport());
    QElapsedTimer streaming;
    streaming.start();
    // Over a second, a line every millisecond.
    int line = 0;
    while (streaming.elapsed() < 1200) {
        const QByteArray bytes = numberedLines(1, line++ % 1000);
        v.views.receive(bytes.constData(), bytes.size());
        QTest::qWait(1);
    }
    const qint64 elapsedMs = streaming.elapsed();
    const int frames = int(elapsedMs * 30 / 1000) + 2;
    QVERIFY2(textPaints.count <= frames && hexPaints.count <= frames,
             qPrintable(QStringLiteral("%1 and %2 paints in %3 ms")
                            .arg(textPaints.count)
                            .arg(hexPaints.count)
                            .arg(elapsedMs)));
    QVERIFY(textPaints.count > 0 && hexPaints.count > 0);
    QTRY_VERIFY(!v.views.paintPending());
    // The last line on the row above the empty last one, drawn.
    ReceivePane &pane = *v.text->pane();
    const ReceivePane::Row last = pane.rows(pane.shownRowCount() - 2, 1).front();
    const QString expected = QString::asprintf("L%03d", (line - 1) % 1000);
    QCOMPARE(last.text.toString(), expected);
    QCOMPARE(rowPixels(v.text, last.position), rowDrawing(v.text, last.position, expected));
}

QTEST_MAIN(tst_Receive)
#include "tst_receive.moc"
