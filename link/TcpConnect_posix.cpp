#include "TcpConnect.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

TcpConnectOutcome failedWith(int descriptor, int error)
{
    ::close(descriptor);
    return {-1, error};
}

} // namespace

TcpConnectOutcome connectTcp(quint32 address, quint16 port, int timeoutMs)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return {-1, errno};

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return {descriptor, 0};
    if (errno != EINPROGRESS)
        return failedWith(descriptor, errno);

    // The socket turns writable when the connect is over, made or refused.
    QEventLoop loop;
    QSocketNotifier writable(qintptr(descriptor), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    writable.setEnabled(false);

    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return failedWith(descriptor, errno);
    if (error != 0)
        return failedWith(descriptor, error);
    // Neither made nor refused: the deadline ran out, or the application is quitting.
    sockaddr_in connected{};
    socklen_t connectedLength = sizeof connected;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&connected), &connectedLength) != 0)
        return failedWith(descriptor, ETIMEDOUT);
    return {descriptor, 0};
}
