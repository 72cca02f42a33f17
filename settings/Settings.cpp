/*
 * Loads and saves the program's settings through SettingsKey, with each public function opening
 * the one key, reading or writing named values, and closing it. Loads start from the struct
 * defaults and replace only the values that exist with the right type. Saves open with create and
 * chain their writes, so the first failed write skips the rest. A save reports success only when
 * both the writes and CloseKey succeed. The file also builds the serial port list and maps
 * language names to indexes and back.
 */
#include "Settings.h"

#include "SettingsKey.h"

namespace {

// Every function here opens this one key; SettingsKey maps it to a JSON file or to a registry key.
const QString kSettingsKeyPath = QStringLiteral("\\Software\\Quandel\\Lintaro");

const QString kTypeValue = QStringLiteral("TYPE");
const QString kComPortNameValue = QStringLiteral("ComPortName");
const QString kComBaudRateValue = QStringLiteral("ComBaudRate");
const QString kNetIPValue = QStringLiteral("NetIP");
const QString kNetPortValue = QStringLiteral("NetPort");
const QString kLanguageFlagValue = QStringLiteral("LanguageFlag");
const QString kCaptureFolderValue = QStringLiteral("CaptureFolder");
const QString kCaptureFormatValue = QStringLiteral("CaptureFormat");
const QString kCaptureAppendValue = QStringLiteral("CaptureAppend");
const QString kSendFileFolderValue = QStringLiteral("SendFileFolder");

// The stored name of each language, at its index.
const QString kLanguageFlags[] = {QStringLiteral("English"), QStringLiteral("ChineseGB"),
                                  QStringLiteral("ChineseBIG5")};
// Both language lookups fall back to this index for unknown input.
constexpr qint32 kEnglishIndex = 0;

// The stored TYPE values: saveLinkSettings writes 0 for LinkKind::COM and 1 for any other kind.
constexpr qint32 kTypeCom = 0;
constexpr qint32 kTypeNet = 1;

constexpr int kFallbackPortCount = 16;
// Every code unit up to and including the space is trimmed: blanks and control characters.
constexpr char16_t kLastTrimmedCodeUnit = 0x20;

// A missing value, or one of the wrong type, leaves the default in place.
void readInteger(const SettingsKey &key, const QString &name, qint32 &field)
{
    if (!key.ValueExists(name))
        return;
    // ReadInteger gives nullopt for a value of another type, so the field keeps its default.
    if (const std::optional<qint32> number = key.ReadInteger(name))
        field = *number;
}

void readString(const SettingsKey &key, const QString &name, QString &field)
{
    if (!key.ValueExists(name))
        return;
    if (const std::optional<QString> text = key.ReadString(name))
        field = *text;
}

// Reads in the fixed order. Each value costs only itself: one of the wrong type keeps its
// default and the others are still read, so the next save does not write defaults over
// the values that were stored.
void readValues(const SettingsKey &key, LoadedSettings &settings)
{
    readInteger(key, kTypeValue, settings.linkKindNumber);
    readString(key, kComBaudRateValue, settings.ComBaudRate);
    readString(key, kComPortNameValue, settings.ComPortName);
    readString(key, kNetIPValue, settings.NetIP);
    readString(key, kNetPortValue, settings.NetPort);
    readString(key, kLanguageFlagValue, settings.LanguageFlag);
    // Derived after the flag is read, so "ChineseBIG5" gives 2, and a missing flag keeps "English"
    // and gives 0.
    settings.LanguageIndex = languageIndexFor(settings.LanguageFlag);
}

QString trimControlsAndBlanks(const QString &name)
{
    qsizetype first = 0;
    qsizetype end = name.size();
    // For example, " COM3\r\n" becomes "COM3". An all-blank name drives first to end and yields an
    // empty string.
    while (first < end && name.at(first).unicode() <= kLastTrimmedCodeUnit)
        ++first;
    while (end > first && name.at(end - 1).unicode() <= kLastTrimmedCodeUnit)
        --end;
    return name.sliced(first, end - first);
}

} // namespace

QString settingsFilePath()
{
    return SettingsKey::filePathForKey(kSettingsKeyPath);
}

