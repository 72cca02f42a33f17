// What a device that floods for a long time costs in memory, and that nothing of its
// stream is lost: the real window under X, a peer writing numbered lines
// ("000000000\r", "000000001\r", ...) as fast as the link takes them, first over TCP
// to 127.0.0.1, then into a pseudo-terminal. The writer is held back only by the link
// (TCP flow control, the pseudo-terminal's queue): the window reads one block per poll.
//
// For each link: the resident memory of the process is sampled from just after the
// open until the last byte is read; at every sample both views must hold consecutive
// lines of the stream, and at the end the window must have read every byte written and
// both views must show the end of the stream's rendering, so "ok" means nothing was lost,
// repeated or reordered. (Lines trimmed away between two paints are never drawn.)
// With --hold, a second into each flood the text view is scrolled back three wheel notches
// and three rows of the hex view are selected with the mouse, and both stay held to the
// end: the rows they hold must then be what they were.
// Prints one line.
//
//   xvfb-run -a ./build/bench/bench_memory [--seconds S] [--link tcp|pty|both] [--hold]

#include "Application.h"
#include "Main_Unit.h"
#include "WindowDriver.h"
#include "peers.h"
#include "receive_fixtures.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdio>

namespace {

constexpr int kDefaultSeconds = 60;
// Lines of the stream that the writer repeats: their numbers run on over 4 MB.
constexpr qint64 kStreamBytes = 4000000;
// After the writer stops, the longest the window may take to show what the link
// still holds, in milliseconds.
constexpr int kDrainLimitMs = 120000;
constexpr int kSampleMs = 250;
constexpr int kSettleMs = 500;
constexpr double kMegabyte = 1024.0 * 1024.0;

struct Flood {
    bool opened = false;
    qint64 written = 0;
    qint64 delivered = 0;
    double seconds = 0; // from the first write until the last byte was shown
    double held = 0;    // share of the writer's time spent waiting for the link
    qint64 growth = 0;  // resident memory at the end over that at the start, bytes
    qint64 peak = 0;    // the largest growth sampled
    bool ok = false;
};

// Digits of a line's number; with its CR a line is ten bytes.
constexpr int kLineDigits = 9;

// True when the view's whole lines are consecutive numbered lines (its first line may
// have lost its start to a trim).
bool consecutive(const ReceiveView *view, bool hex)
{
    QStringList lines = view->toPlainText().split(u'\n');
    qint64 previous = -1;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QString line = lines[i];
        if (hex) {
            QString digits;
            for (const QString &pair : line.split(u' ', Qt::SkipEmptyParts))
                digits += QChar(pair.toInt(nullptr, 16));
            line = digits;
        }
        bool isNumber = false;
        const qint64 number = line.toLongLong(&isNumber);
        if (!isNumber || line.size() != 9)
            return false;
        if (previous >= 0 && number != previous + 1 && number != 0)
            return false;
        previous = number;
    }
    return true;
}

// The rows in sight, top first.
QStringList rowsInSight(ReceiveView *view)
{
    QStringList rows;
    const QScrollBar *bar = view->verticalScrollBar();
    for (const ReceivePane::Row &row : view->pane()->rows(bar->value(), bar->pageStep()))
        rows.append(row.text.toString());
    return rows;
}

