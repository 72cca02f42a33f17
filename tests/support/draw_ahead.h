#pragma once

// A receive view kept at its end is drawn straight from the receive model, ahead of the
// text it holds. This draws a view so, brings its text up to the model, and draws it
// again by its own text layout: the two must be the same pixels.

#include "ReceiveViews.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>

// Grabs view as drawn from the model, then as its own layout draws the same text, and
// gives both; true when they are the same pixels. views must hold view, shown and kept at
// its end.
inline bool drawsAheadAsLaidOut(ReceiveViews &views, QPlainTextEdit *view, QImage *ahead, QImage *laidOut)
{
    *ahead = view->viewport()->grab().toImage();
    views.paintNow();
    // A placeholder text keeps the view from being drawn ahead (it shows only while the
    // view is empty), so the grabs below come from its own layout.
    const auto grabLaidOut = [view] {
        view->setPlaceholderText(QStringLiteral("-"));
        const QImage image = view->viewport()->grab().toImage();
        view->setPlaceholderText(QString());
        return image;
    };
    // Scrolled to its end in one step: a view that scrolls row by row keeps what its rows
    // drift by a fraction of a pixel, and one whose viewport is not being drawn keeps
    // none. Drawing lays out rows its scroll range did not count yet, so the end may move
    // on: scrolled again until it stays.
    QScrollBar *bar = view->verticalScrollBar();
    for (int end = -1; end != bar->maximum();) {
        end = bar->maximum();
        view->viewport()->setUpdatesEnabled(false);
        bar->setValue(end - 1);
        bar->setValue(end);
        view->viewport()->setUpdatesEnabled(true);
        grabLaidOut();
    }
    *laidOut = grabLaidOut();
    return *ahead == *laidOut;
}
