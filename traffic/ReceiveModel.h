#pragma once

// The receive views without widgets: the rows each view holds and the four counters,
// with the line rules, the wrap rule and the trim rule of the views, as plain arithmetic
// on rows. A view tells its pane how many characters fit in one of its rows; the widget
// that shows a pane paints the pane's rows as they are.

#include "Block.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// The text of one view: lines, each ending in a line break but the last, which is open.
// Characters are counted as positions, a line break as one. Positions run on over the
// life of the pane, so a position held by a widget (the top row it shows, the ends of a
// selection) still names the same character after rows are added and trimmed.
//
// Every character shows one received byte, and so does a line break that a CR makes; a
// line break the column limit makes shows none. The pane knows which byte each shown
// position stands for, counted from the first byte the model received, so that a
// selection in one view can be found in the other: each view breaks, wraps, trims and is
// cleared on its own, and their positions have nothing in common but the bytes.
//
// A view the user holds (scrolled back, a selection, the mouse pressed) names the
// positions it holds; a row the trim takes that has any of them is kept as a held row,
// shown before the rows the line rules leave, until the hold lets it go. The counters and
// the rows by the line rules are the same whether rows are held or not.
class ReceivePane {
public:
    // No wrapping: every line is one row.
    static constexpr int kUnwrapped = std::numeric_limits<int>::max();

    ReceivePane();

    // The characters one row holds (see wrapRows); the rows are worked out again, and
    // held rows, wrapped for the old width, go.
    void setColumns(int columns);
    int columns() const { return m_columns; }
    // Tells that every line is a run of equal groups of characters that break alike
    // (the hex view's "XX "): a line's rows then follow from its length, worked out once
    // per length.
    void setRowsByLength(bool byLength);
    // Characters one received byte puts on a line: 1 in the text view, 3 ("41 ") in the
    // hex view. Set before the first character.
    void setCharactersPerByte(int count) { m_charsPerByte = qMax(1, count); }
    // Tells the pane how many bytes its text stands for, counted from the first byte the
    // model received: the next character is that of byte count. Every byte is either
    // characters or a CR's line break, so the pane's bytes follow from this count, the
    // characters and which line breaks are a CR's. Told after each block is appended and
    // before it is trimmed; it costs the receive path nothing per line.
    void setReceivedBytes(qint64 count) { m_receivedBytes = count; }

    // Adds characters to the open line.
    void put(QChar c) { m_buf.push_back(c.unicode()); }
    void put(QStringView text) { m_buf.insert(m_buf.end(), text.utf16(), text.utf16() + text.size()); }
    // Adds count characters to the open line and gives where they go, to be filled in.
    char16_t *extend(qsizetype count)
    {
        const size_t at = m_buf.size();
        m_buf.resize(at + size_t(count));
        return m_buf.data() + at;
    }
    // What ends a line: a received byte (a CR), or the column limit, which no byte makes.
    enum class LineEnd { Byte, Limit };
    // Ends the open line with a line break; a new empty line is open.
    void breakLine(LineEnd end = LineEnd::Byte);

    // The trim rule of the views: while counter exceeds limit, one row goes from the top
    // and counter drops by one; then counter is set to the rows left.
    void trim(qint32 &counter, qint32 limit);
    // Empties the pane (one empty line), held rows and holds included; positions go on.
    void clear();

    // From first up to (not including) last: positions, or received bytes where said.
    struct Span {
        qint64 first = 0;
        qint64 last = 0;
        bool operator==(const Span &) const = default;
    };
    // The positions a view holds: a row the trim takes that has any of them is kept.
    // Held rows with none of them go now; no spans lets every held row go.
    void hold(std::vector<Span> spans);
    bool holding() const { return !m_holds.empty(); }
    int heldRowCount() const { return int(m_held.size()); }

