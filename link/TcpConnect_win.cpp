/*
 * Opens a TCP connection on Windows through QTcpSocket itself: connectToHost starts it, and the
 * connected and errorOccurred signals end a ConnectWait that runs the event loop until then, the
 * deadline or a cancel. The socket is returned only if the wait finished with it connected;
 * otherwise the way the wait ended becomes an OpenFailure and the socket is aborted.
 */
#include "TcpConnect.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Any socket error not listed here counts as System.
OpenFailure tcpFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return OpenFailure::Refused;
    case QAbstractSocket::SocketTimeoutError: return OpenFailure::NoAnswer;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError: return OpenFailure::Unreachable;
    default: return OpenFailure::System;
    }
}

} // namespace

std::unique_ptr<QTcpSocket> connectTcp(quint32 address, quint16 port, int timeoutMs, ConnectCancel *cancel,
                                       OpenResult &result)
{
    auto socket = std::make_unique<QTcpSocket>();
    ConnectWait wait(cancel);
    // A cancel already made skips the connect; run() then returns Cancelled at once.
    if (!(cancel && cancel->isCancelled())) {
        QObject::connect(socket.get(), &QAbstractSocket::connected, socket.get(), [&wait] { wait.finish(); });
        QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(), [&wait] { wait.finish(); });
        socket->connectToHost(QHostAddress(address), port);
        // Covers an outcome reached inside connectToHost itself, so run() returns at once instead
        // of waiting.
        if (socket->state() == QAbstractSocket::ConnectedState || socket->error() != QAbstractSocket::UnknownSocketError)
            wait.finish();
    }
    const ConnectWait::End end = wait.run(timeoutMs);
    // The lambdas hold a reference to wait, which dies with this function, so no later signal may
    // reach them.
    QObject::disconnect(socket.get(), nullptr, socket.get(), nullptr);
    if (end == ConnectWait::End::Finished && socket->state() == QAbstractSocket::ConnectedState)
        return socket;
    // For example, a refused connect finishes with ConnectionRefusedError and gives Refused; a
    // wait that ran out gives NoAnswer whatever the socket's error.
    result.failure = end == ConnectWait::End::Cancelled ? OpenFailure::Cancelled
        : end == ConnectWait::End::TimedOut               ? OpenFailure::NoAnswer
                                                          : tcpFailure(socket->error());
    result.systemError = socket->errorString();
    socket->abort();
    return nullptr;
}
