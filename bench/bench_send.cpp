// What sending costs, on the real window under X:
// - drain: Send File of a random file into a pseudo-terminal whose far end reads at full
//   speed, against `cat FILE > DEVICE` on a pseudo-terminal read the same way, in turns;
//   the target is the window's rate over cat's (median of the rounds);
// - memory: the resident memory while a large file is sent, over the idle window with the
//   link open;
// - reply: the reply time the window shows for a far end that answers at once, over a
//   pseudo-terminal and over TCP to 127.0.0.1: the floor of the measure, reported.
// Prints one line.
//
//   xvfb-run -a ./build/bench/bench_send [--bytes N] [--rounds R] [--memory-bytes N] [--replies N]

#include "Application.h"
#include "Main_Unit.h"
#include "WindowDriver.h"
#include "far_end.h"
#include "files.h"
#include "peers.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

constexpr qint64 kDefaultBytes = 32 * 1024 * 1024;
constexpr qint64 kDefaultMemoryBytes = 100 * 1000 * 1000;
constexpr int kDefaultRounds = 3;
constexpr int kDefaultReplies = 100;
// The longest one transfer or one reply may take, in milliseconds.
constexpr int kTransferLimitMs = 600000;
constexpr int kReplyLimitMs = 5000;
constexpr int kSampleMs = 100;
constexpr int kSettleMs = 500;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Writes a file of count random bytes, a block at a time. False when it could not.
bool writeRandomFile(const QString &path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    constexpr qsizetype kBlock = 1024 * 1024;
    quint32 seed = 19;
    for (qint64 left = count; left > 0; left -= kBlock) {
        const QByteArray block = randomBytes(kBlock, seed++);
        const qint64 size = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), size) != size)
            return false;
    }
    return true;
}

// Seconds until the far end has read count bytes; a negative figure when it did not.
double secondsUntilRead(const FarEnd &far, qint64 count, const std::function<bool()> &start)
{
    QElapsedTimer clock;
    clock.start();
    if (!start())
        return -1;
    if (!bench::runUntil([&] { return far.receivedCount() >= count; }, kTransferLimitMs, 1))
        return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

// `cat path > device`, the device's far end reading at full speed.
double catSeconds(const QString &path, qint64 count)
{
    PtyPeer device;
    FarEnd far(device.masterFd(), -1, kTransferLimitMs);
    far.setKeeping(false);
    QProcess cat;
    cat.setStandardOutputFile(device.devicePath(), QIODevice::Append);
    const double seconds = secondsUntilRead(far, count, [&] {
        cat.start(QStringLiteral("cat"), {path});
        return cat.waitForStarted();
    });
    cat.waitForFinished();
    return seconds;
}

// Send File of path into a device opened by the window, its far end reading at full speed.
double windowSeconds(TfrmModule &window, const QString &path, qint64 count)
{
    PtyPeer device;
    if (!bench::openSerialLink(window, device.devicePath()))
        return -1;
    FarEnd far(device.masterFd(), -1, kTransferLimitMs);
    far.setKeeping(false);
    const double seconds = secondsUntilRead(far, count, [&] { return window.startSendFile(path); });
    bench::closeLink(window);
    return seconds;
}

struct MemoryFigures {
    double idle = 0;   // MB, the window with the link open, before the send
    double growth = 0; // MB, the largest sample during the send over idle
    bool ok = false;
};

MemoryFigures memoryWhileSending(TfrmModule &window, const QString &path, qint64 count)
{
    MemoryFigures figures;
    PtyPeer device;
    if (!bench::openSerialLink(window, device.devicePath()))
        return figures;
    FarEnd far(device.masterFd(), -1, kTransferLimitMs);
    far.setKeeping(false);
    bench::runFor(kSettleMs);
    const qint64 idle = bench::residentBytes();
    qint64 peak = idle;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = qMax(peak, bench::residentBytes()); });
    sampler.start(kSampleMs);
    figures.ok = window.startSendFile(path)
                 && bench::runUntil([&] { return far.receivedCount() >= count; }, kTransferLimitMs);
    sampler.stop();
    peak = qMax(peak, bench::residentBytes());
    bench::closeLink(window);
    figures.idle = double(idle) / kMegabyte;
    figures.growth = double(peak - idle) / kMegabyte;
    return figures;
}

struct ReplyFigures {
    double median = -1; // ms
    double p90 = -1;    // ms
};

