// The receive views fed arbitrary bytes in reads of 1 to 1024 bytes, as the window feeds
// them. After every read: the hex view holds the "%02X " of every byte received so far
// except CR, in order, and nothing else but line breaks; the text view holds exactly one
// visible character for each of those bytes, in order, and nothing else but line breaks;
// once a trim has taken the top of a view, it holds the end of that; no line is longer
// than its view's limit; until a trim, each view's line counter is its number of line
// breaks; its column is the length of its last line; every row a view shows fits its
// columns, but for blanks hanging past the edge.
//
// One offscreen application and one pair of views serve the whole run; the views are
// emptied after every input.

#include "FuzzSupport.h"
#include "ReceiveViews.h"

#include <QApplication>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kMaxPollBytes = 1024;
constexpr char kCarriageReturn = 0x0D;
// The longest lines: 81 characters, and 54 bytes as "%02X ".
constexpr qsizetype kLongestTextLine = 81;
constexpr qsizetype kLongestHexLine = 54 * 3;
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

ReceiveView *g_textView = nullptr;
ReceiveView *g_hexView = nullptr;

// A character the eye can see in one cell: no control, no format character, no line or
// paragraph break, nothing unassigned.
bool isVisibleCharacter(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

QStringList viewLines(const ReceiveView *view)
{
    return view->toPlainText().split(u'\n');
}

// longestLine: a line is broken after this many characters; the pending last line is
// always shorter.
void checkView(ReceiveView *view, const QString &expected, qint32 lineCount, qint32 column,
               qsizetype longestLine)
{
    const QStringList lines = viewLines(view);
    ReceivePane &pane = *view->pane();
    // Each input starts a model of its own, at position 0.
    if (pane.startPosition() == 0) {
        FUZZ_CHECK(lines.join(QString()) == expected);
        FUZZ_CHECK(lines.size() == lineCount + 1);
    } else {
        FUZZ_CHECK(expected.endsWith(lines.join(QString())));
    }
    FUZZ_CHECK(lines.back().size() == column);
    FUZZ_CHECK(column < longestLine);
    for (const QString &line : lines)
        FUZZ_CHECK(line.size() <= longestLine);
    const qsizetype columns = qMax(1, pane.columns());
    QString joined;
    for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount())) {
        qsizetype used = row.text.size();
        while (used > 0 && row.text[used - 1] == u' ')
            --used;
        FUZZ_CHECK(used <= columns);
        joined += row.text;
    }
    FUZZ_CHECK(joined == QString(view->toPlainText()).remove(u'\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // What Qt and fontconfig set up once for the process (the font database, fallback
    // fonts for every character the views show) is kept to its end and never freed. It
    // is all made here, out of the leak checker's sight; every input is checked in full.
    __lsan::ScopedDisabler setUpOnce;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives for the whole run, as the application of the program does.
    static QApplication application(*argc, *argv);
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != kCarriageReturn)
            FUZZ_CHECK(isVisibleCharacter(byteToDisplayChar(quint8(byte))));
    }
    g_textView = new ReceiveView;
    g_hexView = new ReceiveView;
    // A narrow text view, so that its rows wrap at words and anywhere.
    g_textView->resize(300, 200);
    g_hexView->resize(764, 200);
    ReceiveViews views(g_textView, g_hexView);
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        views.receive(&c, 1);
    }
    views.textLineCount();
    views.hexLineCount();
    views.paintNow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReceiveViews views(g_textView, g_hexView);

    QString expectedText;
    QString expectedHex;
    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        const int count = input.ConsumeIntegralInRange(1, kMaxPollBytes);
        const std::vector<char> poll = input.ConsumeBytes<char>(size_t(count));
        if (poll.empty())
            break;
        views.receive(poll.data(), qsizetype(poll.size()));
        views.paintNow();

        for (const char c : poll) {
            const auto byte = static_cast<quint8>(c);
            if (byte == kCarriageReturn)
                continue;
            expectedText += byteToDisplayChar(byte);
            expectedHex += QChar(kHexDigits[byte >> 4]);
            expectedHex += QChar(kHexDigits[byte & 0x0F]);
            expectedHex += u' ';
        }
        checkView(g_textView, expectedText, views.RecvLineCount(), views.RecvColumn(), kLongestTextLine);
        checkView(g_hexView, expectedHex, views.RecvHexLineCount(), views.RecvHexColumn(), kLongestHexLine);
    }
    return 0;
}
