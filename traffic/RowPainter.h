#pragma once

#include "GlyphTiles.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

class QPainter;

// Draws rows of a receive view's text without a text document or a text layout: the
// glyph, the advance and the font of every character a view holds are worked out once
// per font, so a row is drawn from a table. The rows come out as the view's own layout
// draws them (same glyphs, same positions, same row heights), which holds for a font
// drawn without shaping, where a character's glyph and advance never depend on its
// neighbours.
class RowPainter {
public:
    // Where one row sits, in pixels: its height (whole pixels, as rows are stacked), the
    // distance to the next row below it, its baseline from its top, and the height of its
    // text before rounding (a view scrolled to a row inside a line starts where the text
    // of the row above ends).
    struct RowMetrics {
        qreal height = 0;
        qreal step = 0;
        qreal ascent = 0;
        qreal textHeight = 0;
    };

    RowPainter();
    ~RowPainter();
    RowPainter(const RowPainter &) = delete;
    RowPainter &operator=(const RowPainter &) = delete;

    // Takes the view's font; false when its rows cannot be drawn from a table (a font
    // that is shaped, or a character that does not come out as one glyph).
    bool setFont(const QFont &font);
    bool usable() const { return m_usable; }
    const QFont &font() const { return m_font; }

    // True when every character of row is in the table.
    bool knows(QStringView row) const;
    RowMetrics metrics(QStringView row);
    // Starts drawing rows with painter, on a background filled with background.
    void begin(QPainter &painter, const QColor &background);
    // Draws row, its first character's left edge at x, in the painter's pen. Glyphs are
    // drawn in the order the view's layout draws them (row by row, left to right), but
    // gathered into one call for as long as they come from one font; a glyph that lands
    // on untouched background is copied as it came out before. finish() makes the last
    // call. Gives where the row's last advance ends.
    qreal add(QPainter &painter, QStringView row, qreal x, qreal baseline);
    void finish(QPainter &painter);
    // True once glyphs are being copied (a paint with a background told has found them to
    // come out as the painter draws them).
    bool copiesGlyphs() const { return m_tiles.trusted(); }

    // For bounds on what rows cover: the widest advance, the most a glyph reaches past its
    // advance (whole pixels), and the least distance between two rows (0 while the font
    // is not usable).
    qreal widestAdvance() const { return m_widestAdvance; }
    int overhang() const { return m_overhang; }
    qreal shortestStep() const { return m_shortestStep; }

private:
    struct Glyph {
        quint32 index = 0;
        qint32 advance = -1; // in 1/64 pixel; -1: the character is not in the table
        quint8 font = 0;     // into m_fonts
        quint16 slot = 0;    // the glyph's number among the table's
        bool blank = false;  // draws nothing (a blank): only its advance counts
    };
    const Glyph *glyphOf(char16_t c) const;
    quint32 fontsOf(QStringView row) const;
    void drawAdded(QPainter &painter);

    QFont m_font;
    bool m_usable = false;
    std::array<std::unique_ptr<std::array<Glyph, 256>>, 256> m_glyphs; // pages of 256 codes
    QList<QRawFont> m_fonts;
    QList<QChar> m_sample; // a character drawn in each of m_fonts
    // By the set of fonts a row draws in (bit i: m_fonts[i]); height 0 while not known.
    std::vector<RowMetrics> m_metrics;
    // The glyphs added and not drawn yet, all of font m_addedFont.
    int m_addedFont = -1;
    std::vector<quint32> m_addedGlyphs;
    std::vector<QPointF> m_addedPositions;
    GlyphTiles m_tiles;
    qreal m_widestAdvance = 0;
    int m_overhang = 0;
    qreal m_shortestStep = 0;
};
