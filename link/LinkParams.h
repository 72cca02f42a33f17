#pragma once

#include <QString>
#include <QtGlobal>

// The kind of link; stored in the settings as TYPE, where any non-zero value reads as NET.
enum class LinkKind : quint8 { COM = 0, NET = 1 };

// The parameters of one link, all as the user typed them.
struct LinkParams {
    LinkKind kind = LinkKind::COM;
    QString comPortName; // "COM1", "ttyUSB0" or a device path
    QString comBaudRate; // serial mode string such as "115200,n,8,1"
    QString netIP;       // dotted IPv4 address
    QString netPort;     // decimal TCP port
};
