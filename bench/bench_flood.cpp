// The receive path of the whole program against in-run references, on the same machine
// in the same run: the real window (TfrmModule, opened through its controls) draining a
// pseudo-terminal and a loopback TCP connection, next to `cat` draining the same pty and
// a plain reader draining the same server; the CPU the window takes at a paced 92,160
// bytes/s (a 921600-baud line) next to what `cat` takes for the same feed; and the time
// from a click on Close during a flood at full rate to the link closed; and the window's
// pty drain with a raw capture to a file running, next to the same drain without one.
//
//   xvfb-run -a ./build/bench/bench_flood [--bytes N] [--tcp-bytes N] [--paced-seconds S] [--paced-rounds N]
//                                         [--closes N] [--capture-rounds N]
//                                         [--only pty|tcp|paced|close|capture]
//
// Prints one line per part, each figure with its reference and their ratio, and the load
// average. See README.md for the targets.

#include "Application.h"
#include "Main_Unit.h"
#include "ReceiveViews.h"
#include "WindowDriver.h"
#include "peers.h"

#include <QAction>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qint64 kDefaultBytes = 4 * 1024 * 1024;
// A plain reader takes 4 MiB from a loopback socket in 2 to 9 ms, so one paint or one
// scheduler slice would decide the ratio; 32 MiB holds its rate steady.
constexpr qint64 kDefaultTcpBytes = 32 * 1024 * 1024;
constexpr int kDrainLimitMs = 120000;
constexpr qint64 kPacedRate = 92160; // bytes per second: 921600 baud, 10 bits a byte
constexpr int kDefaultPacedSeconds = 10;
constexpr int kDefaultPacedRounds = 5;
constexpr int kDefaultCloses = 15;
constexpr int kDefaultCaptureRounds = 5;
constexpr int kSettleMs = 300;

double now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// The streams, each a fixed sequence of bytes.
struct Shape {
    const char *name;
    QByteArray (*make)(qint64 bytes);
};

QByteArray repeatLines(qint64 bytes, int width, const char *end)
{
    QByteArray out;
    out.reserve(bytes + 128);
    for (qint64 line = 0; out.size() < bytes; ++line) {
        QByteArray text = QByteArray::number(line).rightJustified(width, '0');
        for (int i = 10; i < width; ++i) // letters after the number, so no two lines match
            text[i] = char('a' + (line + i) % 26);
        out += text + end;
    }
    out.truncate(bytes);
    return out;
}

