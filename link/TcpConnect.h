#pragma once

// The TCP connect of an open: one wait for its outcome on both systems, and the system's
// connect (TcpConnect_posix.cpp, TcpConnect_win.cpp) where the two differ.

#include "OpenResult.h"

#include <QtGlobal>

#include <memory>

class QEventLoop;
class QTcpSocket;

// Lets an event handler that runs during a connect's wait give the connect up.
class ConnectCancel {
public:
    // The wait under way ends at once, and a connect that starts before reset() gives up
    // before it waits; either ends as Cancelled.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // Clears the request, for the next connect.
    void reset() { m_cancelled = false; }

private:
    friend class ConnectWait;
    QEventLoop *m_loop = nullptr;
    bool m_cancelled = false;
};

// Waits for a connect's outcome as a blocking connect would, for at most a deadline.
// Meanwhile the thread's event loop runs, with the user's mouse, key, touch and tablet
// input held back until the wait is over and then handed on in order, so that windows
// repaint and answer the desktop while the peer is slow to answer, and a request to close
// a window still comes through (each system's dispatcher counts it as input, so
// QEventLoop::ExcludeUserInputEvents would drop or delay it).
class ConnectWait {
public:
    enum class End : quint8 { Finished, TimedOut, Cancelled };

    explicit ConnectWait(ConnectCancel *cancel) : m_cancel(cancel) {}
    ConnectWait(const ConnectWait &) = delete;
    ConnectWait &operator=(const ConnectWait &) = delete;

    // Runs until finish(), the deadline or a cancel; at once when either came first.
    End run(int timeoutMs);
    // The connect is over, made or refused.
    void finish();

private:
    ConnectCancel *m_cancel;
    QEventLoop *m_loop = nullptr;
    bool m_finished = false;
};

// Connects to an IPv4 address and port (host byte order) within timeoutMs, waiting through
// a ConnectWait. Gives the connected socket, or nothing with result.failure set to why
// (Refused, NoAnswer, Unreachable, Cancelled or System with systemError).
std::unique_ptr<QTcpSocket> connectTcp(quint32 address, quint16 port, int timeoutMs, ConnectCancel *cancel,
                                       OpenResult &result);
