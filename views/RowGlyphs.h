#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

// The glyphs of a receive view's rows, each character placed in its cell of the view's
// grid, whichever font draws it (the view's own or a fallback, as for the Control
// Pictures symbols). A row is laid out once and its glyphs kept while rows with the same
// text are drawn again; Qt's glyph cache keeps the glyph images.
class RowGlyphs {
public:
    void setFont(const QFont &font, qreal cellWidth);

    // Glyph runs of row, positions relative to the left edge of its first cell on the
    // baseline.
    const QList<QGlyphRun> &of(QStringView row);

private:
    QFont m_font;
    qreal m_cellWidth = 1;
    QHash<QString, QList<QGlyphRun>> m_rows;
};