QByteArray lines9(qint64 bytes) { return repeatLines(bytes, 9, "\r"); }
QByteArray lines80(qint64 bytes) { return repeatLines(bytes, 80, "\r"); }
QByteArray lines80CrLf(qint64 bytes) { return repeatLines(bytes, 80, "\r\n"); }
QByteArray noCr(qint64 bytes)
{
    QByteArray out(bytes, ' ');
    for (qint64 i = 0; i < bytes; ++i)
        out[i] = char(' ' + i % 95);
    return out;
}
QByteArray binary(qint64 bytes)
{
    QRandomGenerator random(13);
    QByteArray out(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        out[i] = char(random.bounded(256));
    return out;
}

const Shape kShapes[] = {
    {"lines9+CR", lines9}, {"lines80+CR", lines80}, {"lines80+CRLF", lines80CrLf},
    {"noCR", noCr},        {"binary", binary},
};

// `cat PATH > /dev/null` as a child process.
pid_t spawnCat(const QString &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray file = path.toLocal8Bit();
    char catName[] = "cat";
    char *argv[] = {catName, const_cast<char *>(file.constData()), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void endChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// CPU seconds of another process, user and system.
double childCpuSeconds(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char *after = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The whole stream as the two views render it before any trim: CR ends the line in both,
// a text line breaks after its 81st byte, a hex line after its 54th.
struct Rendering {
    QString text;
    QString hex;
};

Rendering render(const QByteArray &data)
{
    Rendering out;
    out.text.reserve(data.size() * 2);
    out.hex.reserve(data.size() * 4);
    int column = 0;
    int hexColumn = 0;
    for (const char c : data) {
        const auto byte = quint8(c);
        if (byte == 0x0D) {
            out.text += u'\n';
            out.hex += u'\n';
            column = hexColumn = 0;
            continue;
        }
        out.text += byteToDisplayChar(byte);
        if (++column > 80) {
            out.text += u'\n';
            column = 0;
        }
        out.hex += QString::asprintf("%02X ", byte);
        hexColumn += 3;
        if (hexColumn > 160) {
            out.hex += u'\n';
            hexColumn = 0;
        }
    }
    return out;
}

QString shownText(const ReceiveView *view)
{
    return view->toPlainText();
}

// True when both views show the end of the stream's rendering (cut where the trims of the
// blocks the reads brought cut it), the text view about 100 rows, and each line counter
// equals its view's rows, as after a trim.
bool viewsShowStream(TfrmModule &window, const QByteArray &data)
{
    window.views().paintNow();
    const Rendering full = render(data);
    const QString text = shownText(window.moRecv);
    const QString hex = shownText(window.moRecvHex);
    ReceiveViews &views = window.views();
    const bool ok = full.text.endsWith(text) && full.hex.endsWith(hex) && views.textLineCount() >= 99
                    && views.textLineCount() <= 101 && views.RecvLineCount() == views.textLineCount()
                    && views.RecvHexLineCount() == views.hexLineCount();
    if (!ok && qEnvironmentVariableIsSet("BENCH_FLOOD_DEBUG"))
        std::fprintf(stderr, "text %d rows %d/%d, hex %d rows %d/%d, suffixes %d %d\n", int(text.size()),
                     views.RecvLineCount(), views.textLineCount(), int(hex.size()), views.RecvHexLineCount(),
                     views.hexLineCount(), full.text.endsWith(text), full.hex.endsWith(hex));
    return ok;
}

// True once the window has taken all of data from the link.
bool windowHasAll(TfrmModule &window, const QByteArray &data, qint64 baseline)
{
    return window.views().model().receivedBytes() - baseline >= data.size();
}

qint64 receivedSoFar(TfrmModule &window)
{
    return window.views().model().receivedBytes();
}

struct Drain {
    double seconds = 0;
    bool ok = false;
    double rate(qint64 bytes) const { return seconds > 0 ? double(bytes) / seconds : 0; }
};

Drain catDrain(const QByteArray &data)
{
    Drain result;
    PtyPeer pty;
    const pid_t cat = spawnCat(pty.devicePath());
    ::usleep(200000); // cat has opened the device
    FloodWriter writer;
    const double start = now();
    writer.start(pty.masterFd(), data);
    while (!(writer.done() && pty.queuedAtDevice() == 0) && now() - start < kDrainLimitMs / 1000.0)
        ::usleep(200);
    result.seconds = now() - start;
    result.ok = writer.done() && pty.queuedAtDevice() == 0;
    endChild(cat);
    return result;
}

// Floods fd, the far end of the window's open link, with data and times the window until
// it has taken every byte and nothing waits on the way (peerEmpty); then closes the link.
// The figure counts only when the views show the end of the stream.
Drain timeWindowDrain(TfrmModule &window, int fd, const QByteArray &data, const std::function<bool()> &peerEmpty)
{
    Drain result;
    bench::runFor(kSettleMs);
    const qint64 baseline = receivedSoFar(window);
    FloodWriter writer;
    const double start = now();
    writer.start(fd, data);
    const bool drained = bench::runUntil(
        [&] { return writer.done() && peerEmpty() && windowHasAll(window, data, baseline); }, kDrainLimitMs, 2);
    result.seconds = now() - start;
    writer.stop();
    result.ok = drained && viewsShowStream(window, data);
    bench::closeLink(window);
    return result;
}

Drain windowPtyDrain(const QByteArray &data)
{
    Drain result;
    PtyPeer pty;
    TfrmModule window;
    if (!bench::showWindow(window) || !bench::openSerialLink(window, pty.devicePath()))
        return result;
    return timeWindowDrain(window, pty.masterFd(), data, [&] { return pty.queuedAtDevice() == 0; });
}

// The same drain with a raw capture into capturePath running throughout; it counts only
// when the file then holds the stream, byte for byte.
Drain windowPtyDrainCapturing(const QByteArray &data, const QString &capturePath)
{
    Drain result;
    PtyPeer pty;
    TfrmModule window;
    if (!bench::showWindow(window) || !window.startCapture(capturePath, CaptureFormat::Raw, false)
        || !bench::openSerialLink(window, pty.devicePath()))
        return result;
    result = timeWindowDrain(window, pty.masterFd(), data, [&] { return pty.queuedAtDevice() == 0; });
    window.mnuStopCapture->trigger();
    QFile file(capturePath);
    result.ok = result.ok && file.open(QIODevice::ReadOnly) && file.readAll() == data;
    file.remove();
    return result;
}

// The pty drain without and with a raw capture, in rounds that take turns, so a spell of
// load on a shared machine falls on both: medians, with the lowest and highest beside.
void captureDrains(qint64 bytes, int rounds)
{
    QTemporaryDir dir;
    const QString capturePath = dir.filePath(QStringLiteral("capture"));
    std::printf("bench_flood pty drain with a raw capture, %lld bytes, %d rounds, medians:",
                static_cast<long long>(bytes), rounds);
    for (const Shape &shape : {kShapes[2], kShapes[4]}) {
        const QByteArray data = shape.make(bytes);
        std::vector<double> without;
        std::vector<double> with;
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            const Drain plain = windowPtyDrain(data);
            const Drain capturing = windowPtyDrainCapturing(data, capturePath);
            ok = ok && plain.ok && capturing.ok;
            without.push_back(plain.rate(bytes));
            with.push_back(capturing.rate(bytes));
        }
        const auto spread = [](const std::vector<double> &rates) {
            return QString::asprintf("%.0f B/s (%.0f-%.0f)", bench::quantile(rates, 0.5),
                                     *std::min_element(rates.begin(), rates.end()),
                                     *std::max_element(rates.begin(), rates.end()));
        };
        const double plainRate = bench::quantile(without, 0.5);
        const double ratio = plainRate > 0 ? 100.0 * bench::quantile(with, 0.5) / plainRate : 0;
        std::printf(" | %s capturing %s, without %s, %.1f%%%s", shape.name, qPrintable(spread(with)),
                    qPrintable(spread(without)), ratio, ok ? "" : " FAILED");
        std::fflush(stdout);
    }
    std::printf(" | load %s\n", qPrintable(bench::loadAverage()));
}

Drain plainReaderDrain(const QByteArray &data)
{
    Drain result;
    LoopbackServer server;
    std::atomic<qint64> got{0};
    std::thread reader([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.port());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            std::vector<char> buffer(64 * 1024);
            while (got < data.size()) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                got += n;
            }
        }
        ::close(fd);
    });
    const int client = server.takeClient();
    FloodWriter writer;
    const double start = now();
    writer.start(client, data);
    reader.join();
    result.seconds = now() - start;
    result.ok = got == data.size();
    writer.stop();
    return result;
}

