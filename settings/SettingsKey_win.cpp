#include "SettingsKey.h"

#include <windows.h>

#include <vector>

namespace {

const QLatin1StringView kSoftwareRoot("Software");
const QLatin1StringView kUserRootName("HKEY_CURRENT_USER\\");
// Where a user's writes under HKEY_LOCAL_MACHINE\Software went when the system redirected
// them into a copy of the user's own: the 32-bit view's path first, then the native one.
const QLatin1StringView kVirtualStoreRoots[] = {
    QLatin1StringView("Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\"),
    QLatin1StringView("Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\"),
};

// The path below a root key, "Software\Vendor\App", or empty when path names no key of
// this store.
QString subkeyOf(const QString &path)
{
    const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.first().compare(kSoftwareRoot, Qt::CaseInsensitive) != 0)
        return {};
    return parts.join(u'\\');
}

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

HKEY openExisting(HKEY root, const QString &subkey, REGSAM access)
{
    HKEY key = nullptr;
    return ::RegOpenKeyExW(root, wide(subkey), 0, access, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The key a program built before the user's key existed kept its values in: a 32-bit
// program writing HKEY_LOCAL_MACHINE\Software. Without administrator rights its writes
// went to the user's VirtualStore copy, which it then read back first; with them, to the
// machine's 32-bit view. An installation may also have filled the 64-bit view. The first
// of these that holds values, opened to be read; an empty one says nothing.
HKEY openEarlierKey(const QString &subkey)
{
    const auto withValues = [](HKEY key) {
        DWORD values = 0;
        if (key && ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                      nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
            && values > 0)
            return key;
        if (key)
            ::RegCloseKey(key);
        return HKEY(nullptr);
    };
    const QString belowSoftware = subkey.section(u'\\', 1);
    for (const QLatin1StringView root : kVirtualStoreRoots) {
        if (HKEY key = withValues(openExisting(HKEY_CURRENT_USER, root + belowSoftware, KEY_READ)))
            return key;
    }
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        if (HKEY key = withValues(openExisting(HKEY_LOCAL_MACHINE, subkey, KEY_READ | view)))
            return key;
    }
    return nullptr;
}

// Copies every value of from into to, as it is.
void copyValues(HKEY from, HKEY to)
{
    DWORD nameChars = 0;
    DWORD dataBytes = 0;
    if (::RegQueryInfoKeyW(from, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &nameChars, &dataBytes, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<wchar_t> name(nameChars + 1);
    std::vector<BYTE> data(dataBytes + 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = DWORD(name.size());
        DWORD dataLength = DWORD(data.size());
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(from, index, name.data(), &nameLength, nullptr, &type,
                                            data.data(), &dataLength);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return;
        ::RegSetValueExW(to, name.data(), 0, type, data.data(), dataLength);
    }
}

// The type and size in bytes of a value, or nothing when it is missing.
std::optional<std::pair<DWORD, DWORD>> valueInfo(HKEY key, const QString &name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (!key || ::RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::make_pair(type, size);
}

// A string value, whether stored to be expanded or not: it reads as stored.
bool isStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

} // namespace

struct SettingsKey::Store {
    HKEY key = nullptr;
    Access access = Access::None;
};

SettingsKey::SettingsKey()
    : m_store(std::make_unique<Store>())
{
}

SettingsKey::~SettingsKey()
{
    CloseKey();
}

QString SettingsKey::filePathForKey(const QString &path)
{
    const QString subkey = subkeyOf(path);
    return subkey.isEmpty() ? QString() : kUserRootName + subkey;
}

bool SettingsKey::open(const QString &path, Access access, bool create)
{
    CloseKey();
    const QString subkey = subkeyOf(path);
    if (subkey.isEmpty())
        return false;
    HKEY key = nullptr;
    if (!create) {
        key = openExisting(HKEY_CURRENT_USER, subkey,
                           access == Access::ReadOnly ? KEY_READ : KEY_READ | KEY_WRITE);
        // An ordinary user may not write under HKEY_LOCAL_MACHINE, so the user's own key
        // is written; until it exists, the earlier key gives the values, to be read only.
        if (!key) {
            key = openEarlierKey(subkey);
            access = Access::ReadOnly;
        }
    } else {
        DWORD disposition = 0;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, &key, &disposition) != ERROR_SUCCESS)
            key = nullptr;
        if (key && disposition == REG_CREATED_NEW_KEY) {
            if (HKEY earlier = openEarlierKey(subkey)) {
                copyValues(earlier, key);
                ::RegCloseKey(earlier);
            }
        }
    }
    if (!key)
        return false;
    m_store->key = key;
    m_store->access = access;
    return true;
}

bool SettingsKey::ValueExists(const QString &name) const
{
    return valueInfo(m_store->key, name).has_value();
}

std::optional<qint32> SettingsKey::ReadInteger(const QString &name) const
{
    const auto info = valueInfo(m_store->key, name);
    if (!info || info->first != REG_DWORD || info->second != sizeof(DWORD))
        return std::nullopt;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegQueryValueExW(m_store->key, wide(name), nullptr, nullptr,
                           reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<QString> SettingsKey::ReadString(const QString &name) const
{
    const auto info = valueInfo(m_store->key, name);
    if (!info || !isStringType(info->first))
        return std::nullopt;
    // Room for a terminating NUL the stored value may lack.
    std::vector<wchar_t> text(info->second / sizeof(wchar_t) + 1, L'\0');
    DWORD size = info->second;
    if (::RegQueryValueExW(m_store->key, wide(name), nullptr, nullptr,
                           reinterpret_cast<BYTE *>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // A string value ends at its first NUL, as every program that reads it sees it.
    return QString::fromWCharArray(text.data());
}

bool SettingsKey::WriteInteger(const QString &name, qint32 value)
{
    if (m_store->access != Access::ReadWrite)
        return false;
    const DWORD data = static_cast<DWORD>(value);
    return ::RegSetValueExW(m_store->key, wide(name), 0, REG_DWORD,
                            reinterpret_cast<const BYTE *>(&data), sizeof data)
        == ERROR_SUCCESS;
}

bool SettingsKey::WriteString(const QString &name, const QString &value)
{
    if (m_store->access != Access::ReadWrite)
        return false;
    // With its terminating NUL, as a string value is stored.
    const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(m_store->key, wide(name), 0, REG_SZ,
                            reinterpret_cast<const BYTE *>(value.utf16()), bytes)
        == ERROR_SUCCESS;
}

QStringList SettingsKey::GetValueNames() const
{
    const HKEY key = m_store->key;
    DWORD nameChars = 0;
    if (!key
        || ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &nameChars, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    QStringList names;
    std::vector<wchar_t> name(nameChars + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = DWORD(name.size());
        const LONG status = ::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr,
                                            nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        names << QString::fromWCharArray(name.data(), int(length));
    }
    return names;
}

bool SettingsKey::CloseKey()
{
    if (m_store->key)
        ::RegCloseKey(m_store->key);
    *m_store = Store();
    return true;
}
