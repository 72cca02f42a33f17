#pragma once

#include <optional>

// Answers the command line before any window system is needed: --help (on Windows also
// /?) shows the usage, in lines of at most 79 columns, and --version the version as answers (exit code 0, or 1 when the text could not be
// written); an option Lintaro does not know, or an argument, shows a one-line error and
// the usage as an error (exit code 2); Console.h says where each goes. With nothing to
// answer, a window is to start: when neither the environment nor -platform names a
// display or window system that Qt needs named (X11, Wayland), one line says so as an
// error (exit code 1). Returns that exit code, or
// nothing when the window is to start. The options of Qt's own application object
// (-platform, -style, …) are let through to it.
std::optional<int> answerCommandLine(int &argc, char **argv);
