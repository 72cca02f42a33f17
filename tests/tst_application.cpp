// Exceptions under the real application object: one thrown out of an event handler is
// shown in the application's box and the loop goes on; one thrown inside an open of the
// link is a failed open like any other.
#include "peers.h"
#include "window_fixture.h"

#include "Application.h"

#include <QPushButton>

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// While armed, the first allocation made inside the link's own code throws std::bad_alloc,
// as it would when memory runs out in the middle of an open. The executable exports its
// symbols, so that the frames of the link can be told by their names.
bool g_armed = false;
bool g_thrown = false;

bool calledFromLink()
{
    constexpr int kMaxFrames = 64;
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    static constexpr char kLinkPrefix[] = "_ZN8PortLink"; // PortLink:: and PortLink::Private::
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname
            && std::strncmp(info.dli_sname, kLinkPrefix, sizeof kLinkPrefix - 1) == 0)
            return true;
    }
    return false;
}

void *allocate(std::size_t size)
{
    if (g_armed && calledFromLink()) {
        g_armed = false;
        g_thrown = true;
        throw std::bad_alloc();
    }
    if (void *memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

class AllocationFailureInLink {
public:
    AllocationFailureInLink()
    {
        // The first backtrace loads the unwinder; let that happen before arming.
        void *frame = nullptr;
        ::backtrace(&frame, 1);
        g_thrown = false;
        g_armed = true;
    }
    ~AllocationFailureInLink() { g_armed = false; }
    bool thrown() const { return g_thrown; }
};

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}

class tst_Application : public QObject {
    Q_OBJECT

private slots:
    void exceptionBox();
    void exceptionDuringOpen_data();
    void exceptionDuringOpen();
};

void tst_Application::exceptionBox()
{
    BoxAnswerer answerer;
    QTimer::singleShot(0, this, [] { throw std::runtime_error("device table corrupt"); });
    QTRY_COMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes()[0].caption, QStringLiteral("Lintaro"));
    QCOMPARE(answerer.boxes()[0].text, QStringLiteral("device table corrupt"));
    QVERIFY(answerer.boxes()[0].hasIcon);

    // The loop goes on.
    bool later = false;
    QTimer::singleShot(0, this, [&later] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(answerer.boxes().size(), 1);
}

void tst_Application::exceptionDuringOpen_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial") << false;
    QTest::newRow("TCP") << true;
}

void tst_Application::exceptionDuringOpen()
{
    QFETCH(bool, tcp);
    ShownWindow shown;
    TfrmModule &window = shown.window;
    PtyPeer device;
    TcpPeer server;
    QVERIFY(device.isValid() && server.isListening());
    auto open = [&] {
        if (tcp)
            shown.openTcp(server.port());
        else
            shown.openSerial(device.devicePath());
    };

    {
        BoxAnswerer answerer;
        AllocationFailureInLink failure;
        open();
        QVERIFY(failure.thrown());
        // Reported as a failed open, not as an exception.
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes()[0].caption, QStringLiteral("Error message"));
        QCOMPARE(answerer.boxes()[0].text,
                 QStringLiteral("Open communication port error!\nThe system reports: std::bad_alloc"));
    }
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!window.PortOpened);
    QCOMPARE(window.btnOpen->property("Tag").toInt(), 0);
    QVERIFY(!window.tmrPort->isActive());
    QVERIFY(!server.waitForClient(0));

    // The open is over: the next press opens.
    open();
    QVERIFY(window.PortOpened);
    if (tcp) {
        QVERIFY(server.waitForClient());
        QVERIFY(server.send("up"));
    } else {
        QVERIFY(device.send("up"));
    }
    QTRY_COMPARE(window.moRecv->toPlainText(), QStringLiteral("up"));
}

int main(int argc, char **argv)
{
    Application application(argc, argv);
    tst_Application test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
