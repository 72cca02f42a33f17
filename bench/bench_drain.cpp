// How fast the receive views drain a flooding serial device. A pseudo-terminal is
// flooded with a fixed stream; the slave side is polled the way the window's poll
// timer does (every 1 ms, at most 1024 bytes, render, trim both views, process
// events) until every byte is drained or the time limit passes. Prints one line:
// bytes, seconds and bytes/s for lines of 9 characters and CR and for a stream
// without CR, each with ok or MISMATCH for the views checked against a reference
// rendering of the stream (TIMEOUT when the limit passed first).
//
//   xvfb-run -a ./build/bench/bench_drain [--bytes N] [--seconds S]

#include "PtyFlood.h"
#include "DrainResult.h"
#include "ReceiveViews.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <string>

namespace {

constexpr int kBlockSize = 1024;   // the most one poll reads
constexpr int kPollIntervalMs = 1; // the poll timer's interval
constexpr int kLineLimit = 100;    // a view is trimmed back to this many rows
constexpr qsizetype kDefaultBytes = 4 * 1024 * 1024;
constexpr int kDefaultSeconds = 60;
constexpr int kMapLimitMs = 5000; // for the window to be shown

// The main window's two receive views at their real sizes and set-up.
class ViewsWindow : public QWidget {
public:
    ViewsWindow()
    {
        setFixedSize(772, 638);
        text = makeView({2, 131, 764, 203});
        hex = makeView({2, 372, 764, 183});
    }

    QPlainTextEdit *text;
    QPlainTextEdit *hex;

private:
    QPlainTextEdit *makeView(QRect geometry)
    {
        auto *view = new QPlainTextEdit(this);
        view->setGeometry(geometry);
        configureReceiveView(view);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, QColor(166, 202, 240));
        view->setPalette(palette);
        return view;
    }
};

// Lines "000000000\r", "000000001\r", ... cut to size bytes.
QByteArray numberedLines(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 10);
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray::number(i % 1000000000).rightJustified(9, '0') + '\r';
    out.truncate(size);
    return out;
}

// Printable ASCII and blanks, never a CR: only forced breaks end the lines.
QByteArray withoutCr(qsizetype size)
{
    QByteArray out(size, ' ');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(' ' + i % 95);
    return out;
}

// The rendering rules written out plainly, for ASCII streams and without trimming:
// both views as whole strings, flushed from the pending strings.
struct Reference {
    std::string text, hex, pendingText, pendingHex;
    int column = 0, hexColumn = 0;

    // Adding a line always leaves the text ending in a line break: after a row with
    // characters it starts a fresh row, after an empty row it makes a blank one.
    static void addLine(std::string &view) { view += '\n'; }

    void render(const QByteArray &stream)
    {
        for (const char c : stream) {
            if (c == '\r') {
                text += pendingText, pendingText.clear();
                hex += pendingHex, pendingHex.clear();
                column = 0, addLine(text);
                hexColumn = 0, addLine(hex);
                continue;
            }
            pendingText += c;
            if (++column > 80) {
                text += pendingText, pendingText.clear();
                column = 0, addLine(text);
            }
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", unsigned(static_cast<unsigned char>(c)));
            pendingHex += pair;
            hexColumn += 3;
            if (hexColumn > 160) {
                hex += pendingHex, pendingHex.clear();
                hexColumn = 0, addLine(hex);
            }
        }
        text += pendingText, pendingText.clear();
        hex += pendingHex, pendingHex.clear();
    }
};

bool endsWith(const std::string &whole, const QString &tail)
{
    const std::string t = tail.toStdString();
    return whole.size() >= t.size() && whole.compare(whole.size() - t.size(), t.size(), t) == 0;
}

DrainResult drain(const QByteArray &stream, int limitSeconds)
{
    DrainResult result;
    PtyFlood pty;
    if (!pty.open()) {
        std::fprintf(stderr, "bench_drain: openpty failed\n");
        return result;
    }
    ViewsWindow window;
    window.show();
    ReceiveViews views(window.text, window.hex);
    QElapsedTimer mapping;
    mapping.start();
    while (!window.windowHandle()->isExposed() && mapping.elapsed() < kMapLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kMapLimitMs);
    QCoreApplication::processEvents(); // its first paint

    QEventLoop loop;
    QTimer tmrPort;
    tmrPort.setTimerType(Qt::PreciseTimer);
    tmrPort.setInterval(kPollIntervalMs);
    QElapsedTimer clock;
    QByteArray drained;
    drained.reserve(stream.size());
    const qint64 limitMs = qint64(limitSeconds) * 1000;

    QObject::connect(&tmrPort, &QTimer::timeout, [&] {
        tmrPort.stop();
        char buffer[kBlockSize];
        const ssize_t count = ::read(pty.slaveFd(), buffer, kBlockSize);
        if (count > 0) {
            drained.append(buffer, count);
            views.AppendReceived(buffer, int(count));
            views.trimTextView();
            views.trimHexView();
        }
        QCoreApplication::processEvents();
        if (drained.size() >= stream.size() || clock.elapsed() > limitMs)
            loop.quit();
        else
            tmrPort.start();
    });

    clock.start();
    pty.start(stream, std::chrono::milliseconds(limitMs));
    tmrPort.start();
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    pty.stop();
    result.bytes = drained.size();

    Reference reference;
    reference.render(drained);
    result.complete = result.bytes == stream.size();
    // After the last trim each view holds its last 100 rows or more (wrapped hex
    // lines leave more), every one as the reference has it. A stream that ends with a
    // CR leaves an empty last row, which the count leaves out.
    const int emptyLastRow = drained.endsWith('\r') ? 1 : 0;
    result.ok = drained == stream.left(drained.size())
                && endsWith(reference.text, window.text->toPlainText())
                && endsWith(reference.hex, window.hex->toPlainText())
                && views.textLineCount() >= kLineLimit - emptyLastRow
                && views.textLineCount() <= kLineLimit + 1
                && views.hexLineCount() >= kLineLimit - emptyLastRow
                && views.RecvLineCount() == views.textLineCount()
                && views.RecvHexLineCount() == views.hexLineCount();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"bytes", "Bytes in each stream.", "n", QString::number(kDefaultBytes)});
    parser.addOption({"seconds", "Time limit for each stream.", "s", QString::number(kDefaultSeconds)});
    parser.process(app);
    const qsizetype bytes = qBound(qsizetype(1), qsizetype(parser.value("bytes").toLongLong()), qsizetype(256) * 1024 * 1024);
    const int seconds = qBound(1, parser.value("seconds").toInt(), 600);

    const DrainResult lines = drain(numberedLines(bytes), seconds);
    const DrainResult flat = drain(withoutCr(bytes), seconds);
    std::printf("bench_drain: ");
    printDrain("lines9+CR", lines);
    std::printf(" | ");
    printDrain("noCR", flat);
    std::printf("\n");
    return lines.ok && lines.complete && flat.ok && flat.complete ? 0 : 1;
}
