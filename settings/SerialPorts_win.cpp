#include "Settings.h"

#include <windows.h>

#include <vector>

namespace {

// The map of the system's serial ports: one value per port, its data the port's name,
// its value name the device that made it.
const wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// What the system says a device is: the value name is the driver's device path, such
// as "\Device\Serial0" or "\Device\USBSER000"; its last part names the driver's device.
QString aboutDevice(const QString &device)
{
    const qsizetype slash = device.lastIndexOf(u'\\');
    return slash >= 0 ? device.mid(slash + 1) : device;
}

} // namespace

QList<SerialPortEntry> systemPorts()
{
    QList<SerialPortEntry> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    DWORD nameChars = 0;
    DWORD dataBytes = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &nameChars, &dataBytes, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<wchar_t> name(nameChars + 1);
        // Room for an odd last byte and a terminating NUL the stored value may lack.
        std::vector<wchar_t> data(dataBytes / sizeof(wchar_t) + 2);
        for (DWORD index = 0;; ++index) {
            DWORD nameLength = DWORD(name.size());
            DWORD dataLength = DWORD((data.size() - 1) * sizeof(wchar_t));
            DWORD type = 0;
            std::fill(data.begin(), data.end(), L'\0');
            const LONG status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                                reinterpret_cast<BYTE *>(data.data()), &dataLength);
            // A value too long for what the key said its longest is, changed meanwhile, is
            // passed over; any other failure ends the list.
            if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && type != REG_SZ))
                continue;
            if (status != ERROR_SUCCESS)
                break;
            const QString device = QString::fromWCharArray(name.data(), int(nameLength));
            ports.append({QString::fromWCharArray(data.data()), aboutDevice(device)});
        }
    }
    ::RegCloseKey(key);
    return ports;
}
