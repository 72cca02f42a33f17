#include "RowGlyphs.h"

#include <QTextLayout>
#include <QTextOption>

namespace {

// Rows remembered; the rows a view shows, many times over.
constexpr qsizetype kRememberedRows = 2048;

} // namespace

void RowGlyphs::setFont(const QFont &font, qreal cellWidth)
{
    if (font == m_font && cellWidth == m_cellWidth)
        return;
    m_font = font;
    m_cellWidth = cellWidth > 0 ? cellWidth : 1;
    m_rows.clear();
}

const QList<QGlyphRun> &RowGlyphs::of(QStringView row)
{
    const QString text = row.toString();
    const auto known = m_rows.constFind(text);
    if (known != m_rows.cend())
        return known.value();
    if (m_rows.size() >= kRememberedRows)
        m_rows.clear();

    QTextLayout layout(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QList<QGlyphRun> runs = line.isValid() ? line.glyphRuns() : QList<QGlyphRun>();
    // Every character is one glyph here; the layout puts it at the sum of the advances
    // before it, which is its cell's left edge within a fraction of a pixel (a fallback
    // font's advance may differ from the cell's by a 64th). Each glyph is put back on
    // its cell, so no row drifts from the grid the wrap rule counts in.
    const qreal baseline = line.isValid() ? line.ascent() : 0;
    for (QGlyphRun &run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF &position : positions) {
            const qreal cell = qRound(position.x() / m_cellWidth);
            position = QPointF(cell * m_cellWidth, position.y() - baseline);
        }
        run.setPositions(positions);
    }
    return m_rows.insert(text, runs).value();
}
