// How long a byte takes through the program, with the real window under X and a real
// peer, over a pseudo-terminal and over TCP to 127.0.0.1:
//
// - receive: from the peer's write of one byte to the moment both views' documents hold
//   it (and, shown beside it, until both views have painted it);
// - key: from a key press sent through the X server to the window, while moRecv has
//   the focus, until the peer reads the byte it sends.
//
// The peer works from a thread of its own and waits a random 20 to 40 ms between
// samples: longer than a frame, so each received byte comes alone, as a single byte
// after a quiet spell, and the views are painted at once. (Bytes that come within a
// frame of the last paint wait for that frame: --pause-min 2 --pause-max 12 shows it.)
// Prints one line of medians and 90th percentiles.
//
//   xvfb-run -a ./build/bench/bench_latency [--samples N] [--pause-min MS] [--pause-max MS]

#include "Application.h"
#include "peers.h"
#include "Main_Unit.h"
#include "ViewTap.h"
#include "WindowDriver.h"

#include <QCommandLineParser>
#include <QEvent>
#include <QPlainTextEdit>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultSamples = 200;
// The longest one sample may take before the run counts as failed, in milliseconds.
constexpr int kSampleLimitMs = 2000;
int g_pauseMinMs = 20;
int g_pauseMaxMs = 40;
// Bytes on one line of the receive samples before a CR (sent, not timed): short of
// both forced breaks, so each sample adds one character to each view.
constexpr int kLineLength = 40;
// For the pieces of the runs that need no sample: settling, the last paints.
constexpr int kSettleMs = 300;
// How often the peer looks whether the window has taken a sample.
constexpr auto kPeerNap = std::chrono::microseconds(200);

// The receive samples: 'A' to 'Z' over and over, a CR after every kLineLength bytes.
char sampleByte(qint64 position)
{
    const int column = int(position % (kLineLength + 1));
    return column == kLineLength ? '\r' : char('A' + column % 26);
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Key presses sent to a window through the X server, as from another client. The key
// of a letter is looked up in the server's keyboard map.
class XKeys {
public:
    XKeys()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr),
            &std::free);
        if (!map)
            return;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < count; ++i) {
            const xcb_keysym_t symbol = symbols[i * map->keysyms_per_keycode];
            if (symbol >= 'a' && symbol <= 'z' && m_keys[symbol - 'a'] == 0)
                m_keys[symbol - 'a'] = xcb_keycode_t(setup->min_keycode + i);
        }
    }
    ~XKeys() { xcb_disconnect(m_connection); }
    XKeys(const XKeys &) = delete;
    XKeys &operator=(const XKeys &) = delete;

    // True when every letter has a key.
    bool isValid() const
    {
        return !xcb_connection_has_error(m_connection)
               && std::find(std::begin(m_keys), std::end(m_keys), 0) == std::end(m_keys);
    }

    // Presses and releases the key of letter ('a' to 'z') in window.
    void type(xcb_window_t window, char letter)
    {
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = m_keys[letter - 'a'];
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.child = XCB_NONE;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char *>(&event));
        }
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_keycode_t m_keys[26] = {};
};

// The samples of one link, in milliseconds; failed when one did not arrive in time.
struct Samples {
    std::vector<double> received; // peer's write to both documents holding the byte
    std::vector<double> painted;  // peer's write to both views painted since
    std::vector<double> keyed;    // key press to the peer's read
    bool failed = false;
};

// Notes the first paint of each view's viewport after arm(), for the painted figure.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget *a, QWidget *b) : m_views{a, b}
    {
        a->installEventFilter(this);
        b->installEventFilter(this);
    }
    void arm() { m_painted[0] = m_painted[1] = false; m_armed = true; }
    std::function<void()> onBothPainted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_armed && event->type() == QEvent::Paint) {
            for (int i = 0; i < 2; ++i)
                m_painted[i] = m_painted[i] || watched == m_views[i];
            if (m_painted[0] && m_painted[1]) {
                m_armed = false;
                if (onBothPainted)
                    onBothPainted();
            }
        }
        return false;
    }

private:
    QWidget *m_views[2];
    bool m_painted[2] = {false, false};
    bool m_armed = false;
};

