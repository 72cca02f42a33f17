#pragma once

#include <QString>

// What the command line's answers need of the system: where they are shown, and whether
// a window can be opened at all.

// False when the environment shows that no window system can be reached: on Linux, where
// Qt uses X11 or Wayland, when neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is
// set. Windows always has its window system.
bool windowSystemNamed();
// The line said when windowSystemNamed() is false.
QString noWindowSystemText();
// The line said when the window system named could not be reached after all.
const char *unreachableWindowSystemText();

// Shows an answer (the usage, the version). On Linux it goes to standard output; on
// Windows, where a window program has no console of its own, to the file or pipe its
// output was sent to, else to the console it was started from, else into a message box.
// False when it could not be written; the reason has then been said as an error.
bool showAnswer(const QString &text);
// Shows an error as showAnswer shows an answer, on standard error.
void showError(const QString &text);

// The usage's description of the program: where to read more, where the settings live.
QString usageDescription();

// An argument as the parser is to read it: on Windows "/?" asks for the usage, as it does
// of every Windows program, and reads as --help; every other argument stays as it is.
QString systemArgument(const QString &argument);
// The program as the usage names it: on Linux as it was called; on Windows the
// executable's file name, without the folder it was started from.
QString usageProgramName();
