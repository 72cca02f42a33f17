#pragma once

// Endless byte streams for the floods, readable at any position, and the texts the
// receive views must show for them, worked out as the bytes arrive. Nothing here
// grows with the length of a stream.

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

// The byte at a position of a stream.
using ByteStream = std::function<char(qint64 position)>;

// Lines of 9 digits and a CR: "000000000\r", "000000001\r", ... A view's last line
// names how many lines came before it, so a lost or repeated line shows.
inline char numberedLineByte(qint64 position)
{
    constexpr int kLineBytes = 10;
    static constexpr std::array<qint64, 9> kPowers = {100000000, 10000000, 1000000, 100000, 10000,
                                                      1000,      100,      10,      1};
    const int column = int(position % kLineBytes);
    if (column == kLineBytes - 1)
        return '\r';
    const qint64 line = (position / kLineBytes) % 1000000000;
    return char('0' + line / kPowers[column] % 10);
}

// Printable ASCII and blanks, never a CR: only the forced breaks end the lines.
inline char printableByte(qint64 position)
{
    constexpr int kPrintable = 95;
    return char(' ' + position % kPrintable);
}

// What the two views must show for a stream of printable ASCII and CR, by the
// rendering rules: CR ends the line in both views, a text line breaks after its 81st
// byte, a hex line after its 54th, each byte is its character and "XX " in hex. A line
// break shows as U+2029, as a document reports it. The texts come out in two queues
// that the views' updates consume; each character is marked when it completes a byte.
class ExpectedViews {
public:
    explicit ExpectedViews(ByteStream stream) : m_stream(std::move(stream)) {}

    // The next expected character of the text view (hex: of the hex view), rendering
    // more of the stream when the queue is empty. completesByte tells whether the
    // character is the last one that a byte of the stream puts into that view.
    QChar nextText(bool *completesByte) { return next(m_text, completesByte); }
    QChar nextHex(bool *completesByte) { return next(m_hex, completesByte); }

    // False when a byte that the rules do not cover came up (the texts are then wrong).
    bool covered() const { return m_covered; }

    // Passes over the stream up to position without putting out its texts, as if the
    // views had been cleared there. Only before the first character is taken.
    void skipTo(qint64 position)
    {
        for (; m_position < position; ++m_position) {
            if (m_stream(m_position) == '\r') {
                m_column = m_hexColumn = 0;
                continue;
            }
            if (++m_column > kTextColumnLimit)
                m_column = 0;
            m_hexColumn += 3;
            if (m_hexColumn > kHexColumnLimit)
                m_hexColumn = 0;
        }
    }

    // The characters rendered but not yet taken, taken now; renders nothing more.
    QString takeRenderedText() { return takeRendered(m_text); }
    QString takeRenderedHex() { return takeRendered(m_hex); }

private:
    struct Queue {
        QString chars;
        QByteArray marks; // 1 where a character completes a byte
        qsizetype head = 0;

        void push(QChar c, bool mark)
        {
            chars += c;
            marks += char(mark);
        }
    };

    static constexpr QChar kBreak = QChar(u'\u2029');
    static constexpr int kTextColumnLimit = 80;
    static constexpr int kHexColumnLimit = 160;
    static constexpr qsizetype kCompactAt = 4096;

    QChar next(Queue &queue, bool *completesByte)
    {
        while (queue.head == queue.chars.size())
            render(m_stream(m_position++));
        const QChar c = queue.chars[queue.head];
        *completesByte = queue.marks[queue.head] != 0;
        if (++queue.head >= kCompactAt) {
            queue.chars.remove(0, queue.head);
            queue.marks.remove(0, queue.head);
            queue.head = 0;
        }
        return c;
    }

    static QString takeRendered(Queue &queue)
    {
        const QString rest = queue.chars.mid(queue.head);
        queue = {};
        return rest;
    }

    void render(char byte)
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        if (byte == '\r') {
            m_text.push(kBreak, true);
            m_hex.push(kBreak, true);
            m_column = m_hexColumn = 0;
            return;
        }
        if (byte < ' ' || byte > '~')
            m_covered = false;
        m_text.push(QLatin1Char(byte), true);
        if (++m_column > kTextColumnLimit) {
            m_text.push(kBreak, false);
            m_column = 0;
        }
        const auto value = static_cast<unsigned char>(byte);
        m_hex.push(QLatin1Char(kDigits[value >> 4]), false);
        m_hex.push(QLatin1Char(kDigits[value & 0x0F]), false);
        m_hex.push(QLatin1Char(' '), true);
        m_hexColumn += 3;
        if (m_hexColumn > kHexColumnLimit) {
            m_hex.push(kBreak, false);
            m_hexColumn = 0;
        }
    }

    ByteStream m_stream;
    qint64 m_position = 0;
    Queue m_text;
    Queue m_hex;
    int m_column = 0;
    int m_hexColumn = 0;
    bool m_covered = true;
};

// Both views' texts at the end of the first length bytes of a stream, from about
// tailBytes before that end (possibly from the middle of a line), with the line breaks
// as '\n', as a view's plain text has them. A view's text must be the end of these.
struct RenderedEnd {
    QString text;
    QString hex;
};

inline RenderedEnd renderEnd(const ByteStream &stream, qint64 length, qint64 tailBytes)
{
    ExpectedViews expected(stream);
    const qint64 start = qMax<qint64>(0, length - tailBytes);
    expected.skipTo(start);
    RenderedEnd end;
    qint64 textBytes = start;
    qint64 hexBytes = start;
    // Taken in step, so neither queue holds much more than the other.
    while (textBytes < length || hexBytes < length) {
        bool completesByte = false;
        if (textBytes < length && (textBytes <= hexBytes || hexBytes == length)) {
            end.text += expected.nextText(&completesByte);
            textBytes += completesByte;
        } else {
            end.hex += expected.nextHex(&completesByte);
            hexBytes += completesByte;
        }
    }
    // A forced break that followed the last byte.
    end.text += expected.takeRenderedText();
    end.hex += expected.takeRenderedHex();
    end.text.replace(QChar(u'\u2029'), QLatin1Char('\n'));
    end.hex.replace(QChar(u'\u2029'), QLatin1Char('\n'));
    return end;
}