// Holds both views as a user does: the text view scrolled back with the wheel, three rows
// of the hex view selected with the mouse.
void holdViews(TfrmModule &window)
{
    window.views().paintNow();
    QWidget *text = window.moRecv->viewport();
    for (int notch = 0; notch < 3; ++notch) {
        QWheelEvent wheel(QPointF(20, 20), text->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(text, &wheel);
    }
    QWidget *hex = window.moRecvHex->viewport();
    const int rowHeight = window.moRecvHex->rowHeight();
    const auto mouse = [hex](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, hex->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(hex, &event);
    };
    mouse(QEvent::MouseButtonPress, QPoint(6, rowHeight / 2), Qt::LeftButton);
    mouse(QEvent::MouseMove, QPoint(60, 3 * rowHeight + rowHeight / 2), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(60, 3 * rowHeight + rowHeight / 2), Qt::NoButton);
}

Flood flood(TfrmModule &window, int fd, int seconds, bool hold)
{
    Flood result;
    result.opened = true;
    bench::runFor(kSettleMs);
    const qint64 baseline = bench::residentBytes();
    const qint64 before = window.views().model().receivedBytes();
    bool inOrder = true;
    const auto sample = [&] {
        result.peak = qMax(result.peak, bench::residentBytes() - baseline);
        inOrder = inOrder && consecutive(window.moRecv, false) && consecutive(window.moRecvHex, true);
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(kSampleMs);

    // The stream: numbered lines, "000000000\r" on; the writer repeats it, so line
    // numbers wrap after kStreamBytes.
    const QByteArray stream = numberedLines(kStreamBytes / (kLineDigits + 1), 0, kLineDigits, "");
    const auto received = [&] { return window.views().model().receivedBytes() - before; };
    QElapsedTimer clock;
    FloodWriter writer;
    clock.start();
    writer.start(fd, stream, 0, true);
    QStringList textHeld;
    QString hexSelected;
    if (hold) {
        bench::runFor(1000);
        holdViews(window);
        textHeld = rowsInSight(window.moRecv);
        hexSelected = window.moRecvHex->selectedText();
    }
    bench::runFor(seconds * 1000 - (hold ? 1000 : 0));
    writer.stop();
    result.written = writer.written();
    bench::runUntil([&] { return received() >= result.written; }, kDrainLimitMs, 2);
    result.seconds = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    window.views().paintNow();
    sample();
    result.growth = bench::residentBytes() - baseline;
    result.delivered = received();
    result.held = writer.heldShare();

    // The end of the stream as written: the stream repeated.
    const auto streamByte = [&stream](qint64 position) { return stream[position % stream.size()]; };
    result.ok = inOrder && result.delivered == result.written
                && bench::viewsShowEnd(window, streamByte, result.delivered);
    if (hold) {
        result.ok = result.ok && !window.moRecv->followsEnd() && rowsInSight(window.moRecv) == textHeld
                    && !hexSelected.isEmpty() && window.moRecvHex->selectedText() == hexSelected;
        window.moRecv->goToEnd();
        window.moRecvHex->goToEnd();
    }
    return result;
}

void print(const char *name, const Flood &f)
{
    if (!f.opened) {
        std::printf("%s FAILED (no link)", name);
        return;
    }
    std::printf("%s %lld bytes in %.1f s (%.0f bytes/s) rss %+.1f MB (peak %+.1f MB) writer held %.0f%% %s", name,
                static_cast<long long>(f.delivered), f.seconds, f.seconds > 0 ? f.delivered / f.seconds : 0.0,
                f.growth / kMegabyte,
                f.peak / kMegabyte, 100 * f.held, f.ok ? "ok" : "MISMATCH");
}

} // namespace

int main(int argc, char **argv)
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"seconds", "How long each peer floods.", "s", QString::number(kDefaultSeconds)});
    parser.addOption({"link", "tcp, pty or both.", "link", QStringLiteral("both")});
    parser.addOption({"hold", "Hold both views through each flood."});
    parser.process(app);
    const int seconds = qBound(1, parser.value("seconds").toInt(), 600);
    const QString links = parser.value("link");
    const bool runTcp = links == QLatin1String("tcp") || links == QLatin1String("both");
    const bool runPty = links == QLatin1String("pty") || links == QLatin1String("both");
    const bool hold = parser.isSet("hold");

    TfrmModule window;
    if (!bench::showWindow(window)) {
        std::fprintf(stderr, "bench_memory: the window was not shown\n");
        return 1;
    }

    std::printf(hold ? "bench_memory, both views held:" : "bench_memory:");
    bool ok = true;
    if (runTcp) {
        LoopbackServer server;
        Flood tcp;
        if (bench::openTcpLink(window, server.port()) && server.takeClient() >= 0)
            tcp = flood(window, server.takeClient(), seconds, hold);
        bench::closeLink(window);
        std::printf(" ");
        print("tcp", tcp);
        ok = ok && tcp.ok;
    }
    if (runPty) {
        PtyPeer device;
        Flood pty;
        if (bench::openSerialLink(window, device.devicePath()))
            pty = flood(window, device.masterFd(), seconds, hold);
        bench::closeLink(window);
        std::printf("%s", runTcp ? " | " : " ");
        print("pty", pty);
        ok = ok && pty.ok;
    }
    std::printf(" | load %s\n", qPrintable(bench::loadAverage()));
    return ok ? 0 : 1;
}
