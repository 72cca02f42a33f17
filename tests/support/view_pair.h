#pragma once

// The two receive views on a plain window, at the places and sizes the main window gives
// them, configured as it configures them.

#include "ReceiveViews.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

// 764×203 and 764×183 in a 772×638 window.
class ViewPair {
public:
    ViewPair()
        : text(makeView({2, 18, 764, 203})), hex(makeView({2, 250, 764, 183}))
    {
        window.resize(772, 638);
    }
    // A view's text exactly as held; line breaks as '\n'.
    static QString textOf(const QPlainTextEdit *view)
    {
        return view->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
    }

    QWidget window;
    QPlainTextEdit *text;
    QPlainTextEdit *hex;

private:
    QPlainTextEdit *makeView(QRect geometry)
    {
        auto *view = new QPlainTextEdit(&window);
        view->setGeometry(geometry);
        configureReceiveView(view);
        return view;
    }
};
