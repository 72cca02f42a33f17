#pragma once

#include <QColor>
#include <QImage>

// Symbols the receive views draw themselves rather than take from a font, so that they
// look alike whatever fonts a machine has: a control byte's name (␊ as "L" over "F",
// ␀ as "NU" over "L"), in letters of whole pixels, as dark as text and as large as the
// cell allows; and the replacement character, a diamond with a question mark.
namespace CellSymbols {

// True for the characters drawn here: the Control Pictures symbols of the control bytes
// and U+FFFD.
bool drawsCharacter(char16_t c);

// The symbol of c (a character drawsCharacter takes; any other draws as U+FFFD) in colour,
// for a cell of cellWidth by cellHeight device pixels: transparent but its ink, the
// image no larger than the cell, its device pixel ratio 1.
QImage image(char16_t c, QColor colour, int cellWidth, int cellHeight);

} // namespace CellSymbols
