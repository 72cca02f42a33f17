#pragma once

#include <QString>
#include <QtGlobal>

class QPlainTextEdit;

// The character that shows one received byte in the text view: every byte is one
// visible character (C0 controls and DEL as Control Pictures symbols).
QChar byteToDisplayChar(quint8 byte);

// Renders received bytes into the text view and the hex view and trims them.
// Holds the four receive counters. Works on the two views it is given.
class ReceiveViews {
public:
    ReceiveViews(QPlainTextEdit *textView, QPlainTextEdit *hexView);

    // Renders count bytes (1 to 1024) into both views.
    void AppendReceived(const char *bytes, int count);
    // Cut each view back while its line counter exceeds 100, processing pending
    // events after every deleted line.
    void trimTextView();
    void trimHexView();
    // Double-click: process events, clear the view, counter = line count, process events.
    void clearTextView();
    void clearHexView();
    // All four counters to 0.
    void resetCounters();

    qint32 RecvColumn() const;
    qint32 RecvHexColumn() const;
    qint32 RecvLineCount() const;
    qint32 RecvHexLineCount() const;
    // Rows as shown, wrapped rows included, not counting an empty last row.
    int textLineCount() const;
    int hexLineCount() const;

private:
    // members are the implementer's
};