Drain windowTcpDrain(const QByteArray &data)
{
    Drain result;
    LoopbackServer server;
    TfrmModule window;
    if (!bench::showWindow(window) || !bench::openTcpLink(window, server.port()))
        return result;
    const int client = server.takeClient();
    if (client < 0)
        return result;
    // Written bytes may still wait in the server's send queue: the drain ends when it is empty.
    return timeWindowDrain(window, client, data, [&] {
        int unsent = 0;
        ::ioctl(client, TIOCOUTQ, &unsent);
        return unsent == 0;
    });
}

void printDrains(const char *link, const char *reference, qint64 bytes, Drain (*referenceDrain)(const QByteArray &),
                 Drain (*windowDrain)(const QByteArray &))
{
    std::printf("bench_flood %s drain, %lld bytes:", link, static_cast<long long>(bytes));
    for (const Shape &shape : kShapes) {
        const QByteArray data = shape.make(bytes);
        const Drain ref = referenceDrain(data);
        const Drain win = windowDrain(data);
        const double ratio = ref.rate(bytes) > 0 ? 100.0 * win.rate(bytes) / ref.rate(bytes) : 0;
        std::printf(" | %s lintaro %.0f B/s, %s %.0f B/s, %.1f%%%s", shape.name, win.rate(bytes), reference,
                    ref.rate(bytes), ratio, win.ok && ref.ok ? "" : (win.ok ? " (reference failed)" : " FAILED"));
        std::fflush(stdout);
    }
    std::printf(" | load %s\n", qPrintable(bench::loadAverage()));
}

// CPU share of one core cat takes while a paced feed of data arrives.
double catPacedShare(const QByteArray &data, int seconds)
{
    PtyPeer pty;
    const pid_t cat = spawnCat(pty.devicePath());
    ::usleep(200000);
    FloodWriter writer;
    writer.start(pty.masterFd(), data, kPacedRate, true);
    const double cpu0 = childCpuSeconds(cat);
    const double t0 = now();
    ::usleep(useconds_t(seconds) * 1000000);
    const double share = 100.0 * (childCpuSeconds(cat) - cpu0) / (now() - t0);
    writer.stop();
    endChild(cat);
    return share;
}

// CPU share of one core the window takes while a paced feed of data arrives: the
// process's CPU time less the writer thread's own, after a second's run-in.
double windowPacedShare(const QByteArray &data, int seconds)
{
    PtyPeer pty;
    TfrmModule window;
    if (!bench::showWindow(window) || !bench::openSerialLink(window, pty.devicePath()))
        return -1;
    FloodWriter writer;
    writer.start(pty.masterFd(), data, kPacedRate, true);
    bench::runFor(1000);
    writer.stop();
    writer.start(pty.masterFd(), data, kPacedRate, true);
    const double cpu0 = bench::processCpuSeconds();
    const double t0 = now();
    bench::runFor(seconds * 1000);
    const double wall = now() - t0;
    writer.stop();
    const double cpu = bench::processCpuSeconds() - cpu0 - writer.cpuSeconds();
    bench::closeLink(window);
    return 100.0 * cpu / wall;
}

