#pragma once

#include <QtGlobal>

// The outcome of a TCP connect: a connected descriptor, or the errno that ended it.
struct TcpConnectOutcome {
    int descriptor = -1;
    int error = 0;
};

// Connects to an IPv4 address and port (host byte order) and waits for the outcome for at
// most timeoutMs, as a blocking connect would. Meanwhile the thread's event loop runs, with
// user input held back until the wait is over, so that windows repaint and answer the
// desktop while the peer is slow to answer. A wait that runs out gives ETIMEDOUT.
TcpConnectOutcome connectTcp(quint32 address, quint16 port, int timeoutMs);
