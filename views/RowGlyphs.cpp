#include "RowGlyphs.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

RowGlyphs::RowGlyphs() = default;
RowGlyphs::~RowGlyphs() = default;

void RowGlyphs::setFont(const QFont &font, qreal cellWidth)
{
    if (font == m_font && cellWidth == m_cellWidth)
        return;
    m_font = font;
    m_cellWidth = cellWidth > 0 ? cellWidth : 1;
    for (auto &page : m_pages)
        page.reset();
    m_fonts.clear();
}

const RowGlyphs::Glyph &RowGlyphs::glyphOf(char16_t c)
{
    auto &page = m_pages[c >> 8];
    if (!page)
        page = std::make_unique<std::array<Glyph, 256>>();
    Glyph &glyph = (*page)[c & 0xFF];
    if (glyph.font >= 0)
        return glyph;
    // The font and glyph the text layout picks for the character alone: its fallback
    // choice is the one any row of the view would get.
    QTextLayout layout(QString(QChar(c)), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    glyph.font = -2; // draws nothing
    if (!runs.isEmpty() && !runs.front().glyphIndexes().isEmpty()) {
        const QRawFont font = runs.front().rawFont();
        qsizetype which = m_fonts.indexOf(font);
        if (which < 0) {
            m_fonts.append(font);
            which = m_fonts.size() - 1;
        }
        glyph.font = int(which);
        glyph.index = runs.front().glyphIndexes().front();
    }
    return glyph;
}

void RowGlyphs::draw(QPainter &painter, QPointF origin, QStringView row)
{
    int runFont = -1;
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
        if (c == u' ')
            continue; // a blank draws nothing
        const Glyph &glyph = glyphOf(c);
        if (glyph.font < 0)
            continue;
        if (glyph.font != runFont) {
            flush();
            runFont = glyph.font;
        }
        m_indexes.append(glyph.index);
        m_positions.append(QPointF(cell * m_cellWidth, 0));
    }
    flush();
}
