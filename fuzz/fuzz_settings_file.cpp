// The settings file with arbitrary contents, read at start and then written by a
// language choice. A file that is not a JSON object gives the defaults and is never
// written: it stays byte for byte what it was. A JSON object is read without harm and
// written back as a JSON object that holds the new language and every other member
// unchanged, and reads back the same. Nothing but the file is left in its folder.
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

// Qt's reader keeps a key that starts with U+FEFF as written, but gives it without the
// U+FEFF: the object then cannot find that member by the name it reports, and the
// program reads it as missing until a save writes it back under the shorter name. Only
// the written file being a JSON object can be asked of the store for such a file.
bool everyMemberFound(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return std::all_of(keys.begin(), keys.end(), [&](const QString &key) { return object.contains(key); });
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

    const LoadedSettings loaded = loadSettings();
    if (!stored)
        FUZZ_CHECK(sameSettings(loaded, LoadedSettings()));

    const bool saved = saveLanguage(kChosenLanguage);
    const QByteArray after = fileContents(path);
    FUZZ_CHECK(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               == QStringList(QFileInfo(path).fileName()));
    if (!stored) {
        FUZZ_CHECK(!saved);
        FUZZ_CHECK(after == before);
        return 0;
    }

    FUZZ_CHECK(saved);
    const std::optional<QJsonObject> written = jsonObject(after);
    FUZZ_CHECK(written.has_value());
    if (!everyMemberFound(*stored))
        return 0;
    QJsonObject expected = *stored;
    expected.insert(kLanguageFlagValue, kChosenLanguage);
    FUZZ_CHECK(canonicalJson(*written) == canonicalJson(expected));
    FUZZ_CHECK(sameLinkSettings(loadSettings(), loaded));
    return 0;
}
