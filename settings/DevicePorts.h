#pragma once

#include "Settings.h"

#include <QList>
#include <QString>

// The Windows port list's rules that need no system call, so that both builds test them.

// What a device instance path tells of a serial device: the USB vendor and product
// numbers, and the serial number its maker gave it. Fields the path does not carry are
// empty.
struct DeviceInstance {
    QString vendorId;
    QString productId;
    QString serialNumber;
};

// Reads a device instance path as Device Manager shows it: "USB\VID_2341&PID_0043\7573…"
// (a USB device whose last part is its serial number, as the CDC ACM, CP210x and most
// other drivers have it), "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (FTDI's own bus,
// whose third field is the serial number with the channel's letter after it). A last part
// with '&' in it was made up by the system for a device without a serial number
// ("USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2", a CH340 or a PL2303).
DeviceInstance parseDeviceInstance(const QString &instancePath);

// n of a port named COMn (any case), 0 for any other name.
int comPortNumber(const QString &name);

// One port as the system's device information lists it.
struct DevicePort {
    QString name;         // "COM4"
    QString friendlyName; // "USB Serial Port (COM4)"
    QString instancePath; // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"
};

// The port list: the devices' ports with their friendly names and serial numbers, then the
// ports of the system's serial map that no device listed, with the device that made them;
// sorted by port number, names that are no COMn after them in their order.
QList<SerialPortEntry> mergePortLists(const QList<DevicePort> &devices,
                                      const QList<SerialPortEntry> &serialMap);
