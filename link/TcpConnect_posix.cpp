/*
 * Opens a TCP connection on a POSIX system with a non-blocking socket: the connect is started, and
 * when it cannot finish at once a ConnectWait runs the event loop until a QSocketNotifier finds
 * the socket writable, the deadline passes or the user cancels. The outcome is then read from
 * SO_ERROR and getpeername before the descriptor is handed to a QTcpSocket. Every failure goes
 * through failed(), which closes any descriptor and records the errno's failure and text.
 */
#include "TcpConnect.h"

#include "PortCheck.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A failed connect: the descriptor goes, and result says why.
std::unique_ptr<QTcpSocket> failed(int descriptor, int error, OpenResult &result)
{
    // A descriptor of -1 means no socket exists yet (a cancel before the start, or socket()
    // failing), so there is nothing to close.
    if (descriptor >= 0)
        ::close(descriptor);
    result.failure = tcpFailureForErrno(error);
    result.systemError = QString::fromLocal8Bit(std::strerror(error));
    return nullptr;
}

} // namespace

std::unique_ptr<QTcpSocket> connectTcp(quint32 address, quint16 port, int timeoutMs, ConnectCancel *cancel,
                                       OpenResult &result)
{
    // A cancel made before this connect started ends it before any socket is made.
    if (cancel && cancel->isCancelled())
        return failed(-1, ECANCELED, result);
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return failed(-1, errno, result);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    // A connect that returns 0 at once is already made, and the wait is skipped.
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return failed(descriptor, errno, result);
        // The socket turns writable when the connect is over, made or refused.
        ConnectWait wait(cancel);
        QSocketNotifier writable(qintptr(descriptor), QSocketNotifier::Write);
        QObject::connect(&writable, &QSocketNotifier::activated, &writable, [&wait] { wait.finish(); });
        const ConnectWait::End end = wait.run(timeoutMs);
        writable.setEnabled(false);
        if (end == ConnectWait::End::Cancelled)
            return failed(descriptor, ECANCELED, result);
        int error = 0;
        socklen_t length = sizeof error;
        // Once the connect is over, SO_ERROR holds its own error, such as ECONNREFUSED for a
        // refusal; the error is read by this call, not from errno.
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return failed(descriptor, errno, result);
        if (error != 0)
            return failed(descriptor, error, result);
        sockaddr_in connected{};
        socklen_t connectedLength = sizeof connected;
        // With SO_ERROR at 0, the connect is either made or still pending; a wait that ran out, or
        // getpeername failing for want of a peer, counts as no answer.
        if (end == ConnectWait::End::TimedOut
            || ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&connected), &connectedLength) != 0)
            return failed(descriptor, ETIMEDOUT, result);
    }

    auto socket = std::make_unique<QTcpSocket>();
    // When the QTcpSocket refuses the descriptor, it is still this function's to close.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        result.failure = OpenFailure::System;
        result.systemError = socket->errorString();
        return nullptr;
    }
    return socket;
}
