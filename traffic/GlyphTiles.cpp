#include "GlyphTiles.h"

#include <QGlyphRun>
#include <QHashFunctions>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int kUnitsPerPixel = GlyphTiles::kUnitsPerPixel;
// Glyphs the painter draws in place to their tiles' pixels before the tiles are used.
constexpr int kChecks = 4;
// Tiles drawn in one paint at most, so a paint full of new glyphs stays short.
constexpr int kMostMadePerPaint = 48;
// Pixels kept in tiles at most (4 bytes each), and tiles made at most (each may start a
// table of 64 positions, 2 bytes each).
constexpr qsizetype kMostPixels = 256 * 1024;
constexpr int kMostTiles = 4096;
static_assert(kMostTiles < 0xffff, "a position holds 1 + a tile's index in 16 bits");
// Room around a glyph's outline where it may cover pixels, for a glyph without a tile.
constexpr int kGuessMargin = 3;
constexpr int kNowhere = INT_MIN / 2;

// A coordinate in 1/64 pixel, or false when it does not fall on one.
bool toUnits(qreal value, qint64 *units)
{
    const qreal scaled = value * kUnitsPerPixel;
    if (!(std::abs(scaled) < qreal(INT_MAX / 2)) || scaled != std::floor(scaled))
        return false;
    *units = qint64(scaled);
    return true;
}

QGlyphRun glyphRun(const QRawFont &rawFont, quint32 glyph, QPointF position)
{
    QGlyphRun run;
    run.setRawFont(rawFont);
    run.setGlyphIndexes({glyph});
    run.setPositions({position});
    return run;
}

// Where a glyph at pixel may cover pixels: its outline, with room to spare.
QRect guess(const QRawFont &rawFont, quint32 glyph, QPoint pixel)
{
    const QRectF outline = rawFont.boundingRect(glyph);
    const QRect whole(QPoint(int(std::floor(outline.left())), int(std::floor(outline.top()))),
                      QPoint(int(std::ceil(outline.right())), int(std::ceil(outline.bottom()))));
    return whole.adjusted(-kGuessMargin, -kGuessMargin, kGuessMargin + 1, kGuessMargin + 1).translated(pixel);
}

} // namespace

// Draws one glyph run in its paint event, as a view draws its text: the painter's device
// is a widget, which decides how the glyphs are rasterised.
class GlyphTiles::Stamp : public QWidget {
public:
    Stamp() { setAttribute(Qt::WA_DontShowOnScreen); }

    QGlyphRun run;
    QColor pen;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(pen);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
};

GlyphTiles::GlyphTiles() = default;
GlyphTiles::~GlyphTiles() = default;

void GlyphTiles::clear()
{
    for (auto &layer : m_tiles)
        layer.clear();
    m_pixels.clear();
    m_shared.clear();
    m_kinds.clear();
    m_kindIndex.clear();
    m_made = 0;
    m_trust = Trust::Unchecked;
    m_checked = 0;
}

bool GlyphTiles::begin(QPainter &painter, const QColor &background)
{
    m_target = Target{};
    m_rowsBottom = m_rowBottom = m_rowRight = kNowhere;
    m_madeThisPaint = 0;
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !background.isValid() || background.alpha() != 255)
        return false;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    const QImage *image = static_cast<const QImage *>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
         && format != QImage::Format_ARGB32_Premultiplied)
        || image->devicePixelRatio() != 1.0)
        return false;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()))
        return false;
    if (painter.hasClipping() || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.pen().style() != Qt::SolidLine || painter.pen().brush().style() != Qt::SolidPattern)
        return false;
    // Where this paint may change pixels, in device pixels.
    const QRegion clip = engine->systemClip();
    if (clip.rectCount() != 1)
        return false;

    // An opaque colour is the same pixel in each of the three formats.
    const quint32 backgroundPixel = background.rgba();
    const QColor pen = painter.pen().color();
    if (format != m_format || pen != m_pen || backgroundPixel != m_background) {
        clear();
        m_format = format;
        m_pen = pen;
        m_background = backgroundPixel;
    }
    if (m_trust == Trust::Broken)
        return false;
    // The very pixels the painter draws into: its engine took them when the paint
    // began, and a detaching bits() could hand out a copy instead.
    m_target.bits = const_cast<uchar *>(image->constBits());
    m_target.bytesPerLine = image->bytesPerLine();
    m_target.clip = clip.boundingRect() & image->rect();
    m_target.offset = QPoint(int(transform.dx()), int(transform.dy()));
    m_target.background = backgroundPixel;
    return true;
}

