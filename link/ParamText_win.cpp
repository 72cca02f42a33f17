#include "ParamText.h"

// Winsock has no inet_aton, and its inet_addr cannot tell 255.255.255.255 from a failure.
std::optional<quint32> parseIPv4Address(QStringView text)
{
    return parseDottedAddress(text);
}

QString resolvePortName(const QString &name)
{
    static constexpr QStringView kDevicePrefix = u"\\\\.\\";
    if (name.isEmpty() || name.startsWith(kDevicePrefix))
        return name;
    return kDevicePrefix.toString() + name;
}
