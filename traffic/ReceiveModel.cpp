#include "ReceiveModel.h"

#include "RowWrap.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr quint8 kCarriageReturn = 0x0D;
constexpr quint8 kDelete = 0x7F;
// A text line is broken once RecvColumn exceeds this, after its 81st byte.
constexpr qint32 kTextColumnLimit = 80;
// A hex line is broken once RecvHexColumn exceeds this, after its 54th byte.
constexpr qint32 kHexColumnLimit = 160;
// Characters one byte puts on a hex line: two digits and a blank.
constexpr qint32 kHexCharsPerByte = 3;
// Characters of removed lines kept in a pane's store before they are given back.
constexpr qint64 kCompactChars = 64 * 1024;

constexpr char16_t kControlPictures = 0x2400; // U+2400 + byte for the C0 controls
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kReplacement = 0xFFFD;
// The soft hyphen is drawn only where a line wraps; a hyphen stands in for it.
constexpr char16_t kSoftHyphen = 0x00AD;
constexpr char16_t kHyphen = 0x2010;

// Bytes 0x80 to 0x9F as Windows-1252 has them; 0 where it defines no character.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr std::array<char16_t, 256> makeDisplayTable()
{
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        char16_t c = char16_t(b);
        if (b < 0x20)
            c = char16_t(kControlPictures + b);
        else if (b == kDelete)
            c = kDeletePicture;
        else if (b >= 0x80 && b < 0xA0)
            c = kWindows1252High[b - 0x80] ? kWindows1252High[b - 0x80] : kReplacement;
        else if (b == kSoftHyphen)
            c = kHyphen;
        table[b] = c;
    }
    return table;
}

constexpr std::array<char16_t, 256> kDisplayTable = makeDisplayTable();

// "%02X " of every byte.
constexpr std::array<std::array<char16_t, 3>, 256> makeHexTable()
{
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::array<std::array<char16_t, 3>, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = {digits[b >> 4], digits[b & 0x0F], u' '};
    return table;
}

constexpr std::array<std::array<char16_t, 3>, 256> kHexTable = makeHexTable();

} // namespace

QChar byteToDisplayChar(quint8 byte)
{
    return QChar(kDisplayTable[byte]);
}

QString everyViewCharacter()
{
    return QString(reinterpret_cast<const QChar *>(kDisplayTable.data()), qsizetype(kDisplayTable.size()));
}

// ReceivePane

ReceivePane::ReceivePane()
{
    m_lines.push_back({0, 0, -1, 0, false});
}

void ReceivePane::setColumns(int columns)
{
    columns = qMax(0, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_startsByLength.clear();
    m_held.clear();
    m_closedRows = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        Line &line = m_lines[i];
        line.rows = -1;
        if (i + 1 < m_lines.size()) {
            knowShape(line);
            m_closedRows += line.rows;
        }
    }
}

void ReceivePane::setRowsByLength(bool byLength)
{
    m_rowsByLength = byLength;
    m_startsByLength.clear();
}

QStringView ReceivePane::lineText(const Line &line) const
{
    return QStringView(m_buf.data() + (line.begin - m_bufBase), line.length);
}

const std::vector<int> &ReceivePane::rowStartsOf(QStringView text)
{
    if (text.size() <= m_columns) {
        m_starts.assign(1, 0);
        return m_starts;
    }
    if (!m_rowsByLength) {
        m_starts = wrapRows(text, m_columns);
        return m_starts;
    }
    const auto length = size_t(text.size());
    if (length >= m_startsByLength.size())
        m_startsByLength.resize(length + 1);
    std::vector<int> &known = m_startsByLength[length];
    if (known.empty())
        known = wrapRows(text, m_columns);
    return known;
}

void ReceivePane::knowShape(Line &line)
{
    if (line.rows >= 0)
        return;
    if (line.length <= m_columns) {
        // One row: its length is the line's, and its first row's is not asked for.
        line.rows = 1;
        return;
    }
    const std::vector<int> &starts = rowStartsOf(lineText(line));
    line.rows = int(starts.size());
    line.firstRowLength = starts.size() > 1 ? starts[1] : int(line.length);
}

