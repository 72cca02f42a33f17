#pragma once

// The receive renderer as it was before the receive model: the reference of the
// differential test and of fuzz_receive_views. Never used by the program.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include <memory>

class QPlainTextEdit;
class ReferenceHexRowMemo;

// Makes view a receive view as the reference had them: read-only, wrapped at its width at
// word boundaries or anywhere, vertical scroll bar always shown, the 13 px fixed-pitch
// font drawn without shaping and without fallback faces.
void configureReferenceView(QPlainTextEdit *view);

// Renders received bytes into the text view and the hex view and trims them.
// Holds the four receive counters. Works on the two views it is given.
// The views' texts are always current, but while bytes stream in they are redrawn
// at most about 60 times a second: from a change until a timer of the event loop
// ends the hold, their updates are off and their scroll bars are left as they were.
// A view scrolled to its end is kept at its end.
class ReferenceViews {
public:
    ReferenceViews(QPlainTextEdit *textView, QPlainTextEdit *hexView);
    ~ReferenceViews();
    ReferenceViews(const ReferenceViews &) = delete;
    ReferenceViews &operator=(const ReferenceViews &) = delete;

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
    // Every row each view shows, as its own layout breaks its lines, top first.
    QStringList textRows() const;
    QStringList hexRows() const;

private:
    // One of the two views, with what a hold on its repaints keeps.
    struct View {
        QPointer<QPlainTextEdit> widget;
        QPointer<QObject> quietLayout; // its document layout, signals blocked while held
        bool atEnd = false;            // scrolled to its end when the hold began
        std::unique_ptr<ReferenceHexRowMemo> hexRows; // the hex view's only
    };
    void trimView(View &view, qint32 &lineCounter);
    void clearView(View &view, qint32 &lineCounter);
    void holdRepaint();
    void releaseRepaint();

    View m_text;
    View m_hex;
    QTimer m_repaintTimer;        // ends a hold on the views' repaints
    QElapsedTimer m_sinceRepaint; // since a hold last ended
    bool m_repaintHeld = false;
    bool m_repaintDue = false; // the hold ended while a trim was running
    int m_trimDepth = 0;
    qint32 m_RecvColumn = 0;
    qint32 m_RecvHexColumn = 0;
    qint32 m_RecvLineCount = 0;
    qint32 m_RecvHexLineCount = 0;
};
