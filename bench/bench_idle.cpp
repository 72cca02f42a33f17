// What the program costs while nothing happens: the real window under X, first with no
// link open, then with a serial link to a pseudo-terminal and with a TCP link to a
// server on 127.0.0.1, neither of which ever sends, and the serial link again with a raw
// capture to a file running (after a few bytes, so its writer has worked and gone back to
// sleep). Each span's CPU time (all threads, user and system) over its wall time is the
// share of one core. Prints one line.
//
//   xvfb-run -a ./build/bench/bench_idle [--seconds S]

#include "Application.h"
#include "peers.h"
#include "Main_Unit.h"
#include "WindowDriver.h"

#include <QAction>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

namespace {

constexpr int kDefaultSeconds = 10;
// Left to the window after a change (shown, opened) before a span is measured.
constexpr int kSettleMs = 1000;

struct Span {
    double share = 0;   // of one core
    double wakeups = 0; // voluntary context switches a second: how often the process sleeps
};

Span measure(int seconds)
{
    bench::runFor(kSettleMs);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const double cpu = bench::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    bench::runFor(seconds * 1000);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    return {(bench::processCpuSeconds() - cpu) / elapsed, (after.ru_nvcsw - before.ru_nvcsw) / elapsed};
}

void print(const char *name, const Span &span, bool measured)
{
    if (measured)
        std::printf("%s %.2f%% (%.0f wakeups/s)", name, 100 * span.share, span.wakeups);
    else
        std::printf("%s FAILED", name);
}

} // namespace

int main(int argc, char **argv)
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"seconds", "Length of each measured span.", "s", QString::number(kDefaultSeconds)});
    parser.process(app);
    const int seconds = qBound(1, parser.value("seconds").toInt(), 600);

    TfrmModule window;
    if (!bench::showWindow(window)) {
        std::fprintf(stderr, "bench_idle: the window was not shown\n");
        return 1;
    }
    const Span closed = measure(seconds);

    PtyPeer device;
    const bool serialOpened = bench::openSerialLink(window, device.devicePath());
    const Span serial = serialOpened ? measure(seconds) : Span{};
    QTemporaryDir dir;
    const bool capturing = serialOpened
        && window.startCapture(dir.filePath(QStringLiteral("capture")), CaptureFormat::Raw, false)
        && device.send("captured\r\n");
    const Span serialCapturing = capturing ? measure(seconds) : Span{};
    window.mnuStopCapture->trigger();
    bench::closeLink(window);

    LoopbackServer server;
    const bool tcpOpened = bench::openTcpLink(window, server.port()) && server.takeClient() >= 0;
    const Span tcp = tcpOpened ? measure(seconds) : Span{};
    bench::closeLink(window);

    std::printf("bench_idle: ");
    print("closed", closed, true);
    std::printf(" | ");
    print("pty", serial, serialOpened);
    std::printf(" | ");
    print("pty capturing", serialCapturing, capturing);
    std::printf(" | ");
    print("tcp", tcp, tcpOpened);
    std::printf(" | of one core over %d s each, load %s\n", seconds, qPrintable(bench::loadAverage()));
    return serialOpened && capturing && tcpOpened ? 0 : 1;
}
