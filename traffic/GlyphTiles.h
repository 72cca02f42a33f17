#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QRect>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;

// Copies glyphs into a paint device's pixels where blending them would give the same
// pixels. A glyph blended on a plain background always comes out the same, so each
// glyph is drawn once per sub-pixel position on its own (a tile: the pixels it covers,
// blended on the background) and then copied wherever it lands on pixels no other glyph
// of the paint has covered. A glyph that lands on covered pixels is drawn by the painter.
//
// Tiles are drawn by a widget of their own, so they come out as a view's text does. They
// are used once the painter has drawn a few of them in place to the very same pixels;
// one that comes out otherwise turns the tiles off for the font and colours.
//
// Glyphs must come in the order they are drawn, rows top to bottom and each row left to
// right. What has been covered is then told by the lowest edge of the rows before and
// the rightmost edge of the row under way.
class GlyphTiles {
public:
    enum class Step {
        Copied, // the glyph's pixels are in place
        Draw,   // the caller draws it with the painter, in any order among the glyphs it holds back
        Check,  // the caller draws what it holds back, then calls check()
    };

    GlyphTiles();
    ~GlyphTiles();
    GlyphTiles(const GlyphTiles &) = delete;
    GlyphTiles &operator=(const GlyphTiles &) = delete;

    // Starts a paint with painter on a background filled with the opaque colour
    // background. False when the painter does not draw straight into a 32-bit image at
    // whole-pixel offsets within one clip rectangle: every glyph is then the caller's.
    bool begin(QPainter &painter, const QColor &background);
    void end() { m_target.bits = nullptr; }
    bool active() const { return m_target.bits != nullptr; }
    // True once tiles are copied: the painter drew a few of them to the very same pixels.
    bool trusted() const { return m_trust == Trust::Trusted; }
    // Forgets every tile: the caller's glyph numbers mean other glyphs from now on.
    void clear();

    // Starts a row of glyphs on baseline, in the painter's coordinates.
    void startRow(qreal baseline);
    // slot is the caller's number for the glyph (below kSlots); x is where its origin
    // sits on the baseline, in 1/64 pixel of the painter's coordinates.
    Step place(const QRawFont &rawFont, quint32 glyph, int slot, qint64 x);
    // Draws the glyph with the painter and compares the pixels with its tile.
    void check(QPainter &painter, const QRawFont &rawFont, quint32 glyph, int slot, qint64 x);

    static constexpr int kSlots = 1024;
    // Glyph positions are counted in 1/64 pixel, as a text layout adds advances.
    static constexpr int kUnitShift = 6;
    static constexpr int kUnitsPerPixel = 1 << kUnitShift;

private:
    // The pixels a glyph covers, from the pixel its origin falls in.
    struct Tile {
        qint16 left = 0;
        qint16 top = 0;
        qint16 width = 0;
        qint16 height = 0;
        qint32 pixels = -2; // into m_pixels; -2: none to copy
        QRect at(QPoint pixel) const { return QRect(pixel.x() + left, pixel.y() + top, width, height); }
        bool operator==(const Tile &) const = default;
    };
    // By fraction of a pixel across, in 1/64: 1 + the tile's index in m_kinds, 0 while
    // none is made.
    using Positions = std::array<quint16, 64>;
    struct Target {
        uchar *bits = nullptr;
        qsizetype bytesPerLine = 0;
        QRect clip;    // device pixels
        QPoint offset; // from the painter's coordinates to device pixels
        quint32 background = 0;
    };
    enum class Trust { Unchecked, Trusted, Broken };
    class Stamp;

    const Tile *tileFor(const QRawFont &rawFont, quint32 glyph, int slot, qint64 x, QPoint *pixel);
    QPointF positionOf(qint64 x) const;
    Tile make(const QRawFont &rawFont, quint32 glyph, QPointF fraction);
    qsizetype share(qsizetype start);
    size_t intern(const Tile &tile);
    bool untouched(const QRect &rect) const;
    void touch(const QRect &rect);
    quint32 *pixelAt(int x, int y) const;

    Target m_target;
    // What the tiles were made with: a change makes them all wrong.
    QImage::Format m_format = QImage::Format_Invalid;
    QColor m_pen;
    quint32 m_background = 0;
    Trust m_trust = Trust::Unchecked;
    int m_checked = 0;
    // By fraction of a pixel down (in 1/64), then by slot.
    std::array<std::vector<std::unique_ptr<Positions>>, 64> m_tiles;
    std::vector<quint32> m_pixels;
    // Where each distinct run of tile pixels begins, by a hash of the pixels.
    struct Shared {
        qsizetype start = 0;
        qsizetype count = 0;
    };
    std::unordered_multimap<size_t, Shared> m_shared;
    // Every distinct tile, and where each is, by a hash of it.
    std::vector<Tile> m_kinds;
    std::unordered_multimap<size_t, size_t> m_kindIndex;
    int m_madeThisPaint = 0;
    int m_made = 0;
    std::unique_ptr<Stamp> m_stamp;
    // The row under way: its baseline, and where its glyphs' tiles are (none when the
    // baseline falls between two positions tiles are kept for).
    qreal m_baseline = 0;
    std::vector<std::unique_ptr<Positions>> *m_rowTiles = nullptr;
    int m_rowFraction = 0; // of the baseline below a pixel, in 1/64
    int m_rowPixel = 0;    // the device pixel row the baseline falls in
    int m_rowsBottom = 0; // below every pixel covered by the rows before
    int m_rowBottom = 0;  // below every pixel covered by the row under way
    int m_rowRight = 0;   // right of every pixel covered by the row under way
};
