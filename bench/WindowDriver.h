#pragma once

// Drives the real main window for the whole-program benchmarks: settings in a folder
// of their own, the window shown on the X server, links opened and closed through its
// controls as a user does it, and the process's own figures (CPU time, resident
// memory) with the machine's load.

#include "Main_Unit.h"
#include "isolated_settings.h"
#include "link_pages.h"
#include "ReceiveViews.h"
#include "Streams.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// For the window to be shown and to become active, in milliseconds.
constexpr int kShowLimitMs = 5000;
using ::IsolatedSettings;
using ::kLoopbackAddress;

// Runs the event loop until done() holds or timeoutMs pass, looking every checkMs.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs, int checkMs = 10)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(checkMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows the window and waits until the X server shows it and it has the focus.
inline bool showWindow(TfrmModule &window)
{
    window.show();
    window.activateWindow();
    return runUntil([&] { return window.windowHandle()->isExposed() && window.isActiveWindow(); },
                    kShowLimitMs);
}

// Presses Open; a box (the open failed) is answered and counts as failure.
inline bool pressOpen(TfrmModule &window)
{
    bool boxShown = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            boxShown = true;
            box->close();
        }
    });
    answerer.start(50);
    window.btnOpen->click();
    return window.PortOpened && !boxShown;
}

// Opens a TCP link to 127.0.0.1:port on the NET page. Refuses any other address, so the
// window's default address is never opened.
inline bool openTcpLink(TfrmModule &window, quint16 port)
{
    return !window.PortOpened && fillTcpPage(window, port) && pressOpen(window);
}

// Opens the serial device at path on the COM page, at the window's default mode.
inline bool openSerialLink(TfrmModule &window, const QString &path)
{
    return !window.PortOpened && fillSerialPage(window, path) && pressOpen(window);
}

inline void closeLink(TfrmModule &window)
{
    if (window.PortOpened)
        window.btnOpen->click();
}

// True when, after the first length bytes of stream, both views show the end of the
// stream's rendering, the text view about 100 rows of it (99 when the stream ends with
// a CR, whose empty last row is not counted), and each line counter equals its view's
// rows, as after a trim.
inline bool viewsShowEnd(TfrmModule &window, const ByteStream &stream, qint64 length)
{
    constexpr int kLineLimit = 100;
    // Enough for 100 rows of either view, whatever the stream.
    constexpr qint64 kTailBytes = 64 * 1024;
    const RenderedEnd end = renderEnd(stream, length, kTailBytes);
    const QString text = window.moRecv->toPlainText();
    const QString hex = window.moRecvHex->toPlainText();
    ReceiveViews &views = window.views();
    return end.text.endsWith(text) && end.text.size() > text.size() && end.hex.endsWith(hex)
           && end.hex.size() > hex.size() && views.textLineCount() >= kLineLimit - 1
           && views.textLineCount() <= kLineLimit + 1 && views.RecvLineCount() == views.textLineCount()
           && views.RecvHexLineCount() == views.hexLineCount();
}

// CPU seconds of this process, all threads, user and system.
inline double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Resident memory of this process, in bytes. Allocates nothing.
inline qint64 residentBytes()
{
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long size = 0;
    long long resident = 0;
    if (n <= 0 || std::sscanf(text, "%lld %lld", &size, &resident) != 2)
        return -1;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The machine's load average over the last minute, as the kernel prints it.
inline QString loadAverage()
{
    char text[64] = {};
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("?");
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? QString::fromLatin1(text).section(QLatin1Char(' '), 0, 0) : QStringLiteral("?");
}

// The value below which a share q (0 to 1) of the samples lie; 0 when there are none.
inline double quantile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[size_t(q * double(samples.size() - 1) + 0.5)];
}

} // namespace bench