// The window's and cat's CPU share at a paced feed, in rounds that take turns with each
// shape, so a spell of load on a shared machine falls on both: each figure is the median
// of its rounds, with the lowest and highest beside it.
void paced(int seconds, int rounds)
{
    const std::array<Shape, 2> shapes{kShapes[0], kShapes[1]};
    std::array<std::vector<double>, 2> window;
    std::array<std::vector<double>, 2> cat;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < shapes.size(); ++i) {
            const QByteArray data = shapes[i].make(1024 * 1024);
            cat[i].push_back(catPacedShare(data, seconds));
            window[i].push_back(windowPacedShare(data, seconds));
        }
    }
    const auto spread = [](const std::vector<double> &shares) {
        return QString::asprintf("%.2f%% (%.2f-%.2f)", bench::quantile(shares, 0.5),
                                 *std::min_element(shares.begin(), shares.end()),
                                 *std::max_element(shares.begin(), shares.end()));
    };
    std::printf("bench_flood paced %lld B/s, %d rounds of %d s, medians:", static_cast<long long>(kPacedRate),
                rounds, seconds);
    for (size_t i = 0; i < shapes.size(); ++i) {
        const bool failed = std::find(window[i].begin(), window[i].end(), -1.0) != window[i].end();
        std::printf(" | %s lintaro %s of a core%s, cat %s", shapes[i].name, qPrintable(spread(window[i])),
                    failed ? " FAILED" : "", qPrintable(spread(cat[i])));
    }
    std::printf(" | load %s\n", qPrintable(bench::loadAverage()));
}

// A click on Close while a pty floods at full rate: from the click's events being queued
// to the link closed.
void closes(int count)
{
    PtyPeer pty;
    TfrmModule window;
    if (!bench::showWindow(window)) {
        std::printf("bench_flood close: no window\n");
        return;
    }
    const QByteArray data = lines9(1024 * 1024);
    std::vector<double> times;
    double clickedAt = 0;
    double closedAt = 0;
    // Connected after the window's own handler: runs once the close is done.
    QObject::connect(window.btnOpen, &QPushButton::clicked, [&] {
        if (!window.PortOpened && closedAt == 0)
            closedAt = now();
    });
    for (int i = 0; i < count; ++i) {
        if (!bench::openSerialLink(window, pty.devicePath()))
            break;
        FloodWriter writer;
        writer.start(pty.masterFd(), data, 0, true);
        bench::runFor(300);
        const QPoint centre = window.btnOpen->rect().center();
        const QPoint global = window.btnOpen->mapToGlobal(centre);
        closedAt = 0;
        clickedAt = now();
        QCoreApplication::postEvent(window.btnOpen, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(window.btnOpen, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        bench::runUntil([&] { return closedAt > 0; }, 10000, 1);
        writer.stop();
        if (closedAt > 0)
            times.push_back(1000.0 * (closedAt - clickedAt));
        bench::closeLink(window);
        // What the flood left queued is dropped at the next open.
        bench::runFor(50);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("bench_flood close: FAILED\n");
        return;
    }
    std::printf("bench_flood close during a full-rate pty flood: median %.1f ms, max %.1f ms over %zu clicks | load %s\n",
                times[times.size() / 2], times.back(), times.size(), qPrintable(bench::loadAverage()));
}

} // namespace

int main(int argc, char *argv[])
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"bytes", "Bytes per pty drain.", "N", QString::number(kDefaultBytes)},
                       {"tcp-bytes", "Bytes per TCP drain.", "N", QString::number(kDefaultTcpBytes)},
                       {"paced-seconds", "Span of each paced run.", "S", QString::number(kDefaultPacedSeconds)},
                       {"paced-rounds", "Paced runs of each shape.", "N", QString::number(kDefaultPacedRounds)},
                       {"closes", "Clicks on Close.", "N", QString::number(kDefaultCloses)},
                       {"capture-rounds", "Pty drains with and without a capture.", "N",
                        QString::number(kDefaultCaptureRounds)},
                       {"only", "One part: pty, tcp, paced, close or capture.", "PART"}});
    parser.process(app);
    const qint64 bytes = parser.value("bytes").toLongLong();
    const QString only = parser.value("only");
    const auto part = [&](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    ::signal(SIGPIPE, SIG_IGN);
    if (part("pty"))
        printDrains("pty", "cat", bytes, catDrain, windowPtyDrain);
    if (part("tcp"))
        printDrains("tcp", "plain reader", parser.value("tcp-bytes").toLongLong(), plainReaderDrain,
                    windowTcpDrain);
    if (part("paced"))
        paced(parser.value("paced-seconds").toInt(), qMax(1, parser.value("paced-rounds").toInt()));
    if (part("close"))
        closes(parser.value("closes").toInt());
    if (part("capture"))
        captureDrains(bytes, qMax(1, parser.value("capture-rounds").toInt()));
    return 0;
}
