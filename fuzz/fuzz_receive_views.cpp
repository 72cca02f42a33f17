// The receive views fed arbitrary bytes in polls of 1 to 1024 bytes. After every poll:
// the hex view holds the "%02X " of every byte received so far except CR, in order, and
// nothing else but line breaks; the text view holds exactly one visible character for
// each of those bytes, in order, and nothing else but line breaks; no line is longer
// than its view's limit; each view's line counter is its number of line breaks and its
// column the length of its last line.
//
// One offscreen application and one pair of views serve the whole run; the views are
// emptied after every input.

#include "FuzzSupport.h"
#include "ReceiveViews.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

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

QPlainTextEdit *g_textView = nullptr;
QPlainTextEdit *g_hexView = nullptr;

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

// The view's lines exactly as held: toPlainText() would turn a no-break space into a blank.
QStringList viewLines(const QPlainTextEdit *view)
{
    return view->document()->toRawText().split(QChar::ParagraphSeparator);
}

// longestLine: a line is broken after this many characters; the pending last line is
// always shorter.
void checkView(const QPlainTextEdit *view, const QString &expected, qint32 lineCount, qint32 column,
               qsizetype longestLine)
{
    const QStringList lines = viewLines(view);
    FUZZ_CHECK(lines.join(QString()) == expected);
    FUZZ_CHECK(lines.size() == lineCount + 1);
    FUZZ_CHECK(lines.back().size() == column);
    FUZZ_CHECK(column < longestLine);
    for (const QString &line : lines)
        FUZZ_CHECK(line.size() <= longestLine);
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
    g_textView = new QPlainTextEdit;
    g_hexView = new QPlainTextEdit;
    ReceiveViews views(g_textView, g_hexView);
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        views.AppendReceived(&c, 1);
    }
    views.textLineCount();
    views.hexLineCount();
    views.paintNow();
    g_textView->clear();
    g_hexView->clear();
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
        views.AppendReceived(poll.data(), int(poll.size()));
        views.paintNow(); // the widgets are brought up to the model's rows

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
    // Emptied within the input, so that what the input made is freed before the leak
    // checker compares allocations and frees.
    g_textView->clear();
    g_hexView->clear();
    return 0;
}
