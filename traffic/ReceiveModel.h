#pragma once

// The receive views without widgets: the rows each view holds and the four counters,
// with the line rules and the trim rule of the views, as plain arithmetic on rows. A view
// tells the model how it lays out a line (RowRule); the widgets are brought up to the
// model's text whenever it suits them (ReceiveViews does it at most once per frame).

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <limits>
#include <vector>

// How a view lays out one line of its text: the rows it takes (at least 1) and the
// characters on its first row.
struct RowShape {
    int rows = 1;
    int firstRowLength = 0;
};

// How a view lays out its lines: a line of at most oneRowChars characters is one row;
// layout gives the shape of any longer one.
struct RowRule {
    int oneRowChars = std::numeric_limits<int>::max();
    std::function<RowShape(QStringView line)> layout;
};

// The text of one view: lines, each ending in a line break but the last, which is open.
// Characters are counted as a text document counts positions: a line break is one.
// Positions run on over the life of the pane, so a widget that holds an older state can
// tell what was removed from the start and what was added at the end since.
class ReceivePane {
public:
    ReceivePane();

    // Forgets the shapes learnt so far; later rows follow rule.
    void setRowRule(RowRule rule);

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
    // Ends the open line with a line break; a new empty line is open.
    void breakLine();

    // The trim rule of the views: while counter exceeds limit, one row goes from the top
    // and counter drops by one; then counter is set to the rows left.
    void trim(qint32 &counter, qint32 limit);
    // Empties the pane (one empty line); positions go on.
    void clear();

    // Rows as the view shows them, wrapped rows included, an empty last row not counted.
    int rowCount();

    qint64 startPosition() const { return m_start; }
    qint64 endPosition() const;
    // The text from position (not before startPosition()) to the end, line breaks as '\n'.
    QString textFrom(qint64 position) const;
    QString text() const { return textFrom(m_start); }
    // The lines held, the open one last, each without its line break.
    qsizetype lineCount() const { return qsizetype(m_lines.size()); }
    QStringView lineAt(qsizetype index) const;
    // How many times the pane was cleared.
    quint64 clears() const { return m_clears; }

private:
    struct Line {
        qint64 begin;    // in m_buf, counted from m_bufBase
        qint64 length;   // characters, the line break not counted
        int rows;        // -1 while not worked out
        int firstRowLength;
    };
    RowShape shapeOf(const Line &line) const;
    void knowShape(Line &line);
    QStringView lineText(const Line &line) const;
    void deleteFirstRow();
    void compact();

    RowRule m_rule;
    std::vector<char16_t> m_buf;
    qint64 m_bufBase = 0;      // the position in the character store of m_buf[0]
    std::deque<Line> m_lines;  // never empty; the last one is open, its end is m_buf's end
    qint64 m_closedRows = 0;   // rows of every line but the open one, all known
    qint64 m_start = 0;        // the document position of the first character
    quint64 m_clears = 0;
};

// The four receive counters and the two panes. A block of received bytes (the bytes one
// read of the old 1 ms poll brought, at most 1024) is appended and then trimmed.
class ReceiveModel {
public:
    static constexpr int kBlockSize = 1024;
    static constexpr qint32 kLineLimit = 100;

    void setTextRowRule(RowRule rule) { m_text.setRowRule(std::move(rule)); }
    void setHexRowRule(RowRule rule) { m_hex.setRowRule(std::move(rule)); }

    // Consumes count bytes as consecutive blocks of at most kBlockSize bytes, each
    // appended and then trimmed (text pane first), as one poll of its own would have.
    void receive(const char *bytes, qsizetype count);
    // Renders count bytes into both panes, no trim.
    void append(const char *bytes, qsizetype count);
    void trimText() { m_text.trim(m_RecvLineCount, kLineLimit); }
    void trimHex() { m_hex.trim(m_RecvHexLineCount, kLineLimit); }
    // A double-click: empties the pane, its line counter becomes its rows (0).
    void clearText();
    void clearHex();
    // All four counters to 0; the panes keep their text.
    void resetCounters();

    // Bytes received since the model was made.
    qint64 receivedBytes() const { return m_received; }
    qint32 RecvColumn() const { return m_RecvColumn; }
    qint32 RecvHexColumn() const { return m_RecvHexColumn; }
    qint32 RecvLineCount() const { return m_RecvLineCount; }
    qint32 RecvHexLineCount() const { return m_RecvHexLineCount; }

    ReceivePane &textPane() { return m_text; }
    ReceivePane &hexPane() { return m_hex; }
    const ReceivePane &textPane() const { return m_text; }
    const ReceivePane &hexPane() const { return m_hex; }

private:
    ReceivePane m_text;
    ReceivePane m_hex;
    qint32 m_RecvColumn = 0;
    qint32 m_RecvHexColumn = 0;
    qint32 m_RecvLineCount = 0;
    qint32 m_RecvHexLineCount = 0;
    qint64 m_received = 0;
};

// The character that shows one received byte in the text view: every byte is one
// visible character (C0 controls and DEL as Control Pictures symbols).
QChar byteToDisplayChar(quint8 byte);
// Every character either view ever holds: the display character of each of the 256
// bytes (the hex digits and the blank of a hex line are among them).
QString everyViewCharacter();