    // Rows by the line rules, wrapped rows included, an empty last row not counted: the
    // rows the trim counts. Held rows are not among them.
    int rowCount();
    // Every row the view shows: the held rows, then every row by the line rules, an
    // empty last row included.
    int shownRowCount();
    // Rows the line rules have made since the pane was made, trimmed and cleared ones
    // included.
    qint64 rowsMade() { return m_rowsGone + rowCount(); }

    // One row as the view shows it: the position of its first character and its text.
    struct Row {
        qint64 position = 0;
        QStringView text;
        bool endsLine = false; // a line break follows its text (not a wrap)
    };
    // Up to count shown rows from row first on.
    std::vector<Row> rows(int first, int count);
    // The shown row that holds position (a line break belongs to the row it ends);
    // positions before the first row are in row 0, after the end in the last row, between
    // held rows and the others in the last held row before them.
    int rowAt(qint64 position);

    // The first position of the rows by the line rules.
    qint64 startPosition() const { return m_start; }
    // The first position shown: that of the first held row, if any.
    qint64 firstShownPosition() const { return m_held.empty() ? m_start : m_held.front().position; }
    qint64 endPosition() const;
    // The text of the rows by the line rules, line breaks as '\n'.
    QString text() const;
    // The shown text between two positions, clamped to the pane, line breaks as '\n';
    // rows trimmed from between held rows and the others are not in it.
    QString textBetween(qint64 from, qint64 to) const;

    // The received byte a shown position stands for, counted from the first byte the model
    // received. None for a line break the column limit made, for the end, and for a
    // position no longer shown.
    std::optional<qint64> byteAt(qint64 position) const;
    // The received bytes that the shown positions from first up to last stand for, as a
    // span of bytes; empty (first == last) when they stand for none.
    Span bytesBetween(qint64 first, qint64 last) const;
    // The shown positions that stand for the received bytes from up to (not including) to:
    // from the first of them up to after the last, so rows trimmed from between held rows
    // and the others may lie within. Empty when the pane shows none of those bytes.
    Span positionsOfBytes(qint64 from, qint64 to) const;

    // What changed since the last call: the pane was emptied, or rows went from its top.
    struct Changes {
        bool cleared = false;
        bool trimmed = false;
    };
    Changes takeChanges() { return std::exchange(m_changes, {}); }

private:
    struct Line {
        qint64 begin;    // in m_buf, counted from m_bufBase
        qint64 length;   // characters, the line break not counted
        int rows;        // -1 while not worked out
        int firstRowLength : 31; // known while rows > 1
        // The line break before it stands for a CR, not the column limit. Set as the
        // line is made, in a bit beside the first row's length: a line stays three words
        // and costs the receive path no store of its own. Its type is as wide as the
        // length's, so that Windows' layout of bit fields packs the two as well.
        unsigned afterCr : 1;
    };
    static_assert(sizeof(Line) == 3 * sizeof(qint64));
    struct HeldRow {
        qint64 position;
        QString text;
        bool endsLine;
        qint64 byteOrigin;  // the byte of position p is (p + byteOrigin) / m_charsPerByte
        bool breakIsByte;   // its line break stands for a CR
    };
    // Shown characters that share one byte arithmetic: a held row, or a line.
    struct Segment {
        qint64 position;    // of its first character
        qint64 length;      // characters, a line break not counted
        qint64 byteOrigin;  // the byte of position p is (p + byteOrigin) / m_charsPerByte
        bool breakIsByte;   // a line break follows that stands for a CR
    };
    // The byte of the first line's character at store index i is
    // (i + firstByteOrigin()) / m_charsPerByte; a line after a CR counts a byte's
    // characters more.
    qint64 firstByteOrigin() const;
    // Calls visit(segment) for every held row and every line, in position order, until
    // it returns false.
    template <typename Visit>
    void forEachSegment(Visit visit) const;
    // Where the rows of a line start; with rows by length, shared by every line as long.
    const std::vector<int> &rowStartsOf(QStringView text);
    void knowShape(Line &line);
    qint64 openLength() const;
    void bringOpenLineUpToDate();
    QStringView lineText(const Line &line) const;
    bool isHeld(qint64 first, qint64 last) const;
    void deleteFirstRow();
    void liveRows(int first, int count, std::vector<Row> &out);
    void compact();

