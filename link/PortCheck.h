#pragma once

// Finding out, from the system, why a device cannot be opened or who holds it. Plain
// functions: none of them keeps anything open.

#include "OpenResult.h"

#include <QString>

#include <optional>

// A process that has a device open.
struct DeviceHolder {
    QString program; // the name the process runs under
    qint64 pid = 0;
};

// The first process found with path open, looking through /proc/*/fd. A process that
// also holds the controller side of the same pseudo-terminal is its far end and does not
// count. This process is looked at only when includeThisProcess is set. Processes whose
// descriptors the user may not see are skipped.
std::optional<DeviceHolder> findDeviceHolder(const QString &path, bool includeThisProcess);

// Checks, before an open, that path names a character device. The result carries
// portName and path, and the failure if there is one.
OpenResult checkSerialDevice(const QString &portName, const QString &path);

// Checks that no other process has the terminal at path open. It looks at the device with
// an open of its own; made while the link holds a descriptor on the device, its close is
// never the device's last one, which would drop the modem lines.
OpenResult checkNoOtherHolder(const QString &portName, const QString &path);

// Why an open of path failed that checkSerialDevice let through: looks at the device
// once more with an open of its own, which it closes again.
OpenResult diagnoseSerialFailure(const QString &portName, const QString &path);

// The failure that an errno from opening a serial device stands for.
OpenFailure serialFailureForErrno(int error);
// The failure that an errno from a TCP connect stands for.
OpenFailure tcpFailureForErrno(int error);
