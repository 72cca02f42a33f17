#pragma once

// Watches the two receive views of a window as text is added to them and checks every
// added character against what a stream must give (Streams.h). It sees each addition
// the moment the document takes it, so a benchmark knows when a byte is in both views
// without polling them.

#include "Streams.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

class ViewTap {
public:
    ViewTap(QPlainTextEdit *textView, QPlainTextEdit *hexView, ByteStream stream)
        : m_expected(std::move(stream))
    {
        watch(textView->document(), &ExpectedViews::nextText, &m_textBytes);
        watch(hexView->document(), &ExpectedViews::nextHex, &m_hexBytes);
    }
    ~ViewTap()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    ViewTap(const ViewTap &) = delete;
    ViewTap &operator=(const ViewTap &) = delete;

    // Called whenever more bytes of the stream are shown in both views, with their count.
    std::function<void(qint64 delivered)> onDelivered;

    // Bytes of the stream shown in full in both views, in order.
    qint64 delivered() const { return qMin(m_textBytes, m_hexBytes); }
    // False once a view showed a character the stream does not give there.
    bool ok() const { return m_ok && m_expected.covered(); }
    // Where the first wrong character came, in bytes of the stream (-1: none).
    qint64 firstMismatch() const { return m_firstMismatch; }

private:
    using Next = QChar (ExpectedViews::*)(bool *);

    void watch(QTextDocument *document, Next next, qint64 *bytes)
    {
        m_connections.append(QObject::connect(
            document, &QTextDocument::contentsChange, document,
            [this, document, next, bytes](int position, int removed, int added) {
                // Text added at the end; a trim removes from the start and adds nothing.
                if (added <= 0 || removed != 0 || position + added != document->characterCount() - 1)
                    return;
                QTextCursor cursor(document);
                cursor.setPosition(position);
                cursor.setPosition(position + added, QTextCursor::KeepAnchor);
                check(cursor.selectedText(), next, bytes);
            }));
    }

    void check(const QString &added, Next next, qint64 *bytes)
    {
        if (!m_ok)
            return;
        const qint64 before = delivered();
        for (const QChar c : added) {
            bool completesByte = false;
            if ((m_expected.*next)(&completesByte) != c) {
                m_ok = false;
                m_firstMismatch = *bytes;
                return;
            }
            if (completesByte)
                ++*bytes;
        }
        if (delivered() > before && onDelivered)
            onDelivered(delivered());
    }

    ExpectedViews m_expected;
    qint64 m_textBytes = 0;
    qint64 m_hexBytes = 0;
    bool m_ok = true;
    qint64 m_firstMismatch = -1;
    QList<QMetaObject::Connection> m_connections;
};
