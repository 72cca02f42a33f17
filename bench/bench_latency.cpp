// How long a byte takes through the program, with the real window under X and a real
// peer, over a pseudo-terminal and over TCP to 127.0.0.1:
//
// - receive: from the peer's write of one byte to the moment both views are painted with
//   it (the paint of each view that comes once the receive model holds the byte);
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
#include "WindowDriver.h"

#include <QCommandLineParser>
#include <QEvent>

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
    std::vector<double> received; // peer's write to both views painted with the byte
    std::vector<double> keyed;    // key press to the peer's read
    bool failed = false;
};

// Notes when both views have been painted with a byte: the first paint of each view's
// viewport once the receive model holds it. The views draw what the model holds when
// they are painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(TfrmModule &window) : m_window(window), m_views{window.moRecv->viewport(), window.moRecvHex->viewport()}
    {
        for (QWidget *view : m_views)
            view->installEventFilter(this);
    }
    // From the peer's thread: the next sample is byte `position` of the stream.
    void expect(qint64 position)
    {
        paintedAt = 0;
        m_expected = position;
    }
    std::atomic<Clock::rep> paintedAt{0};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const qint64 expected = m_expected.load();
        if (event->type() != QEvent::Paint || expected < 0 || m_window.views().model().receivedBytes() <= expected)
            return false;
        if (expected != m_seen) {
            m_seen = expected;
            m_painted[0] = m_painted[1] = false;
        }
        for (int i = 0; i < 2; ++i)
            m_painted[i] = m_painted[i] || watched == m_views[i];
        if (m_painted[0] && m_painted[1]) {
            m_expected = -1;
            paintedAt = Clock::now().time_since_epoch().count();
        }
        return false;
    }

private:
    TfrmModule &m_window;
    QWidget *m_views[2];
    std::atomic<qint64> m_expected{-1};
    qint64 m_seen = -1;
    bool m_painted[2] = {false, false};
};

// Runs the samples of one open link whose peer end is fd.
Samples sampleLink(TfrmModule &window, int fd, int count, XKeys &keys)
{
    Samples samples;
    PaintWatch paints(window);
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

        // Receive: one byte at a time, each timed until both views are painted with it.
        for (qint64 position = 0; int(samples.received.size()) < count && !samples.failed; ++position) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const char byte = sampleByte(position);
            paints.expect(position);
            const auto written = Clock::now();
            if (::write(fd, &byte, 1) != 1 || !waitFor([&] { return paints.paintedAt != 0; })) {
                samples.failed = true;
                break;
            }
            if (byte != '\r')
                samples.received.push_back(millisecondsBetween(written, at(paints.paintedAt)));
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
    return samples;
}

void print(const char *name, const Samples &s)
{
    if (s.failed) {
        std::printf("%s FAILED", name);
        return;
    }
    std::printf("%s receive %.2f ms (p90 %.2f) key %.2f ms (p90 %.2f)", name, bench::quantile(s.received, 0.5),
                bench::quantile(s.received, 0.9), bench::quantile(s.keyed, 0.5), bench::quantile(s.keyed, 0.9));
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