// Inline: both run once for every line received.
inline qint64 ReceivePane::openLength() const
{
    // Characters are added to the open line without touching its record: its length is
    // what the store holds after its start.
    return m_bufBase + qint64(m_buf.size()) - m_lines.back().begin;
}

inline void ReceivePane::bringOpenLineUpToDate()
{
    Line &open = m_lines.back();
    const qint64 length = openLength();
    if (open.length != length) {
        open.length = length;
        open.rows = -1;
    }
    knowShape(open);
}

void ReceivePane::breakLine(LineEnd end)
{
    bringOpenLineUpToDate();
    m_closedRows += m_lines.back().rows;
    // The flag as a constant in each branch: the new line is then stored in one go.
    if (end == LineEnd::Byte)
        m_lines.push_back({m_bufBase + qint64(m_buf.size()), 0, -1, 0, true});
    else
        m_lines.push_back({m_bufBase + qint64(m_buf.size()), 0, -1, 0, false});
}

qint64 ReceivePane::endPosition() const
{
    const qint64 end = m_bufBase + qint64(m_buf.size());
    // Every character from the first line's start, and a line break after every line
    // but the open one.
    return m_start + (end - m_lines.front().begin) + qint64(m_lines.size()) - 1;
}

int ReceivePane::rowCount()
{
    bringOpenLineUpToDate();
    const int rows = int(m_closedRows + m_lines.back().rows);
    // An empty last row is not counted.
    return m_lines.back().length == 0 ? rows - 1 : rows;
}

int ReceivePane::shownRowCount()
{
    bringOpenLineUpToDate();
    return heldRowCount() + int(m_closedRows + m_lines.back().rows);
}

std::vector<ReceivePane::Row> ReceivePane::rows(int first, int count)
{
    std::vector<Row> out;
    const int held = heldRowCount();
    for (int r = qMax(0, first); r < held && int(out.size()) < count; ++r) {
        const HeldRow &row = m_held[size_t(r)];
        out.push_back({row.position, row.text, row.endsLine});
    }
    liveRows(qMax(0, first - held), count, out);
    return out;
}

void ReceivePane::liveRows(int first, int count, std::vector<Row> &out)
{
    bringOpenLineUpToDate();
    qint64 position = m_start;
    int row = 0;
    for (Line &line : m_lines) {
        if (int(out.size()) >= count)
            break;
        knowShape(line);
        if (row + line.rows > first) {
            const QStringView text = lineText(line);
            const std::vector<int> starts = line.rows > 1 ? rowStartsOf(text) : std::vector<int>{0};
            for (size_t r = 0; r < starts.size() && int(out.size()) < count; ++r) {
                if (row + int(r) < first)
                    continue;
                const qsizetype end = r + 1 < starts.size() ? starts[r + 1] : text.size();
                const bool endsLine = r + 1 == starts.size() && &line != &m_lines.back();
                out.push_back({position + starts[r], text.sliced(starts[r], end - starts[r]), endsLine});
            }
        }
        row += line.rows;
        position += line.length + 1;
    }
}

int ReceivePane::rowAt(qint64 position)
{
    if (!m_held.empty() && position < m_start) {
        const auto after = std::upper_bound(m_held.begin(), m_held.end(), position,
                                            [](qint64 at, const HeldRow &row) { return at < row.position; });
        return after == m_held.begin() ? 0 : int(after - m_held.begin()) - 1;
    }
    bringOpenLineUpToDate();
    qint64 lineStart = m_start;
    int row = heldRowCount();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        Line &line = m_lines[i];
        knowShape(line);
        const bool last = i + 1 == m_lines.size();
        if (position <= lineStart + line.length || last) {
            if (line.rows == 1 || position <= lineStart)
                return row;
            const std::vector<int> &starts = rowStartsOf(lineText(line));
            int r = 0;
            while (r + 1 < int(starts.size()) && lineStart + starts[size_t(r) + 1] <= position)
                ++r;
            return row + r;
        }
        row += line.rows;
        lineStart += line.length + 1;
    }
    return row;
}

void ReceivePane::hold(std::vector<Span> spans)
{
    std::erase_if(spans, [](const Span &span) { return span.last <= span.first; });
    m_holds = std::move(spans);
    std::erase_if(m_held, [this](const HeldRow &row) {
        return !isHeld(row.position, row.position + row.text.size() + (row.endsLine ? 1 : 0));
    });
}