// Runs the samples of one open link whose peer end is fd.
Samples sampleLink(TfrmModule &window, int fd, int count, XKeys &keys)
{
    Samples samples;
    ViewTap tap(window.moRecv, window.moRecvHex, sampleByte);
    PaintWatch paints(window.moRecv->viewport(), window.moRecvHex->viewport());
    std::atomic<qint64> delivered{0};
    std::atomic<Clock::rep> deliveredAt{0};
    std::atomic<Clock::rep> paintedAt{0};
    tap.onDelivered = [&](qint64 bytes) {
        deliveredAt = Clock::now().time_since_epoch().count();
        delivered = bytes;
        paints.arm();
    };
    paints.onBothPainted = [&] { paintedAt = Clock::now().time_since_epoch().count(); };
    const auto at = [](const std::atomic<Clock::rep> &stamp) {
        return Clock::time_point(Clock::duration(stamp.load()));
    };
    const xcb_window_t target = xcb_window_t(window.winId());

    std::atomic<bool> finished{false};
    std::thread peer([&] {
        std::mt19937 random(8);
        std::uniform_int_distribution<int> pause(g_pauseMinMs, g_pauseMaxMs);
        const auto waitFor = [&](const std::function<bool()> &done) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kSampleLimitMs);
            while (!done()) {
                if (Clock::now() > deadline)
                    return false;
                // The times are taken on the window's side; this only paces the samples.
                std::this_thread::sleep_for(kPeerNap);
            }
            return true;
        };

        // Receive: one byte at a time, each timed until both views hold it.
        for (qint64 position = 0; int(samples.received.size()) < count && !samples.failed; ++position) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const char byte = sampleByte(position);
            paintedAt = 0;
            const auto written = Clock::now();
            if (::write(fd, &byte, 1) != 1 || !waitFor([&] { return delivered > position; })) {
                samples.failed = true;
                break;
            }
            const bool painted = waitFor([&] { return paintedAt != 0; });
            if (byte == '\r')
                continue;
            samples.received.push_back(millisecondsBetween(written, at(deliveredAt)));
            if (painted)
                samples.painted.push_back(millisecondsBetween(written, at(paintedAt)));
        }

        // Key: one key press at a time, each timed until the peer reads its byte.
        for (int i = 0; i < count && !samples.failed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const char letter = char('a' + i % 26);
            const auto pressed = Clock::now();
            keys.type(target, letter);
            pollfd in{fd, POLLIN, 0};
            char byte = 0;
            if (::poll(&in, 1, kSampleLimitMs) != 1 || ::read(fd, &byte, 1) != 1 || byte != letter) {
                samples.failed = true;
                break;
            }
            samples.keyed.push_back(millisecondsBetween(pressed, Clock::now()));
        }
        finished = true;
    });
    bench::runUntil([&] { return finished.load(); }, 2 * count * (kSampleLimitMs + g_pauseMaxMs));
    peer.join();
    samples.failed = samples.failed || !tap.ok();
    return samples;
}

void print(const char *name, const Samples &s)
{
    if (s.failed) {
        std::printf("%s FAILED", name);
        return;
    }
    std::printf("%s receive %.2f ms (p90 %.2f, painted %.1f) key %.2f ms (p90 %.2f)", name,
                bench::quantile(s.received, 0.5), bench::quantile(s.received, 0.9),
                bench::quantile(s.painted, 0.5), bench::quantile(s.keyed, 0.5),
                bench::quantile(s.keyed, 0.9));
}

} // namespace

int main(int argc, char **argv)
{
    bench::IsolatedSettings settings;
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"samples", "Samples of each kind on each link.", "n", QString::number(kDefaultSamples)});
    parser.addOption({"pause-min", "Shortest pause between samples, ms.", "ms", QString::number(g_pauseMinMs)});
    parser.addOption({"pause-max", "Longest pause between samples, ms.", "ms", QString::number(g_pauseMaxMs)});
    parser.process(app);
    const int count = qBound(1, parser.value("samples").toInt(), 10000);
    g_pauseMinMs = qBound(0, parser.value("pause-min").toInt(), 1000);
    g_pauseMaxMs = qBound(g_pauseMinMs, parser.value("pause-max").toInt(), 1000);

    XKeys keys;
    TfrmModule window;
    if (!keys.isValid() || !bench::showWindow(window)) {
        std::fprintf(stderr, "bench_latency: needs an X server (run it under xvfb-run)\n");
        return 1;
    }

    Samples serial;
    PtyPeer device;
    if (bench::openSerialLink(window, device.devicePath())) {
        bench::runFor(kSettleMs);
        serial = sampleLink(window, device.masterFd(), count, keys);
    } else {
        serial.failed = true;
    }
    bench::closeLink(window);

    Samples tcp;
    LoopbackServer server;
    if (bench::openTcpLink(window, server.port()) && server.takeClient() >= 0) {
        bench::runFor(kSettleMs);
        tcp = sampleLink(window, server.takeClient(), count, keys);
    } else {
        tcp.failed = true;
    }
    bench::closeLink(window);

    std::printf("bench_latency: ");
    print("pty", serial);
    std::printf(" | ");
    print("tcp", tcp);
    std::printf(" | medians of %d samples, load %s\n", count, qPrintable(bench::loadAverage()));
    return serial.failed || tcp.failed ? 1 : 0;
}
