#pragma once

#include <optional>

// Answers the command line before any window system is needed: --help prints the usage
// and --version the version to standard output (exit code 0); an option Lintaro does
// not know, or an argument, prints a one-line error and the usage to standard error
// (exit code 2). Returns that exit code, or nothing when the window is to start. The
// options of Qt's own application object (-platform, -style, …) are let through to it.
std::optional<int> answerCommandLine(int &argc, char **argv);