bool ReceivePane::isHeld(qint64 first, qint64 last) const
{
    // An empty row still takes the place of its start.
    last = qMax(last, first + 1);
    for (const Span &span : m_holds) {
        if (first < span.last && span.first < last)
            return true;
    }
    return false;
}

void ReceivePane::deleteFirstRow()
{
    const bool closed = m_lines.size() > 1;
    Line &first = m_lines.front();
    if (closed)
        knowShape(first);
    else
        bringOpenLineUpToDate();
    if (!m_holds.empty()) {
        // A row with a position the view holds stays, as it is shown.
        const bool wraps = first.rows > 1;
        const qint64 length = wraps ? first.firstRowLength : first.length;
        const bool endsLine = closed && !wraps;
        if (isHeld(m_start, m_start + length + (endsLine ? 1 : 0))) {
            m_held.push_back({m_start, lineText(first).first(length).toString(), endsLine,
                              firstByteOrigin() + first.begin - m_start, endsLine && m_lines[1].afterCr});
        }
    }
    if (first.rows > 1) {
        // A first row that ends in a wrap loses only its own characters.
        if (closed)
            m_closedRows -= first.rows;
        first.begin += first.firstRowLength;
        first.length -= first.firstRowLength;
        m_start += first.firstRowLength;
        first.rows = -1;
        if (closed) {
            knowShape(first);
            m_closedRows += first.rows;
        }
    } else if (closed) {
        // The row with the line break that ends it.
        m_closedRows -= first.rows;
        m_start += first.length + 1;
        m_lines.pop_front();
    } else {
        m_start += first.length;
        first.begin += first.length;
        first.length = 0;
        first.rows = -1;
    }
}

void ReceivePane::trim(qint32 &counter, qint32 limit)
{
    if (counter <= limit)
        return;
    m_rowsGone += counter - limit;
    while (counter > limit) {
        --counter;
        deleteFirstRow();
    }
    counter = rowCount();
    m_changes.trimmed = true;
    compact();
}

void ReceivePane::clear()
{
    m_rowsGone += rowCount();
    m_held.clear();
    m_holds.clear();
    const qint64 end = endPosition();
    m_buf.clear();
    m_bufBase = 0;
    m_lines.clear();
    m_lines.push_back({0, 0, -1, 0, false});
    m_closedRows = 0;
    m_start = end;
    m_changes.cleared = true;
}

void ReceivePane::compact()
{
    const qint64 unused = m_lines.front().begin - m_bufBase;
    if (unused < kCompactChars || unused < qint64(m_buf.size()) / 2)
        return;
    m_buf.erase(m_buf.begin(), m_buf.begin() + unused);
    m_bufBase += unused;
}

QString ReceivePane::text() const
{
    return textBetween(m_start, endPosition());
}

QString ReceivePane::textBetween(qint64 from, qint64 to) const
{
    QString out;
    if (to <= from)
        return out;
    for (const HeldRow &row : m_held) {
        const qint64 end = row.position + row.text.size();
        if (end < from || row.position >= to)
            continue;
        const qint64 skip = qMax<qint64>(0, from - row.position);
        out.append(QStringView(row.text).sliced(skip, qMin(end, to) - row.position - skip));
        if (row.endsLine && end >= from && end < to)
            out.append(u'\n');
    }
    qint64 at = m_start;
    for (size_t i = 0; i < m_lines.size() && at < to; ++i) {
        const Line &line = m_lines[i];
        const bool last = i + 1 == m_lines.size();
        const qint64 length = last ? openLength() : line.length;
        const qint64 lineEnd = at + length + (last ? 0 : 1);
        if (lineEnd > from) {
            const qint64 skip = qMax<qint64>(0, from - at);
            const qint64 take = qMin(length, to - at) - skip;
            if (take > 0)
                out.append(QStringView(m_buf.data() + (line.begin - m_bufBase) + skip, take));
            if (!last && lineEnd <= to)
                out.append(u'\n');
        }
        at = lineEnd;
    }
    return out;
}

qint64 ReceivePane::firstByteOrigin() const
{
    // From the end of the store, the next byte's place, back over every CR between lines.
    qint64 origin = m_charsPerByte * m_receivedBytes - (m_bufBase + qint64(m_buf.size()));
    for (size_t i = 1; i < m_lines.size(); ++i)
        origin -= m_lines[i].afterCr ? m_charsPerByte : 0;
    return origin;
}

