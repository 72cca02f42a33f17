// How fast the program drains a flooding TCP server: bench_drain's measure, taken
// through the real window and its link instead of a window-like widget reading a
// descriptor. A peer on 127.0.0.1 writes a fixed stream as fast as the connection
// takes it; the clock runs from its first write until both views hold the last byte.
// Every character added to either view is checked against the stream's rendering, and
// at the end both views must show the end of that rendering, with their line counters
// equal to their rows, as bench_drain checks them.
//
// Two streams, each in a fresh window: lines of 9 digits and a CR, and printable ASCII
// without any CR. Prints one line.
//
//   xvfb-run -a ./build/bench/bench_tcp_drain [--bytes N] [--seconds S]

#include "DrainResult.h"
#include "Application.h"
#include "LinkPeers.h"
#include "Main_Unit.h"
#include "ViewTap.h"
#include "WindowDriver.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>

#include <cstdio>

namespace {

constexpr qint64 kDefaultBytes = 4 * 1024 * 1024;
constexpr int kDefaultSeconds = 60;
constexpr int kSettleMs = 500;

DrainResult drain(ByteStream stream, qint64 bytes, int limitSeconds)
{
    DrainResult result;
    TfrmModule window;
    LoopbackServer server;
    if (!bench::showWindow(window) || !bench::openTcpLink(window, server.port()) || server.takeClient() < 0)
        return result;
    bench::runFor(kSettleMs);

    ViewTap tap(window.moRecv, window.moRecvHex, stream);
    QEventLoop loop;
    QElapsedTimer clock;
    tap.onDelivered = [&](qint64 delivered) {
        if (delivered >= bytes && result.seconds == 0) {
            result.seconds = clock.nsecsElapsed() / 1e9;
            loop.quit();
        }
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);

    StreamWriter writer;
    clock.start();
    writer.start(server.takeClient(), stream, bytes, std::chrono::seconds(limitSeconds));
    limit.start(limitSeconds * 1000);
    loop.exec();
    if (result.seconds == 0)
        result.seconds = clock.nsecsElapsed() / 1e9;
    writer.stop();

    result.bytes = tap.delivered();
    result.complete = result.bytes == bytes;
    result.ok = tap.ok() && bench::viewsShowEnd(window, stream, result.bytes);
    bench::closeLink(window);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"bytes", "Bytes in each stream.", "n", QString::number(kDefaultBytes)});
    parser.addOption({"seconds", "Time limit for each stream.", "s", QString::number(kDefaultSeconds)});
    parser.process(app);
    const qint64 bytes = qBound(qint64(1), parser.value("bytes").toLongLong(), qint64(256) * 1024 * 1024);
    const int seconds = qBound(1, parser.value("seconds").toInt(), 600);

    const DrainResult lines = drain(numberedLineByte, bytes, seconds);
    const DrainResult flat = drain(printableByte, bytes, seconds);
    std::printf("bench_tcp_drain: ");
    printDrain("lines9+CR", lines);
    std::printf(" | ");
    printDrain("noCR", flat);
    std::printf(" | load %s\n", qPrintable(bench::loadAverage()));
    return lines.ok && lines.complete && flat.ok && flat.complete ? 0 : 1;
}
