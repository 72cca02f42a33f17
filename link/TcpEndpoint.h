#pragma once

#include "OpenResult.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QObject;
class QTcpSocket;

// The address and port a TCP open connects to, in host byte order.
struct TcpEndpoint {
    quint32 address = 0;
    quint16 port = 0;
};

// Reads the address and port texts of a TCP open. result records them for the open-error
// box: as typed, then in their read form once both read; when one does not read, its
// failure (BadAddress before BadPort) is set and nothing is returned.
std::optional<TcpEndpoint> readTcpEndpoint(const QString &addressText, const QString &portText,
                                           OpenResult &result);

// Ends the connection as a close by the user: what the system was given still goes, what
// Qt holds is dropped, and no signal of the socket reaches receiver any more. Leaves
// socket empty.
void closeSocket(std::unique_ptr<QTcpSocket> &socket, QObject *receiver);
