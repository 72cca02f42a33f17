#pragma once

#include <QtGlobal>

class QEventLoop;

// The outcome of a TCP connect: a connected descriptor, or the errno that ended it.
struct TcpConnectOutcome {
    int descriptor = -1;
    int error = 0;
};

// Lets an event handler that runs during a connect's wait give the connect up.
class ConnectCancel {
public:
    // The wait under way ends at once, and a connect that starts before reset() gives up
    // before it waits; either gives ECANCELED.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // Clears the request, for the next connect.
    void reset() { m_cancelled = false; }

private:
    friend class ConnectWait;
    QEventLoop *m_loop = nullptr;
    bool m_cancelled = false;
};

// Connects to an IPv4 address and port (host byte order) and waits for the outcome for at
// most timeoutMs, as a blocking connect would. Meanwhile the thread's event loop runs, with
// user input held back until the wait is over, so that windows repaint and answer the
// desktop while the peer is slow to answer, and a window can be closed. A wait that runs
// out gives ETIMEDOUT; one that cancel ends gives ECANCELED.
TcpConnectOutcome connectTcp(quint32 address, quint16 port, int timeoutMs, ConnectCancel *cancel = nullptr);
