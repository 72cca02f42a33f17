/*
 * Reads and checks the address and port texts of a TCP open, and closes a TCP socket so that its
 * last signals no longer reach their receiver.
 */
#include "TcpEndpoint.h"

#include "ParamText.h"

#include <QHostAddress>
#include <QTcpSocket>

std::optional<TcpEndpoint> readTcpEndpoint(const QString &addressText, const QString &portText,
                                           OpenResult &result)
{
    result.address = addressText;
    result.port = portText;
    const std::optional<quint32> address = parseIPv4Address(addressText);
    if (!address) {
        result.failure = OpenFailure::BadAddress;
        return std::nullopt;
    }
    const std::optional<quint16> port = parseTcpPort(portText);
    if (!port) {
        result.failure = OpenFailure::BadPort;
        return std::nullopt;
    }
    // The typed texts are replaced by texts made from the read numbers, so the error box shows
    // what was actually used.
    result.address = QHostAddress(*address).toString();
    result.port = QString::number(*port);
    return TcpEndpoint{*address, *port};
}

void closeSocket(std::unique_ptr<QTcpSocket> &socket, QObject *receiver)
{
    if (!socket)
        return;
    // Disconnected first, so signals that abort() emits below do not reach receiver.
    QObject::disconnect(socket.get(), nullptr, receiver, nullptr);
    // The system still delivers what it was given; abort() drops only what Qt holds.
    socket->abort();
    socket.reset();
}
