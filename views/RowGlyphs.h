#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>
#include <QTransform>

#include <array>
#include <memory>

class QPainter;

// Draws the rows of a receive view, each character in its cell of the view's grid and
// never beyond it. Every face it draws with is named: the view's own face, then the
// faces viewFallbackFaces() names, for a character the view's face lacks; the control
// bytes' symbols and U+FFFD it draws itself (CellSymbols), and so any character no named
// face has. A glyph whose ink would leave its cell is narrowed (or lowered) into it.
// Characters that need no such care are drawn as one glyph run per face and row, and
// Qt's glyph cache keeps their images.
class RowGlyphs {
public:
    RowGlyphs();
    ~RowGlyphs();

    // The view's font and its grid: cells of cellWidth, rows of rowHeight pixels whose
    // baseline lies ascent below their top.
    void setFont(const QFont &font, qreal cellWidth, int rowHeight, qreal ascent);

    // Draws row in the painter's pen, its first cell's left edge at origin.x(), on the
    // baseline origin.y().
    void draw(QPainter &painter, QPointF origin, QStringView row);

private:
    struct Glyph {
        enum Kind : quint8 { Unknown, Nothing, Run, Fitted, Symbol };
        Kind kind = Unknown;
        quint8 font = 0; // into m_fonts
        quint32 index = 0;
        // For a fitted glyph: scales and shift of its pen position within the cell.
        float scaleX = 1;
        float scaleY = 1;
        float dx = 0;
        float dy = 0;
    };
    const Glyph &glyphOf(char16_t c);
    void resolve(char16_t c, Glyph &glyph);
    void fit(Glyph &glyph) const;
    void drawSymbol(QPainter &painter, const QTransform &device, QPointF cellTopLeft, char16_t c);

    QFont m_font;
    qreal m_cellWidth = 1;
    int m_rowHeight = 1;
    qreal m_ascent = 0;
    std::array<std::unique_ptr<std::array<Glyph, 256>>, 256> m_pages; // by the high byte
    QList<QRawFont> m_fonts; // the view's own face first, then the fallback faces present
    QHash<quint64, QImage> m_symbols; // by character, colour and cell size in device pixels
    QList<quint32> m_indexes;
    QList<QPointF> m_positions;
};