void GlyphTiles::startRow(qreal baseline)
{
    m_rowsBottom = std::max(m_rowsBottom, m_rowBottom);
    m_rowBottom = m_rowRight = kNowhere;
    m_baseline = baseline;
    // A glyph lands on the pixels its position gives in whole pixels, drawn as its
    // position's fraction of a pixel gives: a tile is kept per fraction, across and down.
    qint64 y = 0;
    m_rowTiles = nullptr;
    m_rowPixel = int(std::floor(baseline)) + m_target.offset.y();
    if (!toUnits(baseline, &y))
        return;
    m_rowFraction = int(y & (kUnitsPerPixel - 1));
    m_rowTiles = &m_tiles[size_t(m_rowFraction)];
    if (m_rowTiles->empty())
        m_rowTiles->resize(kSlots);
}

QPointF GlyphTiles::positionOf(qint64 x) const
{
    return QPointF(qreal(x) / kUnitsPerPixel, m_baseline);
}

const GlyphTiles::Tile *GlyphTiles::tileFor(const QRawFont &rawFont, quint32 glyph, int slot, qint64 x, QPoint *pixel)
{
    *pixel = QPoint(int(x >> GlyphTiles::kUnitShift) + m_target.offset.x(), m_rowPixel);
    if (!m_rowTiles || slot < 0 || slot >= kSlots)
        return nullptr;
    auto &positions = (*m_rowTiles)[size_t(slot)];
    const int fraction = int(x & (kUnitsPerPixel - 1));
    if (positions && (*positions)[size_t(fraction)] != 0)
        return &m_kinds[(*positions)[size_t(fraction)] - 1];
    if (m_madeThisPaint == kMostMadePerPaint || m_made == kMostTiles || qsizetype(m_pixels.size()) >= kMostPixels)
        return nullptr;
    if (!positions)
        positions = std::make_unique<Positions>();
    ++m_madeThisPaint;
    ++m_made;
    const size_t kind = intern(make(rawFont, glyph, QPointF(qreal(fraction), qreal(m_rowFraction)) / kUnitsPerPixel));
    (*positions)[size_t(fraction)] = quint16(kind + 1);
    return &m_kinds[kind];
}

// Draws the glyph twice at fraction from a pixel: in white on nothing, which shows every
// pixel it covers, and in the pen on the background, which gives the tile's pixels.
GlyphTiles::Tile GlyphTiles::make(const QRawFont &rawFont, quint32 glyph, QPointF fraction)
{
    Tile tile;
    if (!m_stamp)
        m_stamp = std::make_unique<Stamp>();
    const int size = qMax(1, int(std::ceil(rawFont.pixelSize())));
    const QPoint origin(2 * size, 2 * size);
    const QSize extent(5 * size, 4 * size);
    m_stamp->resize(extent);
    m_stamp->run = glyphRun(rawFont, glyph, QPointF(origin) + fraction);

    QImage covered(extent, QImage::Format_ARGB32_Premultiplied);
    covered.fill(Qt::transparent);
    m_stamp->pen = Qt::white;
    m_stamp->render(&covered, QPoint(), QRegion(), QWidget::RenderFlags());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = 0; y < extent.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(covered.constScanLine(y));
        for (int x = 0; x < extent.width(); ++x) {
            if (line[x] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    const QRect rect = left <= right ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
    const auto keep = [&tile, origin](const QRect &covered) {
        tile.left = qint16(covered.left() - origin.x());
        tile.top = qint16(covered.top() - origin.y());
        tile.width = qint16(covered.width());
        tile.height = qint16(covered.height());
    };
    // A glyph that covers nothing, or that may reach past the stamp, stays the painter's.
    if (rect.isEmpty() || !QRect(QPoint(0, 0), extent).adjusted(1, 1, -1, -1).contains(rect)) {
        keep(QRect(QPoint(0, 0), extent));
        tile.pixels = -2;
        return tile;
    }

    QImage blended(extent, m_format);
    blended.fill(QColor::fromRgba(m_background));
    m_stamp->pen = m_pen;
    m_stamp->render(&blended, QPoint(), QRegion(), QWidget::RenderFlags());
    keep(rect);
    const qsizetype start = qsizetype(m_pixels.size());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(blended.constScanLine(y));
        m_pixels.insert(m_pixels.end(), line + rect.left(), line + rect.right() + 1);
    }
    tile.pixels = qint32(share(start));
    return tile;
}

// The same glyph at many positions comes out as the same tile: each is kept once, so a
// row's tiles are found in a few lines of memory.
size_t GlyphTiles::intern(const Tile &tile)
{
    const size_t hash = qHashMulti(0, tile.left, tile.top, tile.width, tile.height, tile.pixels);
    const auto [first, last] = m_kindIndex.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (m_kinds[it->second] == tile)
            return it->second;
    }
    m_kinds.push_back(tile);
    m_kindIndex.emplace(hash, m_kinds.size() - 1);
    return m_kinds.size() - 1;
}

