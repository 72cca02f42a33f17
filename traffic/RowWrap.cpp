#include "RowWrap.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace {

// A blank: a line may break after it, and the blanks that end a row may hang past its
// edge. A no-break space is none: it is a character of the word it stands in.
bool isBlank(char16_t c)
{
    return QChar::isSpace(c) && QChar(c).decompositionTag() != QChar::NoBreak;
}

// The end of the row that starts at from. Words (runs up to the next break opportunity
// or breaking blank) are taken whole while they fit, the blanks between them counted,
// the blanks after the last one not; anywhere takes one character at a time instead of
// a word. tooWide tells that the row's text without its trailing blanks is wider than
// the row: its first word alone did not fit.
int rowEnd(QStringView line, const std::vector<bool> &breakBefore, int from, int columns, bool anywhere,
           bool *tooWide)
{
    const int size = int(line.size());
    int width = 0;  // cells of the row before the pending blanks, one a character
    int blanks = 0; // blanks waiting for the next word
    int at = from;
    while (at < size) {
        if (isBlank(line[at].unicode())) {
            while (at < size && isBlank(line[at].unicode())) {
                ++blanks;
                ++at;
            }
            if (blanks > columns) // blanks that pass the edge end the row, hanging
                break;
            continue;
        }
        int end = at + 1;
        if (!anywhere) {
            while (end < size && !isBlank(line[end].unicode()) && !breakBefore[size_t(end)])
                ++end;
        }
        const int word = end - at;
        if (width > 0 && width + blanks + word > columns)
            break;
        width += blanks + word;
        blanks = 0;
        at = end;
    }
    *tooWide = width > columns;
    return at;
}

} // namespace

std::vector<int> wrapRows(QStringView line, int columns)
{
    std::vector<int> starts{0};
    const int size = int(line.size());
    if (size <= columns)
        return starts;
    std::vector<bool> breakBefore(size_t(size) + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
        breakBefore[size_t(at)] = true;
    int from = 0;
    while (true) {
        bool tooWide = false;
        int end = rowEnd(line, breakBefore, from, columns, false, &tooWide);
        if (tooWide)
            end = rowEnd(line, breakBefore, from, columns, true, &tooWide);
        if (end >= size)
            break;
        starts.push_back(end);
        from = end;
    }
    return starts;
}
