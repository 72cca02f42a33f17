#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One key of the settings store, used the way a registry key is: open it, test, read and
// write its values, close it.
//
// A key is one JSON file: the key path "\Software\<Vendor>\<App>" is the file
// $XDG_CONFIG_HOME/<Vendor>/<App>.json (~/.config when the variable is unset, empty or
// relative), and the members of its top-level object are the key's values. A JSON number
// with a whole value in the 32-bit signed range is an integer value, a JSON string is a
// string value; any other member is a value of another type, which both reads refuse.
// A file that is not a JSON object (junk, truncated, an array, larger than
// kMaxKeyFileBytes), or one that could not be written back without losing a member (two
// members of one name in an object, a name that begins with U+FEFF), is a key that
// cannot be opened: it is never read and never written.
//
// Writing is one transaction, so that two instances saving at once lose nothing: the
// lock file "<file>.lock" is taken and the file read afresh (OpenKey with create, or the
// first write on a key opened without it), writes change the values in memory, and
// CloseKey (or the destructor) writes the whole object back through an atomic rename and
// releases the lock. Members this program does not know are written back unchanged.
//
// On Windows a key is the registry key of that path under HKEY_CURRENT_USER, with its
// REG_DWORD values as the integer values and its REG_SZ (and REG_EXPAND_SZ, read as
// stored) values as the string values; each write sets one value, and the others stay as
// they are. A user key that does not exist yet is read from where a 32-bit program kept
// the same path under HKEY_LOCAL_MACHINE: the user's VirtualStore copy, then the 32-bit
// view, then the 64-bit view; it is made from those values when it is first opened with
// create.
class SettingsKey {
public:
    // How long a save waits for another instance to finish its own, in milliseconds.
    static constexpr int kLockWaitMs = 3000;
    static constexpr qint64 kMaxKeyFileBytes = 1024 * 1024;

    SettingsKey();
    ~SettingsKey();
    SettingsKey(const SettingsKey &) = delete;
    SettingsKey &operator=(const SettingsKey &) = delete;

    // Opens the key for reading and writing; any key open before is closed first. Without
    // create a missing key does not open; with create it opens empty, and its folder is
    // made at once and its file at the first commit.
    bool OpenKey(const QString &path, bool create) { return open(path, Access::ReadWrite, create); }
    // Opens an existing key for reading only; writes to it fail.
    bool OpenKeyReadOnly(const QString &path) { return open(path, Access::ReadOnly, false); }
    // True when the open key holds a value of that name, whatever its type.
    bool ValueExists(const QString &name) const;
    // nullopt when the value is missing or is not an integer value.
    std::optional<qint32> ReadInteger(const QString &name) const;
    // nullopt when the value is missing or is not a string value.
    std::optional<QString> ReadString(const QString &name) const;
    bool WriteInteger(const QString &name, qint32 value);
    bool WriteString(const QString &name, const QString &value);
    // Every value name of the open key.
    QStringList GetValueNames() const;
    // Commits what was written and releases the key. False when a commit was due and
    // failed: the file then holds what it held before.
    bool CloseKey();

    // The file that holds the key at path (on Windows the registry key's full name);
    // empty when path names no key of this store.
    static QString filePathForKey(const QString &path);

private:
    enum class Access { None, ReadOnly, ReadWrite };

    bool open(const QString &path, Access access, bool create);

    // What the system keeps of an open key: its file, or its registry key.
    struct Store;
    std::unique_ptr<Store> m_store;
};
