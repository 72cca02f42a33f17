// The settings store and the port list against the registry. The registry must be a
// scratch one (a fresh Wine prefix): the runner says so in LINTARO_TEST_SCRATCH_REGISTRY,
// and without it the test touches nothing.
#include "Settings.h"
#include "SettingsKey.h"

#include <QtTest>

#include <windows.h>

#include <string>

namespace {

// The settings path: below HKEY_CURRENT_USER it is the user's key, and below HKEY_LOCAL_MACHINE it
// is also used by two of the earlier places.
const wchar_t kKey[] = L"Software\\Quandel\\Lintaro";
const wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The places a 32-bit program's HKEY_LOCAL_MACHINE key may be found in, first first.
struct EarlierPlace {
    HKEY root;
    const wchar_t *path;
    // Flag picking the 32- or 64-bit registry view, or 0 for the default one; it is ORed into the
    // access mask when the key is opened.
    REGSAM view;
};
// The order matters: earlierKeySeedsTheUserKey indexes this array by its place column.
const EarlierPlace kEarlierPlaces[] = {
    {HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Quandel\\Lintaro", 0},
    {HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Quandel\\Lintaro", 0},
    {HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY},
    {HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY},
};

// Opens the key with full access, creating it and any missing parents, and returns nullptr on
// failure so callers can QVERIFY the handle; a non-null handle must be closed by the caller.
HKEY createKey(HKEY root, const wchar_t *path, REGSAM view = 0)
{
    HKEY key = nullptr;
    return ::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr)
            == ERROR_SUCCESS
        ? key
        : nullptr;
}

// Removes the key at path, in the registry view given, with everything below it.
void deleteKey(HKEY root, const wchar_t *path, REGSAM view = 0)
{
    // Splits the path at its last backslash because RegDeleteTreeW removes a named subkey of an
    // open key, e.g. kKey gives the parent Software\Quandel and the leaf Lintaro.
    const std::wstring full(path);
    const size_t slash = full.rfind(L'\\');
    HKEY parent = nullptr;
    // A missing parent means nothing to delete, so it returns quietly.
    if (::RegOpenKeyExW(root, full.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
        return;
    ::RegDeleteTreeW(parent, full.substr(slash + 1).c_str());
    ::RegCloseKey(parent);
}

// The byte count includes the terminating null, e.g. "COM4" takes (4 + 1) * 2 = 10 bytes, using
// QString's UTF-16 data as the 16-bit wchar_t of Windows.
void setString(HKEY key, const wchar_t *name, const QString &value, DWORD type = REG_SZ)
{
    ::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(value.utf16()),
                     DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// Used to put a 4-byte number under a name that the settings read as a string.
void setDword(HKEY key, const wchar_t *name, DWORD value)
{
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

// The type of a value of the user's key, REG_NONE when it is missing.
DWORD userValueType(const wchar_t *name)
{
    DWORD type = REG_NONE;
    // RRF_RT_ANY with no buffer asks only for the type, so a value of any kind counts as present.
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return REG_NONE;
    return type;
}

QString userString(const wchar_t *name)
{
    wchar_t text[256] = {};
    DWORD size = sizeof text;
    // Size is in bytes, so 255 characters plus the null fit; only REG_SZ is accepted, so a value
    // of another type reads as empty, like a missing one.
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(text);
}

} // namespace

class tst_SettingsWin : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsWithoutAKey();
    void savedValuesComeBack();
    void wrongTypeTakesItsDefaultAlone();
    void earlierKeySeedsTheUserKey_data();
    void earlierKeySeedsTheUserKey();
    void readOnlyKeyRefusesWrites();
    void portsFromTheSystemMap();
};

void tst_SettingsWin::init()
{
    // The flag must be exactly "1"; any other value, or none, skips the test before anything is
    // written.
    if (qEnvironmentVariable("LINTARO_TEST_SCRATCH_REGISTRY") != u"1")
        QSKIP("not a scratch registry");
    // Clearing first means a test never starts from values left by an earlier run that stopped
    // midway.
    cleanup();
}

void tst_SettingsWin::cleanup()
{
    // Qt runs cleanup even after a skip, so it checks the flag again and touches nothing without
    // it.
    if (qEnvironmentVariable("LINTARO_TEST_SCRATCH_REGISTRY") != u"1")
        return;
    // Clears the user's key and then every earlier place in its own view, since a value left in
    // any of them could be read by loadSettings.
    deleteKey(HKEY_CURRENT_USER, kKey);
    for (const EarlierPlace &place : kEarlierPlaces)
        deleteKey(place.root, place.path, place.view);
}

void tst_SettingsWin::defaultsWithoutAKey()
{
    // With every key removed, each field must match a default-constructed LoadedSettings.
    const LoadedSettings loaded = loadSettings();
    const LoadedSettings defaults;
    QCOMPARE(loaded.ComPortName, defaults.ComPortName);
    QCOMPARE(loaded.ComBaudRate, defaults.ComBaudRate);
    QCOMPARE(loaded.NetIP, defaults.NetIP);
    QCOMPARE(loaded.NetPort, defaults.NetPort);
    QCOMPARE(loaded.linkKindNumber, 0);
    // The path is reported even when the key does not exist.
    QCOMPARE(settingsFilePath(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Quandel\\Lintaro"));
}

void tst_SettingsWin::savedValuesComeBack()
{
    // A value this program does not know is kept.
    HKEY key = createKey(HKEY_CURRENT_USER, kKey);
    QVERIFY(key);
    setString(key, L"Other", QStringLiteral("kept"));
    ::RegCloseKey(key);

    LinkParams params;
    params.kind = LinkKind::NET;
    params.comPortName = QStringLiteral("COM7");
    params.comBaudRate = QStringLiteral("9600,e,7,1");
    params.netIP = QStringLiteral("127.0.0.1");
    params.netPort = QStringLiteral("6001");
    QVERIFY(saveLinkSettings(params));
    QVERIFY(saveLanguage(QStringLiteral("ChineseBIG5")));

    const LoadedSettings loaded = loadSettings();
    QCOMPARE(loaded.linkKindNumber, 1);
    QCOMPARE(loaded.ComPortName, params.comPortName);
    QCOMPARE(loaded.ComBaudRate, params.comBaudRate);
    QCOMPARE(loaded.NetIP, params.netIP);
    QCOMPARE(loaded.NetPort, params.netPort);
    // The language saved as ChineseBIG5 is expected to load as index 2.
    QCOMPARE(loaded.LanguageIndex, 2);
    // These pin the stored format: TYPE as a DWORD, the port and the language flag as plain
    // strings.
    QCOMPARE(userValueType(L"TYPE"), DWORD(REG_DWORD));
    QCOMPARE(userValueType(L"NetPort"), DWORD(REG_SZ));
    QCOMPARE(userValueType(L"LanguageFlag"), DWORD(REG_SZ));
    QCOMPARE(userString(L"Other"), QStringLiteral("kept"));
}

void tst_SettingsWin::wrongTypeTakesItsDefaultAlone()
{
    HKEY key = createKey(HKEY_CURRENT_USER, kKey);
    QVERIFY(key);
    // TYPE as a string and ComPortName as a DWORD are both the wrong type, while the two strings
    // after them are well typed.
    setString(key, L"TYPE", QStringLiteral("1"));
    setDword(key, L"ComPortName", 5);
    setString(key, L"ComBaudRate", QStringLiteral("9600,n,8,1"));
    setString(key, L"NetIP", QStringLiteral("10.0.0.2"));
    ::RegCloseKey(key);

    const LoadedSettings loaded = loadSettings();
    // Each mistyped value falls back to its own default without the well-typed ones being dropped.
    QCOMPARE(loaded.linkKindNumber, 0);
    QCOMPARE(loaded.ComPortName, LoadedSettings().ComPortName);
    QCOMPARE(loaded.ComBaudRate, QStringLiteral("9600,n,8,1"));
    QCOMPARE(loaded.NetIP, QStringLiteral("10.0.0.2"));
}

void tst_SettingsWin::earlierKeySeedsTheUserKey_data()
{
    // place indexes kEarlierPlaces; the last row repeats place 2 with REG_EXPAND_SZ so that
    // expandable strings are read as well.
    QTest::addColumn<int>("place");
    QTest::addColumn<DWORD>("stringType");
    QTest::newRow("VirtualStore copy of the 32-bit view") << 0 << DWORD(REG_SZ);
    QTest::newRow("VirtualStore copy, native path") << 1 << DWORD(REG_SZ);
    QTest::newRow("machine key, 32-bit view") << 2 << DWORD(REG_SZ);
    QTest::newRow("machine key, 64-bit view") << 3 << DWORD(REG_SZ);
    QTest::newRow("machine key, 32-bit view, expandable strings") << 2 << DWORD(REG_EXPAND_SZ);
}

// Until the user has a key of their own, the first earlier key found gives the settings,
// and the first save starts the user's key from it; the earlier keys are never written.
void tst_SettingsWin::earlierKeySeedsTheUserKey()
{
    QFETCH(int, place);
    QFETCH(DWORD, stringType);
    for (int other = 0; other < int(std::size(kEarlierPlaces)); ++other) {
        const EarlierPlace &where = kEarlierPlaces[other];
        HKEY key = createKey(where.root, where.path, where.view);
        QVERIFY(key);
        // The places before the one under test are there but empty, and those after it hold
        // other values: neither must be read.
        const bool tested = other == place;
        // For place 2, places 0 and 1 exist but are empty, place 2 holds COM4 and place 3 holds
        // COM99; loading COM4 shows empty keys are passed over and later ones are not reached.
        if (other >= place) {
            setString(key, L"ComPortName", tested ? QStringLiteral("COM4") : QStringLiteral("COM99"), stringType);
            setString(key, L"LanguageFlag", tested ? QStringLiteral("ChineseGB") : QStringLiteral("English"),
                      stringType);
        }
        ::RegCloseKey(key);
    }

    QCOMPARE(loadSettings().ComPortName, QStringLiteral("COM4"));
    // Loading alone must not write the user's key.
    QCOMPARE(userValueType(L"ComPortName"), DWORD(REG_NONE));
    // The save sets the port but not the language, so the ChineseGB read next can only have come
    // from the earlier key copied into the user's key.
    QVERIFY(saveLinkSettings(LinkParams{LinkKind::COM, QStringLiteral("COM5"), QStringLiteral("115200,n,8,1"),
                                        QStringLiteral("127.0.0.1"), QStringLiteral("5003")}));
    const LoadedSettings loaded = loadSettings();
    QCOMPARE(loaded.ComPortName, QStringLiteral("COM5"));
    QCOMPARE(loaded.LanguageFlag, QStringLiteral("ChineseGB"));
    const EarlierPlace &where = kEarlierPlaces[place];
    // RegGetValueW takes the view as RRF_SUBKEY flags rather than KEY_WOW64 access bits, so the
    // place's view is translated; the VirtualStore places use 0.
    const DWORD view = where.view == KEY_WOW64_32KEY   ? RRF_SUBKEY_WOW6432KEY
                       : where.view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY
                                                       : 0;
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    // RRF_NOEXPAND returns expandable strings as stored; the earlier key must still hold COM4
    // after the save.
    QCOMPARE(::RegGetValueW(where.root, where.path, L"ComPortName", RRF_RT_ANY | RRF_NOEXPAND | view, nullptr,
                            text, &size),
             LONG(ERROR_SUCCESS));
    QCOMPARE(QString::fromWCharArray(text), QStringLiteral("COM4"));
}

void tst_SettingsWin::readOnlyKeyRefusesWrites()
{
    SettingsKey key;
    // While the key does not exist, opening fails read-only or with false; with true it succeeds
    // below \Software but not below \Hardware.
    QVERIFY(!key.OpenKeyReadOnly(QStringLiteral("\\Software\\Quandel\\Lintaro")));
    QVERIFY(!key.OpenKey(QStringLiteral("\\Software\\Quandel\\Lintaro"), false));
    QVERIFY(!key.OpenKey(QStringLiteral("\\Hardware\\Quandel"), true));
    QVERIFY(key.OpenKey(QStringLiteral("\\Software\\Quandel\\Lintaro"), true));
    QVERIFY(key.WriteInteger(QStringLiteral("TYPE"), -1));
    QCOMPARE(key.ReadInteger(QStringLiteral("TYPE")), std::optional<qint32>(-1));
    // Reading the integer as a string gives nothing.
    QVERIFY(!key.ReadString(QStringLiteral("TYPE")));
    QVERIFY(key.CloseKey());
    QVERIFY(key.OpenKeyReadOnly(QStringLiteral("\\Software\\Quandel\\Lintaro")));
    QVERIFY(!key.WriteString(QStringLiteral("NetIP"), QStringLiteral("10.0.0.1")));
    // After the refused write the value list still holds only TYPE.
    QCOMPARE(key.GetValueNames(), QStringList{QStringLiteral("TYPE")});
}

void tst_SettingsWin::portsFromTheSystemMap()
{
    HKEY map = createKey(HKEY_LOCAL_MACHINE, kSerialComm);
    QVERIFY(map);
    // The test port goes in under a made-up device path and is removed right after systemPorts
    // reads it, before any check that could return early and leave it behind.
    setString(map, L"\\Device\\TestSerial41", QStringLiteral("COM41"));
    const QList<SerialPortEntry> ports = systemPorts();
    ::RegDeleteValueW(map, L"\\Device\\TestSerial41");
    ::RegCloseKey(map);

    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [](const SerialPortEntry &port) { return port.name == u"COM41"; });
    QVERIFY(found != ports.end());
    // The about text is expected to be the last part of the device path.
    QCOMPARE(found->about, QStringLiteral("TestSerial41"));
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(tst_SettingsWin)
#include "tst_settings_win.moc"
