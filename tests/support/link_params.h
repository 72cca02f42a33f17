#pragma once

// What a test gives PortLink::OpenPort, as the window's pages would give it, and the
// connect time-out it may shorten.

#include "LinkParams.h"
#include "PortLink.h"

#include <QString>

// A serial link to port with mode.
inline LinkParams serialParams(const QString &port, const QString &mode = QStringLiteral("115200,n,8,1"))
{
    LinkParams params;
    params.kind = LinkKind::COM;
    params.comPortName = port;
    params.comBaudRate = mode;
    return params;
}

// A TCP link to address and port, both as typed.
inline LinkParams tcpParams(const QString &address, const QString &port)
{
    LinkParams params;
    params.kind = LinkKind::NET;
    params.netIP = address;
    params.netPort = port;
    return params;
}

// Gives a TCP open at most this long, for the whole process, while it lives.
class ConnectTimeout {
public:
    explicit ConnectTimeout(int milliseconds) { PortLink::setConnectTimeout(milliseconds); }
    ~ConnectTimeout() { PortLink::setConnectTimeout(kConnectTimeoutMs); }
    ConnectTimeout(const ConnectTimeout &) = delete;
    ConnectTimeout &operator=(const ConnectTimeout &) = delete;
};
