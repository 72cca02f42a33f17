#pragma once

#include "ReceiveModel.h"
#include "ReceiveView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

// The receive views: a ReceiveModel that holds the rows and the four counters, and the
// two widgets that paint its panes. Bytes are rendered and trimmed in the model; the
// widgets take the model's rows at most 30 times a second while bytes stream in, and at
// once when nothing was shown for a 60th of a second, so a lone byte shows without delay
// while a flood costs one paint a frame.
//
// The two views share one selection of received bytes. A selection made in one view is
// shown in the other over the same bytes, where that one still shows them (each trims
// and is cleared on its own); a selection made in the other then takes its place, so at
// most one view has a selection of its own. Emptying either view lets it go in both.
class ReceiveViews {
public:
    ReceiveViews(ReceiveView *textView, ReceiveView *hexView);
    // The widgets are left showing nothing.
    ~ReceiveViews();
    ReceiveViews(const ReceiveViews &) = delete;
    ReceiveViews &operator=(const ReceiveViews &) = delete;

    // Takes what one read brought, any count: consumed as consecutive blocks of at most
    // kBlockSize bytes, each rendered and then trimmed (text view first).
    void receive(const char *bytes, qsizetype count);

    // Double-click: the view is emptied at once, its counter = its rows (0), and the
    // selection goes from both views.
    void clearTextView();
    void clearHexView();
    // All four counters to 0.
    void resetCounters();

    qint32 RecvColumn() const { return m_model.RecvColumn(); }
    qint32 RecvHexColumn() const { return m_model.RecvHexColumn(); }
    qint32 RecvLineCount() const { return m_model.RecvLineCount(); }
    qint32 RecvHexLineCount() const { return m_model.RecvHexLineCount(); }
    // The received bytes the selection takes, 0 without one: a byte counts once any of
    // its characters is selected, a CR once its line break is.
    qint64 selectedByteCount() const;
    // Called after the selection of either view changed, so selectedByteCount() may have;
    // an empty function calls nothing.
    void setSelectionListener(std::function<void()> listener) { m_selectionListener = std::move(listener); }

    // A byte under the pointer in either view: its value (none once it is older than the
    // model keeps), its place in what was received since its link opened (1 for the
    // first), and whether the pointer is on a CR's line break.
    struct HoveredByte {
        std::optional<quint8> value;
        qint64 place = 0;
        bool lineEnd = false;
    };
    // What the views' tooltips say of a byte under the pointer; an empty function or
    // text shows none.
    void setByteTipText(std::function<QString(const HoveredByte &)> text);

    // Rows as shown, wrapped rows included, not counting an empty last row.
    int textLineCount();
    int hexLineCount();

    // Gives both widgets the model's rows now.
    void paintNow();
    // True while a frame is due.
    bool paintPending() const { return m_frameTimer.isActive(); }
    // Frames given to the widgets so far.
    quint64 frames() const { return m_frames; }
    const ReceiveModel &model() const { return m_model; }

private:
    void useCurrentColumns();
    void scheduleFrame();
    void linkSelection(ReceiveView *source, ReceiveView *other);
    void selectionMoved(ReceiveView *source, ReceiveView *other);
    void dropSelections();

    ReceiveModel m_model;
    QPointer<ReceiveView> m_text;
    QPointer<ReceiveView> m_hex;
    QTimer m_frameTimer;         // the next frame
    QElapsedTimer m_sinceFrame;  // since the last one
    quint64 m_frames = 0;
    std::function<void()> m_selectionListener;
    std::function<QString(const HoveredByte &)> m_byteTipText;
    std::vector<QMetaObject::Connection> m_links; // undone before the views are let go
};