template <typename Visit>
void ReceivePane::forEachSegment(Visit visit) const
{
    for (const HeldRow &row : m_held) {
        if (!visit(Segment{row.position, row.text.size(), row.byteOrigin, row.breakIsByte}))
            return;
    }
    qint64 at = m_start;
    qint64 origin = firstByteOrigin();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        const bool last = i + 1 == m_lines.size();
        const qint64 length = last ? openLength() : line.length;
        const bool crEnds = !last && m_lines[i + 1].afterCr;
        if (!visit(Segment{at, length, origin + line.begin - at, crEnds}))
            return;
        at += length + 1;
        origin += crEnds ? m_charsPerByte : 0;
    }
}

std::optional<qint64> ReceivePane::byteAt(qint64 position) const
{
    std::optional<qint64> byte;
    forEachSegment([&](const Segment &segment) {
        const qint64 end = segment.position + segment.length;
        if (position < segment.position)
            return false;
        if (position < end || (position == end && segment.breakIsByte))
            byte = (position + segment.byteOrigin) / m_charsPerByte;
        // A held row that ends in a wrap is followed by the rest of its line at its end.
        return !byte && position >= end;
    });
    return byte;
}

namespace {

// The smallest span from the first of the spans taken, in order, to the end of the last.
struct SpanHull {
    ReceivePane::Span span;
    bool any = false;

    void take(qint64 first, qint64 last)
    {
        if (!any)
            span.first = first;
        span.last = last;
        any = true;
    }
};

} // namespace

ReceivePane::Span ReceivePane::bytesBetween(qint64 first, qint64 last) const
{
    SpanHull bytes;
    forEachSegment([&](const Segment &segment) {
        const qint64 end = segment.position + segment.length;
        if (segment.position >= last)
            return false;
        const qint64 from = qMax(first, segment.position);
        const qint64 to = qMin(last, end);
        if (from < to)
            bytes.take((from + segment.byteOrigin) / m_charsPerByte,
                       (to - 1 + segment.byteOrigin) / m_charsPerByte + 1);
        if (segment.breakIsByte && first <= end && end < last) {
            const qint64 cr = (end + segment.byteOrigin) / m_charsPerByte;
            bytes.take(cr, cr + 1);
        }
        return true;
    });
    return bytes.span;
}

ReceivePane::Span ReceivePane::positionsOfBytes(qint64 from, qint64 to) const
{
    SpanHull positions;
    forEachSegment([&](const Segment &segment) {
        // Bytes only grow along the positions: from a segment whose first byte is to on,
        // none is wanted.
        if (segment.position + segment.byteOrigin >= to * m_charsPerByte)
            return false;
        // The characters of byte b are the positions p with b == (p + byteOrigin) / n.
        const qint64 end = segment.position + segment.length;
        const qint64 first = qMax(segment.position, from * m_charsPerByte - segment.byteOrigin);
        const qint64 last = qMin(end, to * m_charsPerByte - segment.byteOrigin);
        if (first < last)
            positions.take(first, last);
        if (segment.breakIsByte) {
            const qint64 cr = (end + segment.byteOrigin) / m_charsPerByte;
            if (from <= cr && cr < to)
                positions.take(end, end + 1);
        }
        return true;
    });
    return positions.span;
}

// ReceiveModel

ReceiveModel::ReceiveModel()
{
    m_hex.setRowsByLength(true);
    m_hex.setCharactersPerByte(kHexCharsPerByte);
}

void ReceiveModel::receive(const char *bytes, qsizetype count)
{
    keepRecent(bytes, count);
    for (qsizetype at = 0; at < count; at += kBlockSize) {
        AppendReceived(bytes + at, qMin<qsizetype>(kBlockSize, count - at));
        m_text.setReceivedBytes(m_received);
        m_hex.setReceivedBytes(m_received);
        m_text.trim(m_RecvLineCount, kLineLimit);
        m_hex.trim(m_RecvHexLineCount, kLineLimit);
    }
}

