// The receive model and its views against the reference renderer (per-block rendering on
// real text views): random streams split at random block boundaries, at the window's view
// width, a narrow one and a wide one, and the cases that matter. After every block both
// views' texts, their rows and all four counters must be identical, and every row must
// show the received bytes its pane says it shows. Then the positions of each pane against
// the bytes they show, worked out from the line rules alone.
#include "ReceiveDiff.h"
#include "files.h"
#include "receive_fixtures.h"

#include <QScrollBar>
#include <QtTest>

class tst_ReceiveModel : public QObject {
    Q_OBJECT

private slots:
    void randomStreams_data();
    void randomStreams();
    void bulkReads();
    void blockEndsOnCr();
    void forcedBreakAtBlockEdge_data();
    void forcedBreakAtBlockEdge();
    void trimCutsWrappedHexLine();
    void doubleClickBetweenBlocks();
    void closeAndReopen();
    void shownWindows();
    void narrowViews();
    void widgetFollowsAtFrameRate();
    void scrolledAwayStays();
    void heldRowsBesideTheReference();
    void positionsAndBytes_data();
    void positionsAndBytes();
    void selectionsDuringStreams();
    void recentBytesAndPlaces();
};

namespace {

// View widths in pixels besides the window's: 35 and 150 characters a row.
constexpr int kNarrow = 300;
constexpr int kWide = 1200;

// Feeds stream in random blocks of 1 to 1024 bytes; false (with the reason) at the first
// block after which the two sides differ.
bool feedInRandomBlocks(ReceiveDiff &diff, const QByteArray &stream, QRandomGenerator &random, QString *why)
{
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype count = qMin<qsizetype>(random.bounded(1, int(kBlockSize) + 1), stream.size() - at);
        diff.block(QByteArrayView(stream).sliced(at, count));
        at += count;
        *why = diff.mismatch();
        if (!why->isEmpty()) {
            *why = QStringLiteral("after byte %1: ").arg(at) + *why;
            return false;
        }
    }
    return true;
}

QByteArray repeated(const char *piece, int times)
{
    return QByteArray(piece).repeated(times);
}

} // namespace

void tst_ReceiveModel::randomStreams_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("width");
    const struct {
        const char *name;
        int width;
    } widths[] = {{"window", ViewPair::kDesignWidth}, {"narrow", kNarrow}, {"wide", kWide}};
    for (const auto &width : widths) {
        for (quint32 seed = 1; seed <= 3; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("%1, seed %2").arg(QLatin1String(width.name)).arg(seed)))
                << seed << width.width;
    }
}

void tst_ReceiveModel::randomStreams()
{
    QFETCH(quint32, seed);
    QFETCH(int, width);
    QRandomGenerator random(seed);
    ReceiveDiff diff(width);
    QString why;
    QVERIFY2(feedInRandomBlocks(diff, randomReceived(random, 48 * 1024), random, &why), qPrintable(why));
}

