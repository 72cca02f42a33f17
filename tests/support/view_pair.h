#pragma once

// The two receive views on a plain window, at the places and sizes the main window gives
// them: ViewPair as the window has them now, ReferencePair as the reference renderer's
// text views were configured.

#include "ReceiveView.h"
#include "ReferenceViews.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

// 764×203 and 764×183 in a 772×638 window; setViewWidth makes both views narrower or
// wider.
template <typename View>
class ViewPairOf {
public:
    static constexpr int kDesignWidth = 764;

    ViewPairOf() : text(makeView({2, 18, kDesignWidth, 203})), hex(makeView({2, 250, kDesignWidth, 183}))
    {
        window.resize(772, 638);
    }
    void setViewWidth(int width)
    {
        window.resize(width + 8, 638);
        text->resize(width, text->height());
        hex->resize(width, hex->height());
    }

    QWidget window;
    View *text;
    View *hex;

private:
    View *makeView(QRect geometry)
    {
        auto *view = new View(&window);
        view->setGeometry(geometry);
        if constexpr (std::is_same_v<View, QPlainTextEdit>)
            configureReferenceView(view);
        return view;
    }
};

using ViewPair = ViewPairOf<ReceiveView>;
using ReferencePair = ViewPairOf<QPlainTextEdit>;

// A reference view's text exactly as held; line breaks as '\n'.
inline QString referenceText(const QPlainTextEdit *view)
{
    return view->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
}
