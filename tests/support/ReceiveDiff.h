#pragma once

// The receive views side by side with the reference renderer (per-block AppendReceived on
// real text views, then the two trims): the same blocks go to both, and after every block
// both views' texts, their rows and all four counters must be identical. A view the user
// holds shows rows of its own before those: its rows are the reference's after its held
// ones. Every row, held ones too, must show the received bytes its pane says it stands
// for. Used by tst_receive_model and fuzz_receive_model.
//
//   ReceiveDiff diff(width);
//   diff.block(bytes);                  // one poll's block, 1 to 1024 bytes
//   if (const QString why = diff.mismatch(); !why.isEmpty()) ... // what differs
//   why = diff.select(true, first, last); // a selection in the hex view, lit in the text view

#include "ReceiveModel.h"
#include "ReceiveViews.h"
#include "ReferenceViews.h"
#include "view_pair.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QWidget>

class ReceiveDiff {
public:
    // Views width pixels wide (the window's are ViewPair::kDesignWidth), shown or not.
    explicit ReceiveDiff(int width = ViewPair::kDesignWidth, bool shown = false)
    {
        m_reference.setViewWidth(width);
        m_model.setViewWidth(width);
        if (shown) {
            m_reference.window.show();
            m_model.window.show();
        }
    }

    // One poll that brought bytes: the reference renders and trims them as the poll did;
    // the model takes them as one read.
    void block(QByteArrayView bytes)
    {
        m_referenceViews.AppendReceived(bytes.data(), int(bytes.size()));
        m_referenceViews.trimTextView();
        m_referenceViews.trimHexView();
        m_modelViews.receive(bytes.data(), bytes.size());
        m_received += bytes;
    }
    // Several polls' blocks, given to the model as one bulk read.
    void bulk(QByteArrayView bytes)
    {
        for (qsizetype at = 0; at < bytes.size(); at += kBlockSize) {
            const QByteArrayView part = bytes.sliced(at, qMin<qsizetype>(kBlockSize, bytes.size() - at));
            m_referenceViews.AppendReceived(part.data(), int(part.size()));
            m_referenceViews.trimTextView();
            m_referenceViews.trimHexView();
        }
        m_modelViews.receive(bytes.data(), bytes.size());
        m_received += bytes;
    }
    // Double-clicks.
    void clearText()
    {
        m_referenceViews.clearTextView();
        m_modelViews.clearTextView();
    }
    void clearHex()
    {
        m_referenceViews.clearHexView();
        m_modelViews.clearHexView();
    }
    // A close and a reopen: the views keep their text, the counters start again.
    void reopen()
    {
        m_referenceViews.resetCounters();
        m_modelViews.resetCounters();
    }

    // Empty when both sides agree; else what differs.
    QString mismatch()
    {
        m_modelViews.paintNow();
        QString why;
        const auto counter = [&](const char *name, qint32 reference, qint32 model) {
            if (reference != model)
                why += QStringLiteral("%1: reference %2, model %3; ").arg(QLatin1String(name)).arg(reference).arg(model);
        };
        counter("RecvColumn", m_referenceViews.RecvColumn(), m_modelViews.RecvColumn());
        counter("RecvHexColumn", m_referenceViews.RecvHexColumn(), m_modelViews.RecvHexColumn());
        counter("RecvLineCount", m_referenceViews.RecvLineCount(), m_modelViews.RecvLineCount());
        counter("RecvHexLineCount", m_referenceViews.RecvHexLineCount(), m_modelViews.RecvHexLineCount());
        const auto view = [&](const char *name, const QPlainTextEdit *reference, const ReceiveView *model,
                              const QStringList &referenceRows) {
            const QString expected = referenceText(reference);
            const QString shown = model->toPlainText();
            if (expected != shown) {
                why += QStringLiteral("%1 view: reference %2 chars \"%3\", model %4 chars \"%5\"; ")
                           .arg(QLatin1String(name))
                           .arg(expected.size())
                           .arg(expected.left(200))
                           .arg(shown.size())
                           .arg(shown.left(200));
                return;
            }
            const QStringList rows = rowsOf(*model->pane()).mid(model->pane()->heldRowCount());
            if (rows != referenceRows) {
                qsizetype at = 0;
                while (at < rows.size() && at < referenceRows.size() && rows[at] == referenceRows[at])
                    ++at;
                why += QStringLiteral("%1 rows: reference %2, model %3, first difference at row %4: "
                                      "reference \"%5\", model \"%6\"; ")
                           .arg(QLatin1String(name))
                           .arg(referenceRows.size())
                           .arg(rows.size())
                           .arg(at)
                           .arg(referenceRows.value(at))
                           .arg(rows.value(at));
            }
        };
        view("text", m_reference.text, m_model.text, m_referenceViews.textRows());
        view("hex", m_reference.hex, m_model.hex, m_referenceViews.hexRows());
        why += bytesMismatch("text", *m_model.text->pane(), false);
        why += bytesMismatch("hex", *m_model.hex->pane(), true);
        return why;
    }