void tst_ReceiveModel::bulkReads()
{
    // Reads of up to 64 KiB, consumed as blocks of 1024: the same as one poll per block.
    QRandomGenerator random(77);
    ReceiveDiff diff;
    const QByteArray stream = randomReceived(random, 256 * 1024);
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype count = qMin<qsizetype>(random.bounded(1, 64 * 1024 + 1), stream.size() - at);
        diff.bulk(QByteArrayView(stream).sliced(at, count));
        at += count;
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void tst_ReceiveModel::blockEndsOnCr()
{
    ReceiveDiff diff;
    for (int i = 0; i < 130; ++i) {
        diff.block(QByteArray::number(i) + "\r");
        diff.block("\r");
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    QCOMPARE(diff.model().RecvColumn(), 0);
}

void tst_ReceiveModel::forcedBreakAtBlockEdge_data()
{
    QTest::addColumn<int>("first");
    QTest::newRow("text break is the block's last byte") << 81;
    QTest::newRow("hex break is the block's last byte") << 54;
    QTest::newRow("one before") << 80;
    QTest::newRow("one after") << 82;
}

void tst_ReceiveModel::forcedBreakAtBlockEdge()
{
    QFETCH(int, first);
    ReceiveDiff diff;
    for (int i = 0; i < 300; ++i) {
        diff.block(QByteArray(first, char('a' + i % 26)));
        diff.block(i % 3 ? QByteArray("\r") : QByteArray(7, 'z'));
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void tst_ReceiveModel::trimCutsWrappedHexLine()
{
    // A full hex line (54 bytes, forced break) wraps; 100 short lines then push the
    // counter over the limit, and the trim cuts the wrapped line one row at a time.
    QByteArray first;
    for (int i = 0; i < 54; ++i)
        first.append(char(0x20 + i));
    ReceiveDiff diff;
    diff.block(first);
    QVERIFY(diff.model().hexLineCount() > 1);
    for (int i = 0; i < 103; ++i) {
        diff.block(QByteArray::number(i) + '\r');
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // Longest lines only, so every hex row cut belongs to a wrapped line.
    for (int i = 0; i < 200; ++i) {
        diff.block(QByteArray(54, char('A' + i % 26)));
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void tst_ReceiveModel::doubleClickBetweenBlocks()
{
    QRandomGenerator random(5);
    ReceiveDiff diff;
    for (int i = 0; i < 60; ++i) {
        diff.block(randomReceived(random, random.bounded(1, 1025)));
        if (i % 7 == 3)
            diff.clearText();
        if (i % 5 == 1)
            diff.clearHex();
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    diff.clearText();
    diff.clearHex();
    QCOMPARE(diff.model().RecvLineCount(), 0);
    QCOMPARE(diff.model().RecvHexLineCount(), 0);
    QCOMPARE(diff.modelWidgets().text->toPlainText(), QString());
}

void tst_ReceiveModel::closeAndReopen()
{
    ReceiveDiff diff;
    diff.block(repeated("L\r", 100));
    diff.block("half a line");
    diff.reopen();
    QCOMPARE(diff.model().RecvLineCount(), 0);
    QCOMPARE(diff.model().RecvColumn(), 0);
    QRandomGenerator random(11);
    for (int i = 0; i < 40; ++i) {
        diff.block(randomReceived(random, random.bounded(1, 1025)));
        if (i % 9 == 4)
            diff.reopen();
        const QString why = diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
}

void tst_ReceiveModel::shownWindows()
{
    // Shown views lay out the rows they show; the counts must not change.
    ReceiveDiff diff(ViewPair::kDesignWidth, true);
    QVERIFY(QTest::qWaitForWindowExposed(&diff.modelWidgets().window));
    QVERIFY(QTest::qWaitForWindowExposed(&diff.referenceWidgets().window));
    QRandomGenerator random(21);
    QString why;
    QVERIFY2(feedInRandomBlocks(diff, randomReceived(random, 16 * 1024), random, &why), qPrintable(why));
}

void tst_ReceiveModel::narrowViews()
{
    // A resize in the middle of a stream: the model follows it.
    ReceiveDiff diff(kNarrow);
    QRandomGenerator random(31);
    QString why;
    QVERIFY2(feedInRandomBlocks(diff, randomReceived(random, 16 * 1024), random, &why), qPrintable(why));
    diff.referenceWidgets().setViewWidth(ViewPair::kDesignWidth);
    diff.modelWidgets().setViewWidth(ViewPair::kDesignWidth);
    QVERIFY2(feedInRandomBlocks(diff, randomReceived(random, 16 * 1024), random, &why), qPrintable(why));
}

void tst_ReceiveModel::widgetFollowsAtFrameRate()
{
    ViewPair pair;
    ReceiveViews views(pair.text, pair.hex);
    // After a quiet spell the widgets take the rows at once.
    const quint64 before = views.frames();
    views.receive("A", 1);
    QCOMPARE(views.frames(), before + 1);
    QVERIFY(!views.paintPending());

    // Within a frame of that, more bytes wait for the frame to end.
    views.receive("B\r", 2);
    QVERIFY(views.paintPending());
    QCOMPARE(views.frames(), before + 1);
    QTRY_COMPARE(views.frames(), before + 2);
    QCOMPARE(pair.text->toPlainText(), u"AB\n"_qs);
}

void tst_ReceiveModel::scrolledAwayStays()
{
    // A view at its end follows; one scrolled back keeps the same text on top while rows
    // arrive and the top is trimmed.
    ViewPair pair;
    ReceiveViews views(pair.text, pair.hex);
    pair.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pair.window));
    const auto lines = [&views](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const QByteArray line = QByteArray("line ") + QByteArray::number(i) + '\r';
            views.receive(line.constData(), line.size());
        }
        views.paintNow();
    };
    lines(0, 100);
    QScrollBar *textBar = pair.text->verticalScrollBar();
    QScrollBar *hexBar = pair.hex->verticalScrollBar();
    QVERIFY(textBar->maximum() > 10);
    QCOMPARE(textBar->value(), textBar->maximum());
    hexBar->setValue(50); // the user scrolls the hex view back
    const auto topHex = [&] { return pair.hex->pane()->rows(hexBar->value(), 1).front().text.toString(); };
    const QString top = topHex();
    QCOMPARE(top, QString::fromLatin1(QByteArray("line 50").toHex(' ').toUpper() + ' '));

    lines(100, 30);
    QCOMPARE(textBar->value(), textBar->maximum());
    QCOMPARE(hexBar->value(), 20);
    QCOMPARE(topHex(), top);
    const qint64 topPosition = pair.hex->pane()->rows(hexBar->value(), 1).front().position;
    QCOMPARE(rowPixels(pair.hex, topPosition), rowDrawing(pair.hex, topPosition, top));

    // Rows past the trim: the rows in sight are held, first of all the rows shown.
    lines(130, 300);
    QCOMPARE(hexBar->value(), 0);
    QCOMPARE(topHex(), top);
    QCOMPARE(rowPixels(pair.hex, topPosition), rowDrawing(pair.hex, topPosition, top));
    QVERIFY(hexBar->value() < hexBar->maximum());
}

void tst_ReceiveModel::heldRowsBesideTheReference()
{
    // A held view shows the reference's rows and, before them, the rows it holds; its
    // counters and its text by the line rules are the reference's. The hex view is held
    // scrolled back, the text view by a selection; back at the end, each is the
    // reference's again.
    QRandomGenerator random(41);
    ReceiveDiff diff;
    diff.bulk(randomReceived(random, 16 * 1024));
    ReceiveView *text = diff.modelWidgets().text;
    ReceiveView *hex = diff.modelWidgets().hex;
    QScrollBar *hexBar = hex->verticalScrollBar();
    hexBar->setValue(hexBar->maximum() / 2);
    const QStringList hexInSight = ReceiveDiff::rowsOf(*hex->pane()).mid(hexBar->value(), hexBar->pageStep());
    const ReceivePane::Row selectedRow = text->pane()->rows(text->verticalScrollBar()->value() + 1, 1).front();
    text->setSelection(selectedRow.position, selectedRow.position + selectedRow.text.size() + 2);
    const QString selected = text->selectedText();
    QVERIFY(!hex->followsEnd() && !text->followsEnd());

    QString why;
    QVERIFY2(feedInRandomBlocks(diff, randomReceived(random, 32 * 1024), random, &why), qPrintable(why));
    QVERIFY(hex->pane()->heldRowCount() >= hexInSight.size());
    QCOMPARE(ReceiveDiff::rowsOf(*hex->pane()).mid(hexBar->value(), hexBar->pageStep()), hexInSight);
    QCOMPARE(text->selectedText(), selected);
    QVERIFY(text->pane()->heldRowCount() > 0);

    text->goToEnd();
    hex->goToEnd();
    QCOMPARE(text->pane()->heldRowCount(), 0);
    QCOMPARE(hex->pane()->heldRowCount(), 0);
    why = diff.mismatch();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

namespace {

// The received byte each position of a pane stands for, from the line rules alone: every
// byte but a CR puts perByte characters on its line, a CR ends the line, and a line that
// reaches limit bytes is ended by a break that is no byte (-1). Wrapping adds no
// positions, and neither trim nor clear moves them.
std::vector<qint64> bytesOfPositions(const QByteArray &stream, int perByte, int limit)
{
    std::vector<qint64> bytes;
    int onLine = 0;
    for (qint64 b = 0; b < stream.size(); ++b) {
        if (stream[b] == '\r') {
            bytes.push_back(b);
            onLine = 0;
            continue;
        }
        bytes.insert(bytes.end(), size_t(perByte), b);
        if (++onLine == limit) {
            bytes.push_back(-1);
            onLine = 0;
        }
    }
    return bytes;
}

// The positions a pane shows, held rows included, line breaks as one each.
std::vector<qint64> shownPositions(ReceivePane &pane)
{
    std::vector<qint64> shown;
    for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount())) {
        for (qint64 p = row.position; p < row.position + row.text.size() + (row.endsLine ? 1 : 0); ++p)
            shown.push_back(p);
    }
    return shown;
}

} // namespace

void tst_ReceiveModel::positionsAndBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("columns"); // of both panes; wrapping adds no positions
    const QByteArray line = QByteArray("0123456789").repeated(10); // past both column limits
    const QByteArray words = QByteArray("ab cde fghij ").repeated(12);
    QTest::newRow("one line") << QByteArray("ABC") << "" << QByteArray() << ReceivePane::kUnwrapped;
    QTest::newRow("CR, CR LF, empty lines") << QByteArray("A\rB\r\nC\r\r\rD") << "" << QByteArray()
                                            << ReceivePane::kUnwrapped;
    QTest::newRow("forced breaks, then a CR") << line + "\r" + line << "" << QByteArray() << ReceivePane::kUnwrapped;
    QTest::newRow("CR right after a forced break") << QByteArray(81, 'x') + "\r" + QByteArray(54, 'y') + "\r"
                                                   << "" << QByteArray() << ReceivePane::kUnwrapped;
    QTest::newRow("wrapped at words") << words + "\r" + words << "" << QByteArray() << 20;
    QTest::newRow("hex rows broken inside a pair") << line + "\r" << "" << QByteArray() << 2;
    QTest::newRow("trimmed") << numberedLines(150) + line << "" << QByteArray() << ReceivePane::kUnwrapped;
    QTest::newRow("wrapped rows trimmed one by one") << line.repeated(40) << "" << QByteArray() << 7;
    QTest::newRow("held rows, then trimmed") << numberedLines(90) + line << "hold" << numberedLines(200, 90)
                                             << ReceivePane::kUnwrapped;
    QTest::newRow("held wrapped rows") << (line + "\r").repeated(30) << "hold" << line.repeated(60) << 30;
    QTest::newRow("after a clear") << line + "\rAB" << "clear" << QByteArray("CD\rEF") << ReceivePane::kUnwrapped;
    QTest::newRow("cleared twice") << QByteArray("AB\r") << "clear" << QByteArray() << ReceivePane::kUnwrapped;
}

void tst_ReceiveModel::positionsAndBytes()
{
    // Every shown position against the line rules: the byte it stands for, the shown
    // positions of every byte, and the bytes of runs of positions; what is not shown
    // stands for no byte and has no position.
    QFETCH(QByteArray, before);
    QFETCH(QString, step);
    QFETCH(QByteArray, after);
    QFETCH(int, columns);
    ReceiveModel model;
    ReceivePane *panes[] = {&model.textPane(), &model.hexPane()};
    for (ReceivePane *pane : panes)
        pane->setColumns(columns);
    model.receive(before.constData(), before.size());
    if (step == u"clear") {
        model.clearText();
        model.clearHex();
    } else if (step == u"hold") {
        // The first ten rows and the end of the first line of the rest.
        for (ReceivePane *pane : panes) {
            const qint64 first = pane->firstShownPosition();
            const std::vector<ReceivePane::Row> rows = pane->rows(0, 10);
            pane->hold({{first, rows.back().position + 1}, {first + 500, first + 520}});
        }
    }
    model.receive(after.constData(), after.size());
    if (step == u"clear" && after.isEmpty()) {
        model.clearText();
        model.clearHex();
    }
    const QByteArray stream = before + after;
    QCOMPARE(model.receivedBytes(), stream.size());

    const struct {
        const char *name;
        int perByte;
        int limit;
    } rules[] = {{"text", 1, 81}, {"hex", 3, 54}};
    for (size_t i = 0; i < std::size(panes); ++i) {
        ReceivePane &pane = *panes[i];
        const std::vector<qint64> bytes = bytesOfPositions(stream, rules[i].perByte, rules[i].limit);
        const std::vector<qint64> shown = shownPositions(pane);
        const QString name = QLatin1String(rules[i].name);
        if (step == u"hold")
            QVERIFY2(pane.heldRowCount() > 0, qPrintable(name));
        QCOMPARE(qint64(bytes.size()), pane.endPosition());

        // Each shown position's byte; the positions a byte has, where shown.
        std::vector<ReceivePane::Span> expected(size_t(stream.size()), ReceivePane::Span{-1, -1});
        for (const qint64 p : shown) {
            const qint64 b = bytes[size_t(p)];
            QVERIFY2(pane.byteAt(p) == (b < 0 ? std::nullopt : std::optional<qint64>(b)),
                     qPrintable(name + QStringLiteral(" position %1").arg(p)));
            if (b >= 0) {
                ReceivePane::Span &span = expected[size_t(b)];
                span = {span.first < 0 ? p : span.first, p + 1};
            }
        }
        for (qint64 b = 0; b < stream.size(); ++b) {
            const ReceivePane::Span want = expected[size_t(b)].first < 0 ? ReceivePane::Span{} : expected[size_t(b)];
            const ReceivePane::Span got = pane.positionsOfBytes(b, b + 1);
            QVERIFY2(got.first == want.first && got.last == want.last,
                     qPrintable(name + QStringLiteral(" byte %1: positions %2 to %3, want %4 to %5")
                                           .arg(b).arg(got.first).arg(got.last).arg(want.first).arg(want.last)));
        }

        // Runs: all of it, and runs that start and end inside a pair, at a break, in a
        // trimmed gap or before the first shown position.
        const qint64 end = pane.endPosition();
        const ReceivePane::Span runs[] = {{0, end}, {pane.firstShownPosition(), end}, {end - 7, end},
                                          {0, pane.firstShownPosition() + 4}, {end / 3 + 1, end / 2 + 2}};
        for (const ReceivePane::Span &run : runs) {
            std::optional<ReceivePane::Span> want;
            for (const qint64 p : shown) {
                const qint64 b = bytes[size_t(p)];
                if (p < run.first || p >= run.last || b < 0)
                    continue;
                want = ReceivePane::Span{want ? want->first : b, b + 1};
            }
            const ReceivePane::Span got = pane.bytesBetween(run.first, run.last);
            QVERIFY2(got.first == want.value_or(ReceivePane::Span{}).first
                         && got.last == want.value_or(ReceivePane::Span{}).last,
                     qPrintable(name + QStringLiteral(" positions %1 to %2: bytes %3 to %4")
                                           .arg(run.first).arg(run.last).arg(got.first).arg(got.last)));
            // And back: the shown positions of those bytes.
            if (want) {
                const ReceivePane::Span back = pane.positionsOfBytes(want->first, want->last);
                QCOMPARE(back.first, expected[size_t(want->first)].first);
                QCOMPARE(back.last, expected[size_t(want->last - 1)].last);
            }
        }
    }
}

void tst_ReceiveModel::selectionsDuringStreams()
{
    // Random selections in either view between random blocks and double-clicks, at a
    // narrow width: each is lit in the other view over the same bytes, whatever each view
    // has trimmed, cleared or holds; the views stay the reference's.
    QRandomGenerator random(53);
    ReceiveDiff diff(kNarrow);
    for (int i = 0; i < 80; ++i) {
        diff.block(randomReceived(random, random.bounded(1, 1025)));
        if (i % 11 == 5)
            diff.clearText();
        if (i % 13 == 7)
            diff.clearHex();
        const bool hex = random.bounded(2);
        ReceivePane &pane = *(hex ? diff.modelWidgets().hex : diff.modelWidgets().text)->pane();
        const qint64 start = pane.firstShownPosition();
        const qint64 length = pane.endPosition() - start + 1;
        const QString why = diff.select(hex, start + random.bounded(length), start + random.bounded(length))
                            + diff.mismatch();
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("step %1: ").arg(i) + why));
    }
}

// The value of a received byte while it is among the last kRecentBytes, across the
// store's wrap and across a read larger than the store; its place counted from the open
// it was received after.
void tst_ReceiveModel::recentBytesAndPlaces()
{
    ReceiveModel model;
    QCOMPARE(model.receivedByte(0), std::nullopt);
    const QByteArray first = randomBytes(1000, 7);
    model.receive(first.constData(), first.size());
    QCOMPARE(model.receivedByte(999), std::optional<quint8>(quint8(first[999])));
    QCOMPARE(model.receivedByte(1000), std::nullopt);
    QCOMPARE(model.placeSinceOpen(999), 1000);

    model.resetCounters(); // an open
    model.resetCounters(); // and another with nothing received between
    const QByteArray big = randomBytes(ReceiveModel::kRecentBytes + 5000, 8);
    model.receive(big.constData(), big.size());
    const qint64 end = model.receivedBytes();
    QCOMPARE(model.placeSinceOpen(1000), 1);
    QCOMPARE(model.placeSinceOpen(end - 1), qint64(big.size()));
    QCOMPARE(model.placeSinceOpen(10), 11); // before the open: its own place
    QCOMPARE(model.receivedByte(end - ReceiveModel::kRecentBytes - 1), std::nullopt);
    for (const qint64 back : {qint64(1), qint64(4999), qint64(5001), ReceiveModel::kRecentBytes}) {
        const qint64 index = end - back;
        QCOMPARE(model.receivedByte(index), std::optional<quint8>(quint8(big[index - 1000])));
    }
    // Small reads wrap the store.
    for (int i = 0; i < 3; ++i) {
        const QByteArray more = randomBytes(100'000, 9 + i);
        model.receive(more.constData(), more.size());
        QCOMPARE(model.receivedByte(model.receivedBytes() - 1), std::optional<quint8>(quint8(more.back())));
        QCOMPARE(model.receivedByte(model.receivedBytes() - 100'000), std::optional<quint8>(quint8(more.front())));
    }
}

QTEST_MAIN(tst_ReceiveModel)
#include "tst_receive_model.moc"
