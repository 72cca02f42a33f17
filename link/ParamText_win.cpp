/*
 * Puts a port name in the Windows device namespace unless it already starts there; an empty name
 * stays empty.
 */
#include "ParamText.h"

QString resolvePortName(const QString &name)
{
    static constexpr QStringView kDevicePrefix = u"\\\\.\\";
    if (name.isEmpty() || name.startsWith(kDevicePrefix))
        return name;
    return kDevicePrefix.toString() + name;
}
