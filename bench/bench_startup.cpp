// How long the program takes to show its window: the real lintaro binary, started again
// and again on the X server, watched from outside as another X client. The time runs
// from just before the process is spawned until the X server reports its top-level
// window mapped (the window of that process: its _NET_WM_PID), after a few unmeasured
// runs that warm the caches. Each run gets settings in a fresh folder, and is killed
// once its window is shown. Prints one line: median, fastest and slowest.
//
//   xvfb-run -a ./build/bench/bench_startup [--runs N] [--warmup N] [--program PATH]

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 20;
constexpr int kDefaultWarmup = 3;
// The longest one start may take before the run counts as failed, in milliseconds.
constexpr int kStartLimitMs = 10000;
// For a killed process to be gone, in milliseconds, before it is killed hard.
constexpr int kExitLimitMs = 2000;

template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

// An X client that hears of every top-level window mapped on the default screen.
class MapWatcher {
public:
    MapWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        XReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr),
            &std::free);
        m_pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        xcb_flush(m_connection);
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }
    MapWatcher(const MapWatcher &) = delete;
    MapWatcher &operator=(const MapWatcher &) = delete;

    bool isValid() const { return !xcb_connection_has_error(m_connection) && m_pidAtom != XCB_ATOM_NONE; }

    // Waits until a top-level window of process pid is mapped; the moment it heard of
    // it, or nothing when the deadline passed first or the process ended.
    std::optional<Clock::time_point> waitForMap(pid_t pid, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const auto heard = Clock::now();
                const bool ours = (event->response_type & ~0x80) == XCB_MAP_NOTIFY
                                  && belongsTo(reinterpret_cast<xcb_map_notify_event_t *>(event), pid);
                std::free(event);
                if (ours)
                    return heard;
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            pollfd in{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&in, 1, 5);
        }
        return std::nullopt;
    }

private:
    bool belongsTo(const xcb_map_notify_event_t *map, pid_t pid)
    {
        if (map->override_redirect)
            return false;
        XReply<xcb_get_property_reply_t> property(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, map->window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr),
            &std::free);
        return property && xcb_get_property_value_length(property.get()) == 4
               && *static_cast<const uint32_t *>(xcb_get_property_value(property.get())) == uint32_t(pid);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

// This process's environment with XDG_CONFIG_HOME set to configHome.
std::vector<QByteArray> environmentWith(const QByteArray &configHome)
{
    std::vector<QByteArray> entries;
    for (char **entry = environ; *entry; ++entry) {
        if (!QByteArray(*entry).startsWith("XDG_CONFIG_HOME="))
            entries.emplace_back(*entry);
    }
    entries.push_back("XDG_CONFIG_HOME=" + configHome);
    return entries;
}

// Ends a started process and waits for it.
void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kExitLimitMs);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        ::usleep(1000);
    }
}

// One start: milliseconds from spawn to the window mapped, or nothing if it failed.
std::optional<double> startOnce(MapWatcher &watcher, const QByteArray &program)
{
    QTemporaryDir configHome;
    std::vector<QByteArray> environment = environmentWith(configHome.path().toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray path = program;
    char *argv[] = {path.data(), nullptr};

    // What the program prints (Qt's warnings) would only clutter the figures.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto started = Clock::now();
    const int spawned = ::posix_spawn(&pid, path.constData(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return std::nullopt;
    const std::optional<Clock::time_point> mapped =
        watcher.waitForMap(pid, started + std::chrono::milliseconds(kStartLimitMs));
    end(pid);
    if (!mapped)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(*mapped - started).count();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0)
                                          : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"runs", "Measured starts.", "n", QString::number(kDefaultRuns)});
    parser.addOption({"warmup", "Starts before them, not measured.", "n", QString::number(kDefaultWarmup)});
    parser.addOption({"program", "The program to start.", "path", QStringLiteral(LINTARO_PROGRAM)});
    parser.process(app);
    const int runs = qBound(1, parser.value("runs").toInt(), 1000);
    const int warmup = qBound(0, parser.value("warmup").toInt(), 100);
    const QByteArray program = QFile::encodeName(parser.value("program"));

    MapWatcher watcher;
    if (!watcher.isValid()) {
        std::fprintf(stderr, "bench_startup: needs an X server (run it under xvfb-run)\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < warmup + runs; ++i) {
        const std::optional<double> ms = startOnce(watcher, program);
        if (!ms) {
            std::fprintf(stderr, "bench_startup: %s did not show its window\n", program.constData());
            return 1;
        }
        if (i >= warmup)
            times.push_back(*ms);
    }
    std::sort(times.begin(), times.end());
    const double median = (times[(times.size() - 1) / 2] + times[times.size() / 2]) / 2;
    std::printf("bench_startup: exec to window mapped median %.1f ms (min %.1f, max %.1f) over %d runs after %d "
                "warm-up | load %s\n",
                median, times.front(), times.back(), runs, warmup, qPrintable(loadAverage()));
    return 0;
}
