// Measures the window draining a flood from a serial device whose far end is a TCP
// bridge on 127.0.0.1, as scripts/test-windows.sh makes one: the same program built for
// Linux and for Windows, run against the same bridge in the same run, prints the two
// drains side by side. It prints its figure, and fails when the flood does not arrive
// exactly: every byte once, in order, as a capture of the window writes them.
//
//   flood_drain PORT BRIDGE_PORT [KIB]
//
// PORT is the device as the window's port box takes it (a path on Linux, COMn on
// Windows). The settings go to a temporary folder on Linux; on Windows to the registry
// of the Wine prefix the runner made.
#include "files.h"
#include "isolated_settings.h"
#include "link_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// The longest the flood may take, and the longest the bridge may take to answer.
constexpr int kDeadlineMs = 120000;
constexpr int kConnectMs = 30000;

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: flood_drain PORT BRIDGE_PORT [KIB]\n");
        return 2;
    }
    const QString port = arguments[1];
    const quint16 bridgePort = quint16(arguments[2].toUInt());
    const qsizetype bytes = (arguments.size() > 3 ? arguments[3].toLongLong() : 4096) * 1024;

    // The bridge makes the device when it starts: its answer says the device is there.
    QTcpSocket peer;
    QElapsedTimer waited;
    waited.start();
    while (peer.state() != QAbstractSocket::ConnectedState && waited.elapsed() < kConnectMs) {
        peer.connectToHost(QHostAddress::LocalHost, bridgePort);
        if (!peer.waitForConnected(kConnectMs)) {
            peer.abort();
            QTest::qWait(50);
        }
    }
    if (peer.state() != QAbstractSocket::ConnectedState) {
        std::fprintf(stderr, "flood_drain: no bridge on 127.0.0.1:%u\n", unsigned(bridgePort));
        return 1;
    }

    IsolatedSettings settings;
    TfrmModule window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    fillSerialPage(window, port);
    window.btnOpen->click();
    if (!window.PortOpened) {
        std::fprintf(stderr, "flood_drain: %s did not open\n", qPrintable(port));
        return 1;
    }

    // Every byte the window reads goes to the capture, whatever the views keep.
    QTemporaryDir dir;
    const QString capturePath = dir.filePath(QStringLiteral("flood"));
    if (!window.startCapture(capturePath, CaptureFormat::Raw, false)) {
        std::fprintf(stderr, "flood_drain: cannot capture to %s\n", qPrintable(capturePath));
        return 1;
    }
    const QByteArray flood = randomBytes(bytes, 97);
    QElapsedTimer drain;
    drain.start();
    peer.write(flood);
    while (window.ReceivedBytes < bytes && drain.elapsed() < kDeadlineMs)
        QTest::qWait(5);
    const double seconds = drain.nsecsElapsed() / 1e9;
    if (window.ReceivedBytes != bytes) {
        std::fprintf(stderr, "flood_drain: %lld of %lld bytes arrived\n", qlonglong(window.ReceivedBytes),
                     qlonglong(bytes));
        return 1;
    }
    window.mnuStopCapture->trigger();
    QElapsedTimer finishing;
    finishing.start();
    while (window.capture().isFinishing() && finishing.elapsed() < kDeadlineMs)
        QTest::qWait(5);
    const QByteArray arrived = fileBytes(capturePath);
    if (arrived != flood) {
        qsizetype at = 0;
        while (at < qMin(arrived.size(), flood.size()) && arrived[at] == flood[at])
            ++at;
        std::fprintf(stderr, "flood_drain: %lld bytes arrived, the first wrong one at %lld\n",
                     qlonglong(arrived.size()), qlonglong(at));
        return 1;
    }
    std::printf("%.0f KiB/s\n", bytes / 1024.0 / seconds);
    return 0;
}
