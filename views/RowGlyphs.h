#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>
#include <memory>

class QPainter;

// Draws the rows of a receive view as glyph runs, each character's glyph in its cell of
// the view's grid, whichever font draws it (the view's own or a fallback, as for the
// Control Pictures symbols). Which font and glyph show a character is asked of Qt's
// text layout once per character; a row is then one glyph run per font it uses, and
// Qt's glyph cache keeps the glyph images.
class RowGlyphs {
public:
    RowGlyphs();
    ~RowGlyphs();

    void setFont(const QFont &font, qreal cellWidth);

    // Draws row in the painter's pen, its first cell's left edge at origin.x(), on the
    // baseline origin.y().
    void draw(QPainter &painter, QPointF origin, QStringView row);

private:
    struct Glyph {
        quint32 index = 0;
        int font = -1; // into m_fonts; -1 while not known
    };
    const Glyph &glyphOf(char16_t c);

    QFont m_font;
    qreal m_cellWidth = 1;
    std::array<std::unique_ptr<std::array<Glyph, 256>>, 256> m_pages; // by the high byte
    QList<QRawFont> m_fonts;
    QList<quint32> m_indexes;
    QList<QPointF> m_positions;
};