LoadedSettings loadSettings()
{
    LoadedSettings settings;
    SettingsKey key;
    // When the key cannot be opened, the defaults come back unchanged. CloseKey then has nothing
    // to commit.
    if (key.OpenKey(kSettingsKeyPath, false))
        readValues(key, settings);
    key.CloseKey();
    return settings;
}

bool saveLinkSettings(const LinkParams &params)
{
    SettingsKey key;
    if (!key.OpenKey(kSettingsKeyPath, true))
        return false;
    // A failed write ends the sequence; what was written before it is still committed.
    const bool written = key.WriteInteger(kTypeValue, params.kind == LinkKind::COM ? kTypeCom : kTypeNet)
        && key.WriteString(kNetPortValue, params.netPort)
        && key.WriteString(kNetIPValue, params.netIP)
        && key.WriteString(kComBaudRateValue, params.comBaudRate)
        && key.WriteString(kComPortNameValue, params.comPortName);
    // CloseKey runs even after a failed write, so the earlier writes are committed. The result is
    // false if either step failed.
    return key.CloseKey() && written;
}

bool saveLanguage(const QString &languageFlag)
{
    SettingsKey key;
    if (!key.OpenKey(kSettingsKeyPath, true))
        return false;
    const bool written = key.WriteString(kLanguageFlagValue, languageFlag);
    return key.CloseKey() && written;
}

CaptureSettings loadCaptureSettings()
{
    CaptureSettings capture;
    SettingsKey key;
    if (key.OpenKey(kSettingsKeyPath, false)) {
        readString(key, kCaptureFolderValue, capture.folder);
        readInteger(key, kCaptureFormatValue, capture.format);
        // The flag is stored as an integer. The default true enters as 1, and any non-zero stored
        // value, such as 2, reads back as true.
        qint32 append = capture.append ? 1 : 0;
        readInteger(key, kCaptureAppendValue, append);
        capture.append = append != 0;
    }
    key.CloseKey();
    return capture;
}

bool saveCaptureSettings(const CaptureSettings &capture)
{
    SettingsKey key;
    if (!key.OpenKey(kSettingsKeyPath, true))
        return false;
    const bool written = key.WriteString(kCaptureFolderValue, capture.folder)
        && key.WriteInteger(kCaptureFormatValue, capture.format)
        && key.WriteInteger(kCaptureAppendValue, capture.append ? 1 : 0);
    return key.CloseKey() && written;
}

QString loadSendFileFolder()
{
    QString folder;
    SettingsKey key;
    if (key.OpenKey(kSettingsKeyPath, false))
        readString(key, kSendFileFolderValue, folder);
    key.CloseKey();
    return folder;
}

bool saveSendFileFolder(const QString &folder)
{
    SettingsKey key;
    if (!key.OpenKey(kSettingsKeyPath, true))
        return false;
    const bool written = key.WriteString(kSendFileFolderValue, folder);
    return key.CloseKey() && written;
}

QList<SerialPortEntry> portEntries(const QList<SerialPortEntry> &ports)
{
    QList<SerialPortEntry> entries;
    for (const SerialPortEntry &port : ports)
        entries.append({trimControlsAndBlanks(port.name), port.about});
    // The fallback applies only when the system lists no ports at all; a port whose trimmed name
    // is empty still counts and is kept.
    if (entries.isEmpty()) {
        for (int number = 1; number <= kFallbackPortCount; ++number)
            entries.append({QStringLiteral("COM%1").arg(number), QString()});
    }
    return entries;
}

QStringList portList(const QStringList &names)
{
    // Names are wrapped as entries with no description, so they get the same trimming and fallback
    // as portEntries gives.
    QList<SerialPortEntry> ports;
    for (const QString &name : names)
        ports.append({name, QString()});
    QStringList items;
    for (const SerialPortEntry &entry : portEntries(ports))
        items << entry.name;
    return items;
}

qint32 languageIndexFor(const QString &flag)
{
    // Exact and case-sensitive: "chinesegb" is not a language name.
    for (qint32 index = 0; index < qint32(std::size(kLanguageFlags)); ++index)
        if (flag == kLanguageFlags[index])
            return index;
    return kEnglishIndex;
}

QString languageFlagFor(qint32 index)
{
    // An out-of-range index, such as -1 or 3, yields "English".
    if (index < 0 || index >= qint32(std::size(kLanguageFlags)))
        return kLanguageFlags[kEnglishIndex];
    return kLanguageFlags[index];
}
