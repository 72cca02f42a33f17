#pragma once

#include <optional>

// Answers the command line before any window system is needed: --help prints the usage
// and --version the version to standard output (exit code 0, or 1 when the text could
// not be written); an option Lintaro does not know, or an argument, prints a one-line
// error and the usage to standard error (exit code 2). With nothing to answer, a window
// is to start: when neither the environment nor -platform names a display or window
// system, one line on standard error says so (exit code 1). Returns that exit code, or
// nothing when the window is to start. The options of Qt's own application object
// (-platform, -style, …) are let through to it.
std::optional<int> answerCommandLine(int &argc, char **argv);