// Sends a one-byte frame count times to a far end that answers at once, each after the
// reply to the one before; the reply times the window measured.
ReplyFigures replies(TfrmModule &window, int fd, int count)
{
    FarEnd far(fd, 0, kTransferLimitMs);
    far.setKeeping(false);
    std::vector<double> samples;
    window.edSend->setText(QStringLiteral("A"));
    for (int i = 0; i < count; ++i) {
        window.btnSend->click();
        const ReplyClock &clock = window.replyClock();
        if (!bench::runUntil([&] { return !clock.waiting(); }, kReplyLimitMs, 1)
            || clock.outcome() != ReplyClock::Outcome::Replied)
            return {};
        samples.push_back(double(clock.replyNs()) / 1e6);
    }
    return {bench::quantile(samples, 0.5), bench::quantile(samples, 0.9)};
}

} // namespace

int main(int argc, char **argv)
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"bytes", "The size of the file each drain sends.", "n", QString::number(kDefaultBytes)});
    parser.addOption({"rounds", "Drain rounds, each cat then the window.", "n", QString::number(kDefaultRounds)});
    parser.addOption({"memory-bytes", "The size of the file sent while memory is sampled.", "n",
                      QString::number(kDefaultMemoryBytes)});
    parser.addOption({"replies", "Replies timed on each link.", "n", QString::number(kDefaultReplies)});
    parser.process(app);
    const qint64 bytes = qBound<qint64>(1024, parser.value("bytes").toLongLong(), qint64(1) << 32);
    const int rounds = qBound(1, parser.value("rounds").toInt(), 20);
    const qint64 memoryBytes = qBound<qint64>(1024, parser.value("memory-bytes").toLongLong(), qint64(1) << 32);
    const int replyCount = qBound(1, parser.value("replies").toInt(), 10000);

    QTemporaryDir dir;
    const QString drainFile = dir.filePath(QStringLiteral("drain.bin"));
    const QString memoryFile = dir.filePath(QStringLiteral("memory.bin"));
    if (!writeRandomFile(drainFile, bytes) || !writeRandomFile(memoryFile, memoryBytes)) {
        std::fprintf(stderr, "bench_send: the files could not be written\n");
        return 1;
    }
    TfrmModule window;
    if (!bench::showWindow(window)) {
        std::fprintf(stderr, "bench_send: the window was not shown\n");
        return 1;
    }

    std::vector<double> catRates;
    std::vector<double> windowRates;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double cat = catSeconds(drainFile, bytes);
        const double sent = windowSeconds(window, drainFile, bytes);
        if (cat <= 0 || sent <= 0) {
            std::fprintf(stderr, "bench_send: a drain did not complete\n");
            return 1;
        }
        catRates.push_back(double(bytes) / kMegabyte / cat);
        windowRates.push_back(double(bytes) / kMegabyte / sent);
        ratios.push_back(cat / sent * 100);
    }
    const MemoryFigures memory = memoryWhileSending(window, memoryFile, memoryBytes);

    ReplyFigures pty;
    {
        PtyPeer device;
        if (bench::openSerialLink(window, device.devicePath()))
            pty = replies(window, device.masterFd(), replyCount);
        bench::closeLink(window);
    }
    ReplyFigures tcp;
    {
        LoopbackServer server;
        if (bench::openTcpLink(window, server.port()) && server.takeClient() >= 0)
            tcp = replies(window, server.takeClient(), replyCount);
        bench::closeLink(window);
    }

    std::printf("bench_send: drain %.0f MB: cat %.1f MB/s, window %.1f MB/s, %.1f %% of cat (target >= 90 %%);"
                " memory sending %.0f MB: idle %.1f MB, +%.1f MB%s (target < +10 MB);"
                " reply floor: pty median %.2f ms p90 %.2f ms, tcp median %.2f ms p90 %.2f ms; load %s\n",
                double(bytes) / kMegabyte, bench::quantile(catRates, 0.5), bench::quantile(windowRates, 0.5),
                bench::quantile(ratios, 0.5), double(memoryBytes) / 1e6, memory.idle, memory.growth,
                memory.ok ? "" : " (not all sent)", pty.median, pty.p90, tcp.median, tcp.p90,
                qPrintable(bench::loadAverage()));
    return memory.ok && pty.median >= 0 && tcp.median >= 0 ? 0 : 1;
}
