#pragma once

#include <QStringView>

#include <vector>

// The wrap rule of the receive views. A view is a grid of fixed-pitch cells, so a row
// holds a number of characters, whatever they are. A line longer than a row breaks as
// word wrap breaks text: after the last break opportunity that fits (after a run of
// blanks, or where the line breaking rules of Unicode allow it, as after a hyphen), the
// blanks that end a row hanging past its edge; a row whose first word alone is wider
// than the row is broken anywhere instead, filled to its last cell.
//
// Gives where each row of line starts (the first is 0). columns is the number of
// characters that fit in a row; 0 fits only one character a row.
std::vector<int> wrapRows(QStringView line, int columns);
