#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

// The bytes a key typed into the text view sends: Enter and keypad Enter a carriage
// return, either of them with Ctrl a line feed; Tab and Shift+Tab (which arrives as a
// back-tab) a Tab; any other key the text it types, in the system's 8-bit encoding.
// Empty for a key that types nothing (Shift alone, an arrow).
QByteArray typedKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString &typed);
