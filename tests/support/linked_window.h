#pragma once

// A shown window with its peer, for the tests that open a link from the window:
//
//   TcpLinkedWindow linked;               // a window and a loopback TCP server
//   QVERIFY(linked.open());               // Open on the NET page; the server has the client
//   QVERIFY(linked.server.send("ping"));
//
//   SerialLinkedWindow linked;            // a window and a pseudo-terminal
//   QVERIFY(linked.open());               // Open on the COM page with the device
//   QVERIFY(linked.device.send("ping"));

#include "peers.h"
#include "window_fixture.h"

struct TcpLinkedWindow : ShownWindow {
    TcpPeer server;

    // Presses Open with 127.0.0.1 and the server's port. True once the link is open and
    // the server has taken its connection.
    bool open()
    {
        openTcp(server.port());
        return window.PortOpened && server.waitForClient();
    }
};

struct SerialLinkedWindow : ShownWindow {
    PtyPeer device;

    // Presses Open with the device's path. True once the link is open.
    bool open()
    {
        openSerial(device.devicePath());
        return window.PortOpened;
    }
};
