/*
 * Builds the serial port list from device records and the system's serial map without any system
 * call. parseDeviceInstance takes vendor, product and serial numbers out of an instance path, and
 * comPortNumber gives the number of a COMn name. mergePortLists joins the two lists, drops map
 * entries whose name a device already lists, and orders the result by that number.
 */
#include "DevicePorts.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QLatin1StringView kUsbBus("USB");
const QLatin1StringView kFtdiBus("FTDIBUS");

// Gives the text after a prefix matched without regard to case, upper-cased: "vid_0403" with
// "VID_" gives "0403"; empty when the prefix is absent.
QString hexField(const QString &part, QLatin1StringView prefix)
{
    return part.startsWith(prefix, Qt::CaseInsensitive) ? part.mid(prefix.size()).toUpper() : QString();
}

} // namespace

DeviceInstance parseDeviceInstance(const QString &instancePath)
{
    const QStringList parts = instancePath.split(u'\\');
    // A path that is not exactly three backslash-separated parts gives an empty DeviceInstance.
    if (parts.size() != 3)
        return {};
    DeviceInstance device;
    const QString &bus = parts[0];
    if (bus.compare(kUsbBus, Qt::CaseInsensitive) == 0) {
        const QStringList ids = parts[1].split(u'&');
        for (const QString &id : ids) {
            // Each id is tried for both fields; the first match of each prefix wins and later ones
            // are ignored.
            if (device.vendorId.isEmpty())
                device.vendorId = hexField(id, QLatin1StringView("VID_"));
            if (device.productId.isEmpty())
                device.productId = hexField(id, QLatin1StringView("PID_"));
        }
        // One interface of a composite device ("&MI_00") has a made-up last part too.
        if (!parts[2].contains(u'&') && !parts[2].isEmpty())
            device.serialNumber = parts[2];
    } else if (bus.compare(kFtdiBus, Qt::CaseInsensitive) == 0) {
        // For "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" the ids are "VID_0403", "PID_6001" and
        // "A50285BIA", whose last letter is dropped to give "A50285BI".
        const QStringList ids = parts[1].split(u'+');
        if (ids.size() >= 3) {
            device.vendorId = hexField(ids[0], QLatin1StringView("VID_"));
            device.productId = hexField(ids[1], QLatin1StringView("PID_"));
            // The driver appends the channel's letter (A for a single-channel chip).
            if (ids[2].size() > 1)
                device.serialNumber = ids[2].chopped(1);
        }
    }
    return device;
}

int comPortNumber(const QString &name)
{
    // Accepts 1 to 999 with no leading zero: "COM4" gives 4 and "com12" gives 12, while "COM0",
    // "COM07" and "COM1000" give 0.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QList<SerialPortEntry> mergePortLists(const QList<DevicePort> &devices,
                                      const QList<SerialPortEntry> &serialMap)
{
    QList<SerialPortEntry> ports;
    for (const DevicePort &device : devices) {
        QStringList about;
        if (!device.friendlyName.isEmpty())
            about << device.friendlyName;
        const QString serial = parseDeviceInstance(device.instancePath).serialNumber;
        if (!serial.isEmpty())
            about << serial;
        // The friendly name "USB Serial Port (COM4)" with serial "A50285BI" gives "USB Serial Port
        // (COM4), A50285BI"; with neither, the description is empty.
        ports.append({device.name, about.join(QStringLiteral(", "))});
    }
    for (const SerialPortEntry &mapped : serialMap) {
        // Names are compared trimmed and without regard to case, so a device's own entry wins over
        // the map's.
        const bool listed = std::any_of(ports.cbegin(), ports.cend(), [&](const SerialPortEntry &port) {
            return port.name.trimmed().compare(mapped.name.trimmed(), Qt::CaseInsensitive) == 0;
        });
        if (!listed)
            ports.append(mapped);
    }
    // A name that is no COMn sorts after every COMn.
    const auto order = [](const SerialPortEntry &port) {
        const int number = comPortNumber(port.name.trimmed());
        return number > 0 ? number : std::numeric_limits<int>::max();
    };
    // The sort is stable, so for an equal number devices stay before map entries, and names that
    // are not COMn keep the order they were added in; "COM10" follows "COM9" by number, not by
    // text.
    std::stable_sort(ports.begin(), ports.end(), [&](const SerialPortEntry &a, const SerialPortEntry &b) {
        return order(a) < order(b);
    });
    return ports;
}
