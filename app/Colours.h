#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

// The light blue of the receive views and of the controls a look marks as inactive.
inline const QColor kSkyBlue(166, 202, 240);

// The background of a control's editing area.
inline void setBaseColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}

// The system's window background colour.
inline QColor windowColour()
{
    return QApplication::palette().color(QPalette::Base);
}
