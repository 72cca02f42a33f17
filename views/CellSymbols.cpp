#include "CellSymbols.h"

#include "ControlNames.h"

#include <QPainter>

#include <array>
#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Letters of 3 by 5 pixels, a row a string, '#' for ink: the letters and digits of the
// control bytes' names.
constexpr int kLetterWidth = 3;
constexpr int kLetterHeight = 5;
struct Letter {
    char c;
    std::array<const char *, kLetterHeight> rows;
};
constexpr Letter kLetters[] = {
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}}, {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E', {"###", "#..", "##.", "#..", "###"}}, {'F', {"###", "#..", "##.", "#..", "#.."}},
    {'G', {".##", "#..", "#.#", "#.#", ".##"}}, {'H', {"#.#", "#.#", "###", "#.#", "#.#"}},
    {'I', {"###", ".#.", ".#.", ".#.", "###"}}, {'K', {"#.#", "#.#", "##.", "#.#", "#.#"}},
    {'L', {"#..", "#..", "#..", "#..", "###"}}, {'M', {"#.#", "###", "###", "#.#", "#.#"}},
    {'N', {"##.", "#.#", "#.#", "#.#", "#.#"}}, {'O', {"###", "#.#", "#.#", "#.#", "###"}},
    {'Q', {".#.", "#.#", "#.#", "#.#", ".##"}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'S', {".##", "#..", ".#.", "..#", "##."}}, {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    {'U', {"#.#", "#.#", "#.#", "#.#", "###"}}, {'V', {"#.#", "#.#", "#.#", "#.#", ".#."}},
    {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}}, {'Y', {"#.#", "#.#", ".#.", ".#.", ".#."}},
    {'1', {".#.", "##.", ".#.", ".#.", "###"}}, {'2', {"##.", "..#", ".#.", "#..", "###"}},
    {'3', {"##.", "..#", ".#.", "..#", "##."}}, {'4', {"#.#", "#.#", "###", "..#", "..#"}},
};

// A symbol is two lines of up to two letters with a pixel between letters and lines:
// the name's first half on the upper line from the left, the rest on the lower line from
// the right ("L" over "F", "NU" over "L").
constexpr int kSymbolWidth = 2 * kLetterWidth + 1;
constexpr int kSymbolHeight = 2 * kLetterHeight + 1;

// The replacement character in the same box: a diamond with a question mark left out.
constexpr std::array<const char *, kSymbolHeight> kReplacementRows = {
    "...#...", "..###..", ".#####.", "##..###", "####.##", "###.###",
    "#######", "###.###", ".#####.", "..###..", "...#...",
};

const Letter *letterOf(char c)
{
    for (const Letter &letter : kLetters) {
        if (letter.c == c)
            return &letter;
    }
    return nullptr;
}

// One pixel of the symbol's box as scaleX by scaleY device pixels.
void plot(QPainter &painter, int x, int y, int scaleX, int scaleY, QColor colour)
{
    painter.fillRect(x * scaleX, y * scaleY, scaleX, scaleY, colour);
}

void drawLetter(QPainter &painter, char c, int left, int top, int scaleX, int scaleY, QColor colour)
{
    const Letter *letter = letterOf(c);
    if (!letter)
        return;
    for (int y = 0; y < kLetterHeight; ++y) {
        for (int x = 0; x < kLetterWidth; ++x) {
            if (letter->rows[size_t(y)][x] == '#')
                plot(painter, left + x, top + y, scaleX, scaleY, colour);
        }
    }
}

} // namespace

namespace CellSymbols {

bool drawsCharacter(char16_t c)
{
    return c == kReplacement || controlPictureByte(c) >= 0;
}

QImage image(char16_t c, QColor colour, int cellWidth, int cellHeight)
{
    // Whole device pixels for each pixel of the box, as many as the cell holds; a pixel
    // stays clear at the cell's right, between the symbol and its neighbour, where the
    // cell has room for it.
    const int scaleX = qMax(1, (cellWidth - 1) / kSymbolWidth);
    const int scaleY = qMax(1, cellHeight / kSymbolHeight);
    QImage image(qMin(cellWidth, kSymbolWidth * scaleX), qMin(cellHeight, kSymbolHeight * scaleY),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int byte = controlPictureByte(c);
    const char *name = byte >= 0 ? controlAbbreviation(quint8(byte)) : nullptr;
    if (!name) {
        for (int y = 0; y < kSymbolHeight; ++y) {
            for (int x = 0; x < kSymbolWidth; ++x) {
                if (kReplacementRows[size_t(y)][x] == '#')
                    plot(painter, x, y, scaleX, scaleY, colour);
            }
        }
        return image;
    }
    const int length = int(std::strlen(name));
    const int upper = (length + 1) / 2;
    for (int i = 0; i < length; ++i) {
        const bool lower = i >= upper;
        // The lower line ends at the box's right edge.
        const int column = lower ? 2 - (length - i) : i;
        drawLetter(painter, name[i], column * (kLetterWidth + 1), lower ? kLetterHeight + 1 : 0, scaleX, scaleY,
                   colour);
    }
    return image;
}

} // namespace CellSymbols