// The painter draws a glyph the same at many of the positions a tile is kept for, so
// tiles whose pixels are the same share them: far fewer pixels to keep near the
// processor while a row is copied. The pixels from start are dropped when an earlier
// tile has the very same; returns where the tile's pixels begin.
qsizetype GlyphTiles::share(qsizetype start)
{
    const quint32 *pixels = m_pixels.data() + start;
    const qsizetype count = qsizetype(m_pixels.size()) - start;
    const size_t key = qHashBits(pixels, size_t(count) * sizeof(quint32));
    const auto [first, last] = m_shared.equal_range(key);
    for (auto it = first; it != last; ++it) {
        const Shared &earlier = it->second;
        if (earlier.count == count && std::equal(pixels, pixels + count, m_pixels.data() + earlier.start)) {
            m_pixels.resize(size_t(start));
            return earlier.start;
        }
    }
    m_shared.emplace(key, Shared{start, count});
    return start;
}

GlyphTiles::Step GlyphTiles::place(const QRawFont &rawFont, quint32 glyph, int slot, qint64 x)
{
    QPoint pixel;
    const Tile *tile = tileFor(rawFont, glyph, slot, x, &pixel);
    if (!tile) {
        touch(guess(rawFont, glyph, pixel));
        return Step::Draw;
    }
    const QRect rect = tile->at(pixel);
    const QRect &clip = m_target.clip;
    const bool inside = rect.left() >= clip.left() && rect.top() >= clip.top() && rect.right() <= clip.right()
                        && rect.bottom() <= clip.bottom();
    if (tile->pixels < 0 || !untouched(rect) || !inside) {
        touch(rect);
        return Step::Draw;
    }
    if (m_trust != Trust::Trusted)
        return Step::Check;
    touch(rect);
    // Lines of a few pixels each: copied four pixels at a time, without a call per line.
    const int width = rect.width();
    const quint32 *from = m_pixels.data() + tile->pixels;
    uchar *to = m_target.bits + qsizetype(rect.y()) * m_target.bytesPerLine + qsizetype(rect.x()) * 4;
    for (int line = 0; line < rect.height(); ++line) {
        auto *pixels = reinterpret_cast<quint32 *>(to);
        int i = 0;
        for (; i + 4 <= width; i += 4)
            std::memcpy(pixels + i, from + i, 4 * sizeof(quint32));
        for (; i < width; ++i)
            pixels[i] = from[i];
        from += width;
        to += m_target.bytesPerLine;
    }
    return Step::Copied;
}

void GlyphTiles::check(QPainter &painter, const QRawFont &rawFont, quint32 glyph, int slot, qint64 x)
{
    QPoint pixel;
    const Tile *tile = tileFor(rawFont, glyph, slot, x, &pixel);
    const QRect rect = tile->at(pixel);
    // The glyph's pixels, and a margin around them that it must leave as they were.
    const QRect around = rect.adjusted(-2, -2, 2, 2) & m_target.clip;
    std::vector<quint32> before;
    before.reserve(size_t(around.width()) * size_t(around.height()));
    for (int y = around.top(); y <= around.bottom(); ++y) {
        const quint32 *line = pixelAt(around.left(), y);
        before.insert(before.end(), line, line + around.width());
    }

    painter.drawGlyphRun(QPointF(0, 0), glyphRun(rawFont, glyph, positionOf(x)));
    touch(rect);

    bool same = true;
    const quint32 *was = before.data();
    for (int y = around.top(); y <= around.bottom() && same; ++y) {
        const quint32 *line = pixelAt(around.left(), y);
        for (int column = around.left(); column <= around.right() && same; ++column, ++was) {
            const quint32 now = line[column - around.left()];
            if (!rect.contains(column, y))
                same = now == *was;
            else
                same = *was == m_target.background
                       && now == m_pixels[size_t(tile->pixels + (y - rect.top()) * rect.width() + (column - rect.left()))];
        }
    }
    if (!same)
        m_trust = Trust::Broken;
    else if (++m_checked == kChecks)
        m_trust = Trust::Trusted;
}

// True when no pixel of rect has been covered in this paint.
bool GlyphTiles::untouched(const QRect &rect) const
{
    return rect.left() >= m_rowRight && rect.top() >= m_rowsBottom;
}

void GlyphTiles::touch(const QRect &rect)
{
    m_rowRight = std::max(m_rowRight, rect.left() + rect.width());
    m_rowBottom = std::max(m_rowBottom, rect.top() + rect.height());
}

quint32 *GlyphTiles::pixelAt(int x, int y) const
{
    return reinterpret_cast<quint32 *>(m_target.bits + qsizetype(y) * m_target.bytesPerLine) + x;
}
