#include "RowPainter.h"

#include "ReceiveModel.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace {

// Sub-pixel units of an advance.
constexpr qreal kUnitsPerPixel = GlyphTiles::kUnitsPerPixel;
// Pixels past a glyph's outline that its rasterising may still reach.
constexpr int kBlendReach = 2;
// More fonts than this in one view is not worth a table of row metrics per set of them.
constexpr int kMostFonts = 8;

// One row of text laid out as a view lays out a row: leading included, no wrapping.
struct LaidOutRow {
    QTextLayout layout;
    QTextLine line;

    LaidOutRow(const QString &text, const QFont &font) : layout(text, font)
    {
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        line.setLeadingIncluded(true);
        line.setLineWidth(std::numeric_limits<int>::max() / 2);
        layout.endLayout();
    }
};

} // namespace

RowPainter::RowPainter() = default;
RowPainter::~RowPainter() = default;

bool RowPainter::setFont(const QFont &font)
{
    if (font == m_font && !m_metrics.empty())
        return m_usable;
    m_font = font;
    m_usable = false;
    for (auto &page : m_glyphs)
        page.reset();
    m_fonts.clear();
    m_tiles.clear();
    m_addedGlyphs.clear();
    m_addedPositions.clear();
    m_addedFont = -1;
    m_sample.clear();
    m_metrics.assign(1, RowMetrics{});
    m_widestAdvance = 0;
    m_overhang = kBlendReach;
    m_shortestStep = 0;
    // A shaped font may join or substitute glyphs across characters.
    if (!(font.styleStrategy() & QFont::PreferNoShaping))
        return false;

    int slotCount = 0;
    for (const QChar c : everyViewCharacter()) {
        if (slotCount == GlyphTiles::kSlots)
            return false;
        const LaidOutRow row(QString(c), font);
        const QList<QGlyphRun> runs = row.layout.glyphRuns();
        if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1)
            return false;
        const QRawFont raw = runs.first().rawFont();
        qsizetype fontIndex = m_fonts.indexOf(raw);
        if (fontIndex < 0) {
            if (m_fonts.size() == kMostFonts)
                return false;
            fontIndex = m_fonts.size();
            m_fonts.append(raw);
            m_sample.append(c);
        }
        auto &page = m_glyphs[c.unicode() >> 8];
        if (!page)
            page = std::make_unique<std::array<Glyph, 256>>();
        Glyph &glyph = (*page)[c.unicode() & 0xFF];
        glyph.index = runs.first().glyphIndexes().first();
        glyph.advance = qint32(std::lround(row.line.naturalTextWidth() * kUnitsPerPixel));
        glyph.font = quint8(fontIndex);
        glyph.slot = quint16(slotCount++);
        glyph.blank = raw.pathForGlyph(glyph.index).isEmpty() && raw.boundingRect(glyph.index).isEmpty();
        m_widestAdvance = qMax(m_widestAdvance, qreal(glyph.advance) / kUnitsPerPixel);
        if (!glyph.blank) {
            const qreal past = raw.boundingRect(glyph.index).right() - qreal(glyph.advance) / kUnitsPerPixel;
            m_overhang = qMax(m_overhang, int(std::ceil(past)) + kBlendReach);
        }
    }
    m_metrics.assign(size_t(1) << m_fonts.size(), RowMetrics{});
    // A row is as tall as the tallest font in it.
    qreal shortest = std::numeric_limits<qreal>::max();
    for (const QChar c : std::as_const(m_sample))
        shortest = std::min(shortest, metrics(QString(c)).step);
    m_shortestStep = shortest;
    m_usable = true;
    return true;
}

const RowPainter::Glyph *RowPainter::glyphOf(char16_t c) const
{
    const auto &page = m_glyphs[c >> 8];
    if (!page)
        return nullptr;
    const Glyph &glyph = (*page)[c & 0xFF];
    return glyph.advance < 0 ? nullptr : &glyph;
}

bool RowPainter::knows(QStringView row) const
{
    if (!m_usable)
        return false;
    for (const QChar c : row) {
        if (!glyphOf(c.unicode()))
            return false;
    }
    return true;
}

quint32 RowPainter::fontsOf(QStringView row) const
{
    quint32 fonts = 0;
    for (const QChar c : row)
        fonts |= 1u << glyphOf(c.unicode())->font;
    return fonts;
}

RowPainter::RowMetrics RowPainter::metrics(QStringView row)
{
    // A row's height and baseline come from the fonts it draws in: laying out one
    // character of each gives them as the view's layout works them out.
    const quint32 fonts = fontsOf(row);
    RowMetrics &known = m_metrics[fonts];
    if (known.height <= 0) {
        QString sample;
        for (int i = 0; i < m_fonts.size(); ++i) {
            if (fonts & (1u << i))
                sample += m_sample[i];
        }
        const LaidOutRow laidOut(sample, m_font);
        known.height = laidOut.line.height();
        known.ascent = laidOut.line.ascent();
        known.textHeight = laidOut.line.naturalTextRect().height();
        known.step = known.height;
        if (laidOut.line.leading() < 0)
            known.step += std::ceil(laidOut.line.leading());
    }
    return known;
}

void RowPainter::begin(QPainter &painter, const QColor &background)
{
    m_tiles.begin(painter, background);
}

qreal RowPainter::add(QPainter &painter, QStringView row, qreal x, qreal baseline)
{
    if (m_tiles.active())
        m_tiles.startRow(baseline);
    // Positions are added up in 1/64 pixel, as the layout adds advances, so every glyph
    // lands on the very sub-pixel position the layout gives it.
    const qint64 left = std::llround(x * kUnitsPerPixel);
    qint64 advanced = 0;
    for (const QChar c : row) {
        const Glyph *glyph = glyphOf(c.unicode());
        const qint64 at = left + advanced;
        advanced += glyph->advance;
        if (glyph->blank)
            continue;
        if (m_tiles.active()) {
            const QRawFont &font = m_fonts[glyph->font];
            const GlyphTiles::Step step = m_tiles.place(font, glyph->index, glyph->slot, at);
            if (step == GlyphTiles::Step::Copied)
                continue;
            if (step == GlyphTiles::Step::Check) {
                drawAdded(painter);
                m_tiles.check(painter, font, glyph->index, glyph->slot, at);
                continue;
            }
        }
        // Where glyphs of two fonts touch, the one drawn later blends over the other.
        if (glyph->font != m_addedFont) {
            drawAdded(painter);
            m_addedFont = glyph->font;
        }
        m_addedGlyphs.push_back(glyph->index);
        m_addedPositions.push_back(QPointF(qreal(at) / kUnitsPerPixel, baseline));
    }
    return qreal(left + advanced) / kUnitsPerPixel;
}

void RowPainter::finish(QPainter &painter)
{
    drawAdded(painter);
    m_tiles.end();
}

void RowPainter::drawAdded(QPainter &painter)
{
    if (!m_addedGlyphs.empty()) {
        QGlyphRun run;
        run.setRawFont(m_fonts[m_addedFont]);
        run.setRawData(m_addedGlyphs.data(), m_addedPositions.data(), int(m_addedGlyphs.size()));
        painter.drawGlyphRun(QPointF(0, 0), run);
        m_addedGlyphs.clear();
        m_addedPositions.clear();
    }
    m_addedFont = -1;
}
