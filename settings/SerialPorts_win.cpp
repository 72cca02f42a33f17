#include "DevicePorts.h"
#include "Settings.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <vector>

namespace {

// The Ports device class, which Device Manager shows as "Ports (COM & LPT)".
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The map of the system's serial ports: one value per port, its data the port's name,
// its value name the device that made it.
const wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// What the serial map says a device is: the value name is the driver's device path, such
// as "\Device\Serial0" or "\Device\USBSER000"; its last part names the driver's device.
QString aboutDevice(const QString &device)
{
    const qsizetype slash = device.lastIndexOf(u'\\');
    return slash >= 0 ? device.mid(slash + 1) : device;
}

QList<SerialPortEntry> serialMapPorts()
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

// A text property of a device; empty when it has none.
QString deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA &device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                             reinterpret_cast<BYTE *>(text.data()), size, nullptr)
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(text.data());
}

// The port name the driver gave the device ("COM4"), kept in its hardware key.
QString portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &device)
{
    const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size)
            == ERROR_SUCCESS
        && type == REG_SZ;
    ::RegCloseKey(key);
    return read ? QString::fromWCharArray(name) : QString();
}

QString instancePathOf(HDEVINFO devices, SP_DEVINFO_DATA &device)
{
    wchar_t path[MAX_DEVICE_ID_LEN + 1] = {};
    if (!::SetupDiGetDeviceInstanceIdW(devices, &device, path, MAX_DEVICE_ID_LEN, nullptr))
        return {};
    return QString::fromWCharArray(path);
}

// The present devices of the Ports class that are COM ports (printer ports are in the
// class too).
QList<DevicePort> devicePorts()
{
    QList<DevicePort> ports;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const QString name = portNameOf(devices, device);
        if (comPortNumber(name) == 0)
            continue;
        QString friendly = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        if (friendly.isEmpty())
            friendly = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        ports.append({name, friendly, instancePathOf(devices, device)});
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

} // namespace

QList<SerialPortEntry> systemPorts()
{
    return mergePortLists(devicePorts(), serialMapPorts());
}