void ReceiveModel::AppendReceived(const char *bytes, qsizetype count)
{
    m_received += qMax<qsizetype>(count, 0);
    // Byte by byte, each byte goes to both panes and either may break its line after
    // it. Between two CRs and two breaks the bytes are a run that only adds characters,
    // so the loop takes whole runs: up to the next CR or the next break of either pane.
    qsizetype at = 0;
    while (at < count) {
        if (static_cast<quint8>(bytes[at]) == kCarriageReturn) {
            m_text.breakLine(ReceivePane::LineEnd::Byte);
            m_RecvColumn = 0;
            ++m_RecvLineCount;
            m_hex.breakLine(ReceivePane::LineEnd::Byte);
            m_RecvHexColumn = 0;
            ++m_RecvHexLineCount;
            ++at;
            continue;
        }
        // Bytes until each pane breaks: the text line after its column passes the
        // limit, the hex line once its column does.
        const qsizetype textRoom = qMax(1, kTextColumnLimit + 1 - m_RecvColumn);
        const qsizetype hexRoom = qMax(1, (kHexColumnLimit - m_RecvHexColumn) / kHexCharsPerByte + 1);
        const qsizetype most = qMin(qMin(textRoom, hexRoom), count - at);
        const auto *run = reinterpret_cast<const quint8 *>(bytes + at);
        const void *cr = std::memchr(run, kCarriageReturn, size_t(most));
        const qsizetype length = cr ? static_cast<const quint8 *>(cr) - run : most;

        char16_t *text = m_text.extend(length);
        char16_t *hex = m_hex.extend(length * kHexCharsPerByte);
        for (qsizetype i = 0; i < length; ++i) {
            text[i] = kDisplayTable[run[i]];
            const auto &digits = kHexTable[run[i]];
            hex[0] = digits[0];
            hex[1] = digits[1];
            hex[2] = digits[2];
            hex += kHexCharsPerByte;
        }
        at += length;

        m_RecvColumn += qint32(length);
        if (m_RecvColumn > kTextColumnLimit) {
            m_text.breakLine(ReceivePane::LineEnd::Limit);
            m_RecvColumn = 0;
            ++m_RecvLineCount;
        }
        m_RecvHexColumn += qint32(length) * kHexCharsPerByte;
        if (m_RecvHexColumn > kHexColumnLimit) {
            m_hex.breakLine(ReceivePane::LineEnd::Limit);
            m_RecvHexColumn = 0;
            ++m_RecvHexLineCount;
        }
    }
}

void ReceiveModel::clearText()
{
    m_text.clear();
    m_RecvLineCount = m_text.rowCount();
}

void ReceiveModel::clearHex()
{
    m_hex.clear();
    m_RecvHexLineCount = m_hex.rowCount();
}

void ReceiveModel::keepRecent(const char *bytes, qsizetype count)
{
    if (count <= 0)
        return;
    if (m_recent.empty())
        m_recent.resize(size_t(kRecentBytes));
    // Only the last kRecentBytes of a read can stay.
    const qsizetype skipped = qMax<qsizetype>(0, count - kRecentBytes);
    qint64 index = m_received + skipped;
    for (qsizetype at = skipped; at < count;) {
        const qint64 slot = index % kRecentBytes;
        const qsizetype length = qMin<qsizetype>(count - at, kRecentBytes - slot);
        std::memcpy(m_recent.data() + slot, bytes + at, size_t(length));
        at += length;
        index += length;
    }
}

std::optional<quint8> ReceiveModel::receivedByte(qint64 index) const
{
    if (index < 0 || index >= m_received || index < m_received - kRecentBytes || m_recent.empty())
        return std::nullopt;
    return static_cast<quint8>(m_recent[size_t(index % kRecentBytes)]);
}

qint64 ReceiveModel::placeSinceOpen(qint64 index) const
{
    const auto after = std::upper_bound(m_openedAt.begin(), m_openedAt.end(), index);
    const qint64 openedAt = after == m_openedAt.begin() ? 0 : *(after - 1);
    return index - openedAt + 1;
}

void ReceiveModel::resetCounters()
{
    if (m_openedAt.empty() || m_openedAt.back() != m_received)
        m_openedAt.push_back(m_received);
    m_RecvColumn = 0;
    m_RecvHexColumn = 0;
    m_RecvLineCount = 0;
    m_RecvHexLineCount = 0;
}
