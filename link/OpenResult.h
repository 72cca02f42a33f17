#pragma once

#include "ParamText.h"

#include <QString>
#include <QtGlobal>

// Why an open failed: each is a cause the user can act on.
enum class OpenFailure : quint8 {
    None,
    NoPortName,       // the port name is empty
    NoSuchDevice,     // nothing at the path, or no hardware behind it
    PermissionDenied, // the user may not open the device
    Busy,             // another process holds the device open
    NotSerialDevice,  // a directory, a plain file, or a device that is no terminal
    BadModeString,    // the mode string does not read
    RefusedSetting,   // the device refused a line setting; modeFault names it
    BadAddress,       // the address text gives no IPv4 address of a host
    BadPort,          // the port text gives no port from 1 to 65535
    Refused,          // nothing listens on that port
    NoAnswer,         // no answer within the connect time-out
    Unreachable,      // no route to the network or the host
    Cancelled,        // given up by the program itself (its window is closing)
    System,           // any other refusal; systemError holds the system's text
};

// The outcome of an open. Only the fields that the failure names are filled.
struct OpenResult {
    OpenFailure failure = OpenFailure::None;

    QString portName;    // serial: the port name as typed
    QString path;        // serial: the device path tried
    QString group;       // PermissionDenied: the device's group, when joining it would help
    QString owner;       // PermissionDenied: the device's owner, when no group would help
    QString holder;      // Busy: the holding program, empty if unknown
    qint64 holderPid = 0;
    ModeFault modeFault; // BadModeString, RefusedSetting
    QString modeText;    // BadModeString, RefusedSetting: the whole mode string

    QString address;     // TCP: the address, dotted once it has read, else as typed
    QString port;        // TCP: the port, as a number once it has read, else as typed

    QString systemError;

    explicit operator bool() const { return failure == OpenFailure::None; }
};
