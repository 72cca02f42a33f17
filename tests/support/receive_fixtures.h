#pragma once

// What the receive tests and benchmarks share: numbered lines to send, a paint counter,
// and the rows a receive view shows read back from its pixels.

#include "ReceiveModel.h"
#include "ReceiveView.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QScrollBar>
#include <QWidget>

// count lines "L000\r", "L001\r", ..., numbered from first: each the prefix and its number
// with at least digits digits, then a CR.
inline QByteArray numberedLines(qint64 count, qint64 first = 0, int digits = 3, QByteArrayView prefix = "L")
{
    QByteArray out;
    for (qint64 i = first; i < first + count; ++i)
        out += prefix.toByteArray() + QByteArray::number(i).rightJustified(digits, '0') + '\r';
    return out;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The viewport of a receive view as it is drawn now, pending paints done.
inline QImage viewportPixels(ReceiveView *view)
{
    QCoreApplication::sendPostedEvents();
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels of the row of view that holds position, as its viewport shows them now.
inline QImage rowPixels(ReceiveView *view, qint64 position)
{
    const QImage image = viewportPixels(view);
    const qreal scale = image.devicePixelRatio();
    const QRect cell = view->cellRect(position);
    const QRect row(0, int(cell.top() * scale), image.width(), int(view->rowHeight() * scale));
    return image.copy(row);
}

// How text looks in view at the row that holds position, drawn alone: in a fresh view
// (never shown: grabbing draws it) as large as view, scrolled alike, with text on that
// row and only empty rows around it. At a fractional scale a row's look depends on where
// it starts within a device pixel, so the row stands where it stands in view.
inline QImage rowDrawing(ReceiveView *view, qint64 position, QStringView text)
{
    const int value = view->verticalScrollBar()->value();
    const int rowsAbove = view->pane()->rowAt(position);
    const int rowsBelow = view->verticalScrollBar()->pageStep() + 1;
    ReceivePane pane;
    ReceiveView fresh;
    fresh.setPalette(view->palette());
    fresh.setFont(view->font());
    fresh.resize(view->size());
    fresh.setPane(&pane);
    for (int i = 0; i < rowsAbove; ++i)
        pane.breakLine();
    const qint64 at = pane.endPosition();
    pane.put(text);
    for (int i = 0; i < rowsBelow; ++i)
        pane.breakLine();
    fresh.paneChanged();
    fresh.verticalScrollBar()->setValue(value);
    QImage row = rowPixels(&fresh, at);
    fresh.setPane(nullptr);
    return row;
}
