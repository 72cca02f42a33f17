#include "RowGlyphs.h"

#include "CellSymbols.h"
#include "ViewFaces.h"

#include <QPainter>

#include <optional>

namespace {

constexpr char16_t kHyphen = 0x2010;
constexpr char16_t kHyphenMinus = u'-';
// Ink within this share of a pixel of the cell's edge counts as inside it: edges of
// glyph outlines are smoothed over the pixel they end in.
constexpr qreal kInkSlack = 0.25;
// A narrowed glyph keeps this much of a pixel clear on either side of its cell.
constexpr qreal kNarrowMargin = 0.5;

// The face font resolves to, alone: no fallback face of its own draws what it lacks.
QRawFont faceAlone(QFont font)
{
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferNoShaping));
    return QRawFont::fromFont(font);
}

// The face named family at the view's size, alone; invalid when the system has no face
// of that name (fontconfig would give another).
QRawFont namedFace(QFont viewFont, const QString &family)
{
    viewFont.setFamilies({family});
    QRawFont raw = faceAlone(viewFont);
    if (!raw.isValid() || raw.familyName().compare(family, Qt::CaseInsensitive) != 0)
        return {};
    return raw;
}

quint32 glyphIndex(const QRawFont &font, char16_t c)
{
    const QList<quint32> indexes = font.glyphIndexesForString(QString(QChar(c)));
    return indexes.isEmpty() ? 0 : indexes.front();
}

} // namespace

RowGlyphs::RowGlyphs() = default;
RowGlyphs::~RowGlyphs() = default;

void RowGlyphs::setFont(const QFont &font, qreal cellWidth, int rowHeight, qreal ascent)
{
    cellWidth = cellWidth > 0 ? cellWidth : 1;
    if (font == m_font && cellWidth == m_cellWidth && rowHeight == m_rowHeight && ascent == m_ascent
        && !m_fonts.isEmpty())
        return;
    m_font = font;
    m_cellWidth = cellWidth;
    m_rowHeight = qMax(1, rowHeight);
    m_ascent = ascent;
    for (auto &page : m_pages)
        page.reset();
    m_symbols.clear();
    m_fonts.clear();
    // What the view's own face lacks is never left to the system's fallback.
    m_fonts.append(faceAlone(font));
    for (const QString &family : viewFallbackFaces()) {
        const QRawFont face = namedFace(font, family);
        if (face.isValid() && !m_fonts.contains(face))
            m_fonts.append(face);
    }
}

const RowGlyphs::Glyph &RowGlyphs::glyphOf(char16_t c)
{
    auto &page = m_pages[c >> 8];
    if (!page)
        page = std::make_unique<std::array<Glyph, 256>>();
    Glyph &glyph = (*page)[c & 0xFF];
    if (glyph.kind == Glyph::Unknown)
        resolve(c, glyph);
    return glyph;
}

void RowGlyphs::resolve(char16_t c, Glyph &glyph)
{
    if (c == u' ') {
        glyph.kind = Glyph::Nothing;
        return;
    }
    if (CellSymbols::drawsCharacter(c)) {
        glyph.kind = Glyph::Symbol;
        return;
    }
    // The first named face that has the character; the hyphen may stand in for U+2010.
    for (const char16_t wanted : {c, c == kHyphen ? kHyphenMinus : c}) {
        for (qsizetype i = 0; i < m_fonts.size(); ++i) {
            if (!m_fonts[i].isValid() || !m_fonts[i].supportsCharacter(QChar(wanted)))
                continue;
            glyph.font = quint8(i);
            glyph.index = glyphIndex(m_fonts[i], wanted);
            glyph.kind = Glyph::Run;
            fit(glyph);
            return;
        }
    }
    glyph.kind = Glyph::Symbol; // drawn as U+FFFD
}