    // A selection made in one view (the hex view if hex) from first to last, positions of
    // that view. Empty when the other view then lights the shown positions of the same
    // bytes, from the first of them up to after the last, and nothing if it shows none;
    // else what differs.
    QString select(bool hex, qint64 first, qint64 last)
    {
        ReceiveView *source = hex ? m_model.hex : m_model.text;
        ReceiveView *other = hex ? m_model.text : m_model.hex;
        source->setSelection(first, last);
        const auto [from, to] = source->selection();
        const ReceivePane::Span bytes = source->pane()->bytesBetween(from, to);
        std::optional<ReceivePane::Span> lit;
        ReceivePane &pane = *other->pane();
        for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount())) {
            for (qint64 p = row.position; p <= row.position + row.text.size(); ++p) {
                const std::optional<qint64> byte = pane.byteAt(p);
                if (byte && *byte >= bytes.first && *byte < bytes.last)
                    lit = ReceivePane::Span{lit ? lit->first : p, p + 1};
            }
        }
        const ReceivePane::Span expected = lit.value_or(ReceivePane::Span{});
        if (other->linkedSelection() == expected && !other->hasSelection())
            return {};
        return QStringLiteral("bytes %1 to %2 selected: lit %3 to %4, want %5 to %6; ")
            .arg(bytes.first)
            .arg(bytes.last)
            .arg(other->linkedSelection().first)
            .arg(other->linkedSelection().last)
            .arg(expected.first)
            .arg(expected.last);
    }

    // Empty when each row the pane shows is the received bytes it stands for: from the
    // byte of its first character on, each character is its byte's (a row of the hex view
    // may start inside a pair), and a line break that stands for a byte stands for a CR
    // right after the row's last byte. Else what differs.
    QString bytesMismatch(const char *name, ReceivePane &pane, bool hex) const
    {
        const int perByte = hex ? 3 : 1;
        const auto where = [name](const ReceivePane::Row &row) {
            return QStringLiteral("%1 row at %2: ").arg(QLatin1String(name)).arg(row.position);
        };
        QString bytes;
        for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount())) {
            const qint64 end = row.position + row.text.size();
            std::optional<qint64> next; // the byte after the row's
            if (!row.text.isEmpty()) {
                const std::optional<qint64> first = pane.byteAt(row.position);
                if (!first)
                    return where(row) + QStringLiteral("no byte; ");
                const qint64 skip = hex ? row.position - pane.positionsOfBytes(*first, *first + 1).first : 0;
                next = *first + (skip + row.text.size() + perByte - 1) / perByte;
                if (skip < 0 || skip >= perByte || *next > m_received.size())
                    return where(row) + QStringLiteral("byte %1, %2 characters in; ").arg(*first).arg(skip);
                bytes.clear();
                for (qint64 b = *first; b < *next; ++b) {
                    const auto byte = quint8(m_received[b]);
                    if (hex) {
                        bytes += QLatin1Char("0123456789ABCDEF"[byte >> 4]);
                        bytes += QLatin1Char("0123456789ABCDEF"[byte & 0x0F]);
                        bytes += u' ';
                    } else {
                        bytes += byteToDisplayChar(byte);
                    }
                }
                if (QStringView(bytes).sliced(skip, row.text.size()) != row.text)
                    return where(row) + QStringLiteral("bytes %1 to %2 show \"%3\", the row \"%4\"; ")
                                            .arg(*first).arg(*next).arg(bytes).arg(row.text);
            }
            const std::optional<qint64> lineEnd = row.endsLine ? pane.byteAt(end) : std::nullopt;
            if (lineEnd && (*lineEnd >= m_received.size() || m_received[*lineEnd] != '\r' || (next && *lineEnd != *next)))
                return where(row) + QStringLiteral("its line break stands for byte %1, no CR after the row; ").arg(*lineEnd);
        }
        return {};
    }

    // Every row a pane shows, top first.
    static QStringList rowsOf(ReceivePane &pane)
    {
        QStringList rows;
        for (const ReceivePane::Row &row : pane.rows(0, pane.shownRowCount()))
            rows.append(row.text.toString());
        return rows;
    }

    ReferenceViews &reference() { return m_referenceViews; }
    ReceiveViews &model() { return m_modelViews; }
    ReferencePair &referenceWidgets() { return m_reference; }
    ViewPair &modelWidgets() { return m_model; }

private:
    ReferencePair m_reference;
    ViewPair m_model;
    ReferenceViews m_referenceViews{m_reference.text, m_reference.hex};
    ReceiveViews m_modelViews{m_model.text, m_model.hex};
    QByteArray m_received; // every byte given, in order
};

// Random received bytes with the shapes that matter: CR, LF, CR LF, printable runs,
// blanks, control and high bytes, lines far longer than 81 characters, hex lines that
// wrap, runs of CRs.
inline QByteArray randomReceived(QRandomGenerator &random, qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        switch (random.bounded(9)) {
        case 0: out += '\r'; break;
        case 1: out += "\r\n"; break;
        case 2: out += QByteArray(int(random.bounded(1, 6)), '\r'); break;
        case 3: { // a printable run, short or far longer than a line
            const int length = int(random.bounded(2) ? random.bounded(1, 20) : random.bounded(60, 400));
            for (int i = 0; i < length; ++i)
                out += char(random.bounded(0x20, 0x7F));
            break;
        }
        case 4: { // words and blanks: break opportunities
            const int words = int(random.bounded(1, 30));
            for (int i = 0; i < words; ++i)
                out += QByteArray(int(random.bounded(1, 12)), char(random.bounded('a', 'z' + 1))) + ' ';
            break;
        }
        case 5: { // control and high bytes
            const int length = int(random.bounded(1, 100));
            for (int i = 0; i < length; ++i) {
                const int b = random.bounded(2) ? random.bounded(0, 0x20) : random.bounded(0x7F, 0x100);
                out += char(b);
            }
            break;
        }
        case 6: { // any byte
            const int length = int(random.bounded(1, 200));
            for (int i = 0; i < length; ++i)
                out += char(random.bounded(0, 0x100));
            break;
        }
        case 7: out += QByteArray(int(random.bounded(40, 60)), 'x') + '\r'; break; // hex lines that wrap
        default: out += QByteArray::number(random.bounded(1000000)) + '\r'; break; // numbered lines
        }
    }
    out.truncate(size);
    return out;
}
