#pragma once

#include "ReceiveModel.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <memory>

class QEvent;
class QObject;
class QPlainTextEdit;
class QRegion;
class RowPainter;
class ViewRowRule;

// Makes view a receive view: read-only, wrapped at its width, vertical scroll bar always
// shown (so the wrap width never depends on the content), fixed-pitch 13 px font, drawn
// without text shaping.
void configureReceiveView(QPlainTextEdit *view);

// The receive views: a ReceiveModel that holds the rows and the four counters, and the
// two widgets that show it. Bytes are rendered and trimmed in the model; the widgets show
// the model's rows at most about 60 times a second, and at once when the last paint is
// older than a frame. A view at its end, with nothing selected, draws the model's last
// rows straight from the model (as its own layout would draw them), and its text is
// brought up to the model a few times a second, and at once before the user scrolls,
// clicks, selects or types in it; any other view is brought up to the model at every
// paint (one edit removes the rows gone from the top, one appends the new ones). A view
// scrolled to its end is kept at its end; one the user has scrolled away stays where it
// is.
class ReceiveViews {
public:
    ReceiveViews(QPlainTextEdit *textView, QPlainTextEdit *hexView);
    ~ReceiveViews();
    ReceiveViews(const ReceiveViews &) = delete;
    ReceiveViews &operator=(const ReceiveViews &) = delete;

    // Takes what one read brought, any count: consumed as consecutive blocks of at most
    // 1024 bytes, each rendered and then trimmed (text view first), exactly as if each
    // had come in a 1 ms poll of its own.
    void receive(const char *bytes, qsizetype count);

    // Renders count bytes (1 to 1024) into both views.
    void AppendReceived(const char *bytes, int count);
    // Cut each view back while its line counter exceeds 100: arithmetic on the model's
    // rows; the widgets follow at the next paint.
    void trimTextView();
    void trimHexView();
    // Double-click: the view is emptied at once, its counter = its rows (0).
    void clearTextView();
    void clearHexView();
    // All four counters to 0.
    void resetCounters();

    qint32 RecvColumn() const;
    qint32 RecvHexColumn() const;
    qint32 RecvLineCount() const;
    qint32 RecvHexLineCount() const;
    // Rows as shown, wrapped rows included, not counting an empty last row.
    int textLineCount();
    int hexLineCount();

    // Brings both widgets' text up to the model now.
    void paintNow();
    // True while a paint is due.
    bool paintPending() const { return m_paintTimer.isActive(); }
    const ReceiveModel &model() const { return m_model; }

private:
    struct View {
        QPointer<QPlainTextEdit> widget;
        std::unique_ptr<ViewRowRule> rule;
        // The model positions of what the widget holds.
        qint64 shownStart = 0;
        qint64 shownEnd = 0;
        quint64 shownClears = 0;
        // The scroll value set to keep the view at its end, -1 when it is not kept there:
        // the view's own layout may still move its end a row further once it paints.
        int endValue = -1;
        std::unique_ptr<RowPainter> painter;
        // Right of every pixel of text the viewport shows, in its pixels, while it has been
        // drawn from the model; -1 when not known.
        int drawnRight = -1;
    };
    friend class ViewWatcher;
    void useCurrentLayout();
    // True when the widget's text is what it last took from the model (no clear() of its
    // own since); behind when that is not the model's text now.
    static bool holdsWhatItTook(const View &view, const ReceivePane &pane);
    static bool behind(const View &view, const ReceivePane &pane);
    static bool atEnd(const View &view);
    bool canDrawAhead(View &view);
    void paintFrame();
    void paintView(View &view, const ReceivePane &pane);
    bool drawAhead(View &view, ReceivePane &pane, const QRegion &region);
    int rightOfNextRows(View &view, const ReceivePane &pane);
    void catchUp();
    bool viewEvent(View &view, ReceivePane &pane, QObject *watched, QEvent *event);
    void clearView(View &view, ReceivePane &pane);
    void schedulePaint();

    ReceiveModel m_model;
    View m_text;
    View m_hex;
    QTimer m_paintTimer;         // the next paint
    QElapsedTimer m_sincePaint;  // since the last one
    QTimer m_catchUpTimer;       // brings text drawn ahead of the widgets up to the model
    bool m_catchUpWithFrame = false; // at the next frame, which is on its way
    std::unique_ptr<QObject> m_watcher;
};