void RowGlyphs::fit(Glyph &glyph) const
{
    // The ink's box, from the pen position on the baseline, against the cell's.
    const QRectF ink = m_fonts[glyph.font].boundingRect(glyph.index);
    if (ink.isEmpty())
        return;
    const qreal top = -m_ascent;
    const qreal bottom = m_rowHeight - m_ascent;
    const bool fitsAcross = ink.left() >= -kInkSlack && ink.right() <= m_cellWidth + kInkSlack;
    const bool fitsDown = ink.top() >= top - kInkSlack && ink.bottom() <= bottom + kInkSlack;
    if (fitsAcross && fitsDown)
        return;
    glyph.kind = Glyph::Fitted;
    // Across: narrowed to the cell less a margin and centred, or moved in when it only
    // reaches out. Down likewise within the row.
    const auto place = [](qreal from, qreal to, qreal low, qreal high, qreal margin, float &scale, float &shift) {
        const qreal room = (high - low) - 2 * margin;
        if (to - from > room) {
            scale = float(room / (to - from));
            shift = float(low + margin - from * scale);
        } else if (from < low) {
            shift = float(low - from);
        } else if (to > high) {
            shift = float(high - to);
        }
    };
    place(ink.left(), ink.right(), 0, m_cellWidth, kNarrowMargin, glyph.scaleX, glyph.dx);
    place(ink.top(), ink.bottom(), top, bottom, 0, glyph.scaleY, glyph.dy);
}

void RowGlyphs::drawSymbol(QPainter &painter, const QTransform &device, QPointF cellTopLeft, char16_t c)
{
    // In whole device pixels: the cell's edges where the painter puts them, rounded.
    const QPoint topLeft = device.map(cellTopLeft).toPoint();
    const QPoint bottomRight = device.map(cellTopLeft + QPointF(m_cellWidth, m_rowHeight)).toPoint();
    const int width = bottomRight.x() - topLeft.x();
    const int height = bottomRight.y() - topLeft.y();
    if (width <= 0 || height <= 0)
        return;
    const QColor colour = painter.pen().color();
    const quint64 key = quint64(c) << 48 ^ quint64(colour.rgba()) << 16 ^ quint64(width & 0xFF) << 8
                        ^ quint64(height & 0xFF);
    auto found = m_symbols.constFind(key);
    if (found == m_symbols.constEnd())
        found = m_symbols.insert(key, CellSymbols::image(c, colour, width, height));
    const QImage &image = *found;
    // Centred in the cell, pixel for pixel: the image is as large as the rectangle it
    // fills on the device, so nothing is scaled.
    const QRect target(topLeft.x() + (width - image.width()) / 2, topLeft.y() + (height - image.height()) / 2,
                       image.width(), image.height());
    painter.drawImage(device.inverted().mapRect(QRectF(target)), image);
}

void RowGlyphs::draw(QPainter &painter, QPointF origin, QStringView row)
{
    int runFont = -1;
    std::optional<QTransform> device; // the painter's, once a symbol needs it
    const auto flush = [&] {
        if (runFont >= 0 && !m_indexes.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(m_fonts[runFont]);
            run.setGlyphIndexes(m_indexes);
            run.setPositions(m_positions);
            painter.drawGlyphRun(origin, run);
        }
        m_indexes.clear();
        m_positions.clear();
    };
    for (qsizetype cell = 0; cell < row.size(); ++cell) {
        const char16_t c = row[cell].unicode();
        const Glyph &glyph = glyphOf(c);
        const qreal x = cell * m_cellWidth;
        switch (glyph.kind) {
        case Glyph::Run:
            if (glyph.font != runFont) {
                flush();
                runFont = glyph.font;
            }
            m_indexes.append(glyph.index);
            m_positions.append(QPointF(x, 0));
            break;
        case Glyph::Fitted: {
            QGlyphRun run;
            run.setRawFont(m_fonts[glyph.font]);
            run.setGlyphIndexes({glyph.index});
            run.setPositions({QPointF(0, 0)});
            painter.save();
            painter.translate(origin.x() + x + glyph.dx, origin.y() + glyph.dy);
            painter.scale(glyph.scaleX, glyph.scaleY);
            painter.drawGlyphRun(QPointF(0, 0), run);
            painter.restore();
            break;
        }
        case Glyph::Symbol:
            if (!device)
                device = painter.deviceTransform();
            drawSymbol(painter, *device, QPointF(origin.x() + x, origin.y() - m_ascent), c);
            break;
        default:
            break;
        }
    }
    flush();
}
