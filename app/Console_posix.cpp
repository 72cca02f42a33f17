/*
 * POSIX side of the console helpers: text goes to the C standard streams in the locale's 8-bit
 * encoding, only showAnswer checks that its output was written, and the window-system test only
 * reads three environment variables.
 */
#include "Console.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Does not flush, so a failed write shows only when the caller flushes and checks.
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

bool windowSystemNamed()
{
    // One non-empty variable is enough; a variable that is set but empty counts as unset.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

QString noWindowSystemText()
{
    return QStringLiteral("lintaro: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                          "Set DISPLAY, or add -platform offscreen for a headless run.\n");
}

const char *unreachableWindowSystemText()
{
    return "lintaro: the window system cannot be reached. Check that DISPLAY or WAYLAND_DISPLAY names a "
           "running display, or add -platform offscreen for a headless run.\n";
}

// A failed write (a full disk, a closed pipe) is an error, as for any tool whose output
// may go to a file.
bool showAnswer(const QString &text)
{
    print(stdout, text);
    // Flushing forces the buffered text out so a failure shows now, and errno is read at once
    // before another call can change it.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int error = errno;
    std::fprintf(stderr, "lintaro: cannot write to standard output: %s\n", std::strerror(error));
    return false;
}

void showError(const QString &text)
{
    print(stderr, text);
}

QString usageDescription()
{
    return QStringLiteral(
        "Tests a device's serial or TCP link by hand: shows every received byte as a\n"
        "character and in hexadecimal, and sends text frames, hex pairs and keys.\n"
        "A mode string reads baud[,parity[,data bits[,stop bits[,flow]]]]; the flow\n"
        "letter x turns on XON/XOFF and p RTS/CTS, and without it flow control is off.\n"
        "Port names, mode strings and the settings file: see lintaro(1).");
}

QString systemArgument(const QString &argument)
{
    // No argument is rewritten on POSIX.
    return argument;
}

QString usageProgramName()
{
    // argv[0] as given, so a program started as "./lintaro" is named that way in the usage.
    return QCoreApplication::arguments().constFirst();
}
