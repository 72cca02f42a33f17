#pragma once

#include "ReceiveModel.h"
#include "RowGlyphs.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One receive view: paints the rows of a receive pane on a grid of fixed-pitch cells, and
// nothing else draws them. It gives the pane its column count whenever its width or font
// changes, and owns what a read-only text view gives users: mouse selection (with
// auto-scroll past an edge and Shift+click to extend), the X11 primary selection, Copy and
// Select All (keys and a context menu), scrolling by wheel, scroll bar and keys. A view at
// its end follows new rows. A view the user holds (scrolled away from its end, the mouse
// pressed in it, a selection in it) holds the rows in sight and the selected rows past the
// trim, and shows them unmoved while more arrives, with a mark at its lower edge that
// counts the rows arrived since; back at the end (wheel, scroll bar, Ctrl+End, End, a
// click that selects nothing, the mark) it lets them go and follows again. Keys it does
// not take are left to its parent, so a window may route typed keys to the link.
//
// Besides its own selection it shows a linked one: the selection of the other view of a
// pair, over the same received bytes, as the pair (ReceiveViews) tells it. That one is
// only shown: it neither holds the view nor scrolls it, and what the view trims of it
// is gone.
class ReceiveView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceiveView(QWidget *parent = nullptr);

    // The pane shown; it must outlive the view or be replaced first.
    void setPane(ReceivePane *pane);
    ReceivePane *pane() const { return m_pane; }

    // Tells the pane how many characters fit in a row, from the view's size and font as
    // they are now, shown or not. True when that changed the pane's rows.
    bool refreshColumns();
    // Takes what changed in the pane: its scroll range, the text kept in sight, the
    // selection; the viewport is repainted at the next paint.
    void paneChanged();

    // The pane's text, line breaks as '\n', every character as the view shows it.
    QString toPlainText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    void selectAll();
    void copy();
    // The texts of the context menu's two entries.
    void setMenuTexts(const QString &copyText, const QString &selectAllText);
    // The text of the mark of rows arrived while the view is held, %1 their count.
    void setNewRowsText(const QString &format);
    // Lets held rows and the selection go and follows the end again.
    void goToEnd();

    // True while the view follows new rows; else it is held.
    bool followsEnd() const { return !m_top.has_value(); }
    // The mark of rows arrived while the view is held.
    QWidget *newRowsMark() const { return m_mark; }
    int rowHeight() const { return m_rowHeight; }
    qreal cellWidth() const { return m_cellWidth; }
    // Where a character position is drawn, in viewport pixels (its cell), and the
    // position drawn nearest to a viewport point.
    QRect cellRect(qint64 position);
    qint64 positionAt(QPoint point);
    // The cell under a viewport point: a character's, or a line break's in the cell after
    // a row that a CR ends; none elsewhere.
    struct Cell {
        qint64 position = 0;
        bool lineEnd = false; // the line break's
    };
    std::optional<Cell> cellAt(QPoint point);
    // What the tooltip of a cell says, from the received byte the cell stands for
    // (counted from the model's first byte) and whether it is a CR's line break; none
    // without a function, or for an empty text.
    void setByteTip(std::function<QString(qint64 byte, bool lineEnd)> tip) { m_byteTip = std::move(tip); }
    // The selection as positions, first <= second.
    std::pair<qint64, qint64> selection() const;
    void setSelection(qint64 anchor, qint64 cursor);
    // Lets the selection go. The view's own: a view at its end follows again, one
    // scrolled back stays where it is. Without one of its own, the linked selection it
    // shows: the pair is asked to let go of it (linkedSelectionCleared).
    void clearSelection();

    // The linked selection, as positions of this view; an empty span shows none. It goes
    // when the pane is emptied.
    void setLinkedSelection(ReceivePane::Span span);
    ReceivePane::Span linkedSelection() const { return m_linked; }
    bool hasLinkedSelection() const { return m_linked.last > m_linked.first; }
    // The colour the linked selection is filled with: the highlight mixed with the
    // background, so it reads as the same selection, told apart from one made here.
    QColor linkedHighlight() const;

signals:
    // The view's own selection changed, or went.
    void selectionChanged();
    // The user let go of the linked selection in this view (clearSelection).
    void linkedSelectionCleared();

protected:
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void takeFont();
    QSize viewportSizeNow() const;
    int visibleRows() const;
    int topOffset() const;
    void keepTop();
    void updateHold();
    void showNewRows();
    void moveCursorTo(qint64 position);
    void offerPrimarySelection();
    // Tells assistive technology the selection now reported, as positions.
    void announceSelection(qint64 first, qint64 last);
    // Right of the first cells of every row, in viewport pixels.
    int rightOfCells(int cells) const;

    ReceivePane *m_pane = nullptr;
    RowGlyphs m_glyphs;
    qreal m_cellWidth = 1;
    int m_rowHeight = 1;
    qreal m_ascent = 0;

    // Where the view is scrolled to: none while it follows the end, else the first
    // character of its top row. The scroll bar's value is worked out from it.
    std::optional<qint64> m_top;
    bool m_topMargin = true; // the top margin shows above row 0
    bool m_settingBar = false;

    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    ReceivePane::Span m_linked;
    // A drag with the left button, while it lasts.
    struct Drag {
        QPoint point;
    };
    std::optional<Drag> m_drag;
    QBasicTimer m_autoScroll;

    QString m_copyText = QStringLiteral("&Copy");
    QString m_selectAllText = QStringLiteral("Select &All");
    QString m_newRowsText = QStringLiteral("\u2193 %1 new rows");
    QPushButton *m_mark = nullptr;
    qint64 m_rowsMadeAtHold = 0; // the pane's rows made when the hold began
    int m_paintedCells = 0; // the widest row the viewport shows as painted
    std::function<QString(qint64, bool)> m_byteTip;
};
