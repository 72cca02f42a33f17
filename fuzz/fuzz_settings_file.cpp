// The settings file with arbitrary contents, read at start and then written by a
// language choice. A file that is not a JSON object, or one that could not be written back
// without losing or renaming a member, gives the defaults and is never written: it stays
// byte for byte what it was. Any other JSON object is read without harm and written back
// as a JSON object that holds the new language and every other member unchanged, and
// reads back the same. Nothing but the file is left in its folder.
//
// The settings live in a folder of their own under $TMPDIR for the whole run.

#include "FuzzSupport.h"
#include "Settings.h"
#include "SettingsKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

const QString kLanguageFlagValue = QStringLiteral("LanguageFlag");
const QString kChosenLanguage = QStringLiteral("ChineseBIG5");

QString g_configHome;

void removeConfigHome()
{
    QDir(g_configHome).removeRecursively();
}

// Every loaded field except the language, which a save changes.
bool sameLinkSettings(const LoadedSettings &a, const LoadedSettings &b)
{
    return a.ComPortName == b.ComPortName && a.ComBaudRate == b.ComBaudRate && a.NetIP == b.NetIP
        && a.NetPort == b.NetPort && a.linkKindNumber == b.linkKindNumber;
}

bool sameSettings(const LoadedSettings &a, const LoadedSettings &b)
{
    return sameLinkSettings(a, b) && a.LanguageFlag == b.LanguageFlag && a.LanguageIndex == b.LanguageIndex;
}

std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    if (bytes.size() > SettingsKey::kMaxKeyFileBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Object members in a JSON text, as written: outside strings each ':' separates a name
// from its value.
qsizetype membersWritten(const QByteArray &json)
{
    qsizetype count = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        if (inString && json[i] == '\\')
            ++i;
        else if (json[i] == '"')
            inString = !inString;
        else if (!inString && json[i] == ':')
            ++count;
    }
    return count;
}

// Object members in a value as Qt's reader gives them, at every depth. Clears namesKept
// when a member cannot be found by the name the reader reports for it (a name that
// begins with U+FEFF loses it), or two members report one name.
qsizetype membersRead(const QJsonValue &value, bool &namesKept)
{
    qsizetype count = 0;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            count += membersRead(element, namesKept);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QStringList names = object.keys();
        namesKept = namesKept && QSet<QString>(names.begin(), names.end()).size() == names.size();
        for (auto member = object.begin(); member != object.end(); ++member) {
            namesKept = namesKept && object.contains(member.key());
            count += 1 + membersRead(member.value(), namesKept);
        }
    }
    return count;
}

// Whether a file holding object as json can be written back with every member as written.
bool readsWhole(const QByteArray &json, const QJsonObject &object)
{
    bool namesKept = true;
    return membersRead(object, namesKept) == membersWritten(json) && namesKept;
}

// A text for a JSON value that is the same for the same members in any order: an object
// with such a key may list its members out of order.
QByteArray canonicalJson(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QList<std::pair<QString, QByteArray>> members;
        for (auto member = object.begin(); member != object.end(); ++member)
            members.append({member.key(), canonicalJson(member.value())});
        std::sort(members.begin(), members.end());
        QByteArray text = "{";
        for (const auto &[key, member] : members)
            text += canonicalJson(key) + ':' + member + ',';
        return text + '}';
    }
    if (value.isArray()) {
        QByteArray text = "[";
        for (const QJsonValue &element : value.toArray())
            text += canonicalJson(element) + ',';
        return text + ']';
    }
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/lintaro-fuzz-settings-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    g_configHome = QString::fromLocal8Bit(pattern);
    ::setenv("XDG_CONFIG_HOME", pattern.constData(), 1);
    std::atexit(removeConfigHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = settingsFilePath();
    FUZZ_CHECK(path.startsWith(g_configHome + u'/'));
    const QDir folder = QFileInfo(path).absoluteDir();
    FUZZ_CHECK(folder.mkpath(QStringLiteral(".")));

    const QByteArray before(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(before) == before.size());
    }
    const std::optional<QJsonObject> stored = jsonObject(before);
    // A file that cannot be read whole is left alone, like one that is no JSON object.
    const bool writable = stored && readsWhole(before, *stored);

    const LoadedSettings loaded = loadSettings();
    if (!writable)
        FUZZ_CHECK(sameSettings(loaded, LoadedSettings()));

    const bool saved = saveLanguage(kChosenLanguage);
    const QByteArray after = fileContents(path);
    FUZZ_CHECK(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               == QStringList(QFileInfo(path).fileName()));
    if (!writable) {
        FUZZ_CHECK(!saved);
        FUZZ_CHECK(after == before);
        return 0;
    }

    FUZZ_CHECK(saved);
    const std::optional<QJsonObject> written = jsonObject(after);
    FUZZ_CHECK(written.has_value());
    QJsonObject expected = *stored;
    expected.insert(kLanguageFlagValue, kChosenLanguage);
    FUZZ_CHECK(canonicalJson(*written) == canonicalJson(expected));
    // Nothing was lost on the way: the written file names every member once.
    FUZZ_CHECK(readsWhole(after, *written));
    FUZZ_CHECK(sameLinkSettings(loadSettings(), loaded));
    return 0;
}