    int m_columns = kUnwrapped;
    bool m_rowsByLength = false;
    int m_charsPerByte = 1;
    qint64 m_receivedBytes = 0; // see setReceivedBytes
    std::vector<std::vector<int>> m_startsByLength; // empty while not known
    std::vector<int> m_starts;                      // the last line worked out
    std::vector<char16_t> m_buf;
    qint64 m_bufBase = 0;      // the position in the character store of m_buf[0]
    std::deque<Line> m_lines;  // never empty; the last one is open, its end is m_buf's end
    qint64 m_closedRows = 0;   // rows of every line but the open one, all known
    qint64 m_start = 0;        // the document position of the first character
    qint64 m_rowsGone = 0;     // rows trimmed or cleared away
    std::vector<Span> m_holds;
    std::deque<HeldRow> m_held; // in position order, all before m_start
    Changes m_changes;
};

// The four receive counters and the two panes. Received bytes are taken in blocks of at
// most kBlockSize, each appended and then trimmed.
class ReceiveModel {
public:
    static constexpr qint32 kLineLimit = 100;

    ReceiveModel();

    // Consumes count bytes as consecutive blocks of at most kBlockSize bytes, each
    // appended and then trimmed (text pane first), as one poll of its own would have.
    void receive(const char *bytes, qsizetype count);
    // A double-click: empties the pane, its line counter becomes its rows (0).
    void clearText();
    void clearHex();
    // All four counters to 0, as a link opens; the panes keep their text. The bytes
    // received from now on have their places counted from the first again.
    void resetCounters();

    // Bytes received since the model was made.
    qint64 receivedBytes() const { return m_received; }
    // Received byte index (counted from the model's first), while it is among the last
    // kRecentBytes received.
    static constexpr qint64 kRecentBytes = 256 * 1024;
    std::optional<quint8> receivedByte(qint64 index) const;
    // Where received byte index stands in what was received since the counters were last
    // reset before it (as its link opened), 1 for the first byte.
    qint64 placeSinceOpen(qint64 index) const;
    qint32 RecvColumn() const { return m_RecvColumn; }
    qint32 RecvHexColumn() const { return m_RecvHexColumn; }
    qint32 RecvLineCount() const { return m_RecvLineCount; }
    qint32 RecvHexLineCount() const { return m_RecvHexLineCount; }

    ReceivePane &textPane() { return m_text; }
    ReceivePane &hexPane() { return m_hex; }
    const ReceivePane &textPane() const { return m_text; }
    const ReceivePane &hexPane() const { return m_hex; }

private:
    // Renders count bytes into both panes by the line rules, no trim.
    void AppendReceived(const char *bytes, qsizetype count);
    void keepRecent(const char *bytes, qsizetype count);

    ReceivePane m_text;
    ReceivePane m_hex;
    qint32 m_RecvColumn = 0;
    qint32 m_RecvHexColumn = 0;
    qint32 m_RecvLineCount = 0;
    qint32 m_RecvHexLineCount = 0;
    qint64 m_received = 0;
    std::vector<char> m_recent;    // the last kRecentBytes, byte i at i % kRecentBytes
    std::vector<qint64> m_openedAt; // m_received at each reset of the counters, rising
};

// The character that shows one received byte in the text view: every byte is one
// visible character (C0 controls and DEL as Control Pictures symbols).
QChar byteToDisplayChar(quint8 byte);
// Every character either view ever holds: the display character of each of the 256
// bytes (the hex digits and the blank of a hex line are among them).
QString everyViewCharacter();
