#include "SettingsKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QLatin1StringView kSoftwareRoot("Software");
const QLatin1StringView kKeyFileSuffix(".json");
const QLatin1StringView kLockFileSuffix(".lock");

QString configHome()
{
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say: the
    // settings must not depend on the folder the program was started from.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QLatin1StringView("/.config");
}

// Members of the objects in a JSON text, counted in the text itself: outside strings every
// ':' stands between a member's name and its value. The text must be valid JSON.
qsizetype membersInText(QByteArrayView json)
{
    qsizetype members = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ':') {
            ++members;
        }
    }
    return members;
}

// Counts the members of value and of everything inside it into members. False when a
// member cannot be found by the name the reader gives it, or two members get one name.
bool countMembers(const QJsonValue &value, qsizetype &members)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [&](const QJsonValue &element) { return countMembers(element, members); });
    }
    if (!value.isObject())
        return true;
    const QJsonObject object = value.toObject();
    QSet<QString> names;
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (!object.contains(member.key()) || names.contains(member.key()))
            return false;
        names.insert(member.key());
        ++members;
        if (!countMembers(member.value(), members))
            return false;
    }
    return true;
}

// Whether object holds every member that its text names, each under the name written
// there, so that writing it back loses nothing. Qt's reader keeps only the last of two
// members with one name, and drops a leading U+FEFF from a name; a file written back
// from such an object would lose a member or rename one.
bool readWithoutLoss(QByteArrayView json, const QJsonObject &object)
{
    qsizetype members = 0;
    return countMembers(object, members) && members == membersInText(json);
}

// The object as the file's text. Qt writes U+FEFF into a string as it stands, and its
// reader drops that character from the start of a string (or, in a name, loses the
// member), so a name or value that begins with it would not read back as written. As the
// escape "\ufeff" it does. In UTF-8 its three bytes cannot stand for anything else, and
// outside strings Qt writes only ASCII, so every such sequence is that character within
// a string.
QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");
}

} // namespace

// The key as one JSON file, read whole and written back whole.
struct SettingsKey::Store {
    QString filePath;
    QJsonObject values;
    std::unique_ptr<QLockFile> lock;
    Access access = Access::None;
    bool dirty = false;

    bool load(bool missingIsEmpty);
    bool lockAndLoad();
    bool prepareWrite();
    bool commit();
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
    const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.first().compare(kSoftwareRoot, Qt::CaseInsensitive) != 0)
        return {};
    const QStringList folders = parts.mid(1);
    for (const QString &part : folders) {
        if (part == u"." || part == u".." || part.contains(u'/'))
            return {};
    }
    return configHome() + u'/' + folders.join(u'/') + kKeyFileSuffix;
}

bool SettingsKey::open(const QString &path, Access access, bool create)
{
    CloseKey();
    m_store->filePath = filePathForKey(path);
    if (m_store->filePath.isEmpty())
        return false;
    // A key opened with create is about to be written: take the lock now, so that what
    // is read is what the commit replaces. A key opened to be read needs no lock, since
    // every commit replaces the file whole.
    const bool opened = create
        ? QDir().mkpath(QFileInfo(m_store->filePath).absolutePath()) && m_store->lockAndLoad()
        : m_store->load(false);
    if (!opened) {
        CloseKey();
        return false;
    }
    m_store->access = access;
    return true;
}

bool SettingsKey::Store::load(bool missingIsEmpty)
{
    values = QJsonObject();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return missingIsEmpty && !file.exists();
    // Read one byte past the limit so that an oversized file is recognised without
    // reading all of it.
    const QByteArray data = file.read(kMaxKeyFileBytes + 1);
    if (data.size() > kMaxKeyFileBytes || file.error() != QFileDevice::NoError)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !readWithoutLoss(data, document.object()))
        return false;
    values = document.object();
    return true;
}

bool SettingsKey::Store::lockAndLoad()
{
    lock = std::make_unique<QLockFile>(filePath + kLockFileSuffix);
    // QLockFile removes a lock left by a process that no longer runs, and fails at once
    // when the folder does not let it create the lock file.
    if (!lock->tryLock(kLockWaitMs) || !load(true)) {
        lock.reset();
        return false;
    }
    return true;
}

bool SettingsKey::Store::prepareWrite()
{
    if (access != Access::ReadWrite)
        return false;
    // A key opened without create was read without the lock: take it and read again, or
    // a commit could replace values another instance saved since.
    if (!lock && !lockAndLoad()) {
        access = Access::ReadOnly;
        return false;
    }
    dirty = true;
    return true;
}

bool SettingsKey::ValueExists(const QString &name) const
{
    return m_store->access != Access::None && m_store->values.contains(name);
}

std::optional<qint32> SettingsKey::ReadInteger(const QString &name) const
{
    if (m_store->access == Access::None)
        return std::nullopt;
    const QJsonValue value = m_store->values.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(number);
}

std::optional<QString> SettingsKey::ReadString(const QString &name) const
{
    if (m_store->access == Access::None)
        return std::nullopt;
    const QJsonValue value = m_store->values.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool SettingsKey::WriteInteger(const QString &name, qint32 value)
{
    if (!m_store->prepareWrite())
        return false;
    m_store->values.insert(name, value);
    return true;
}

bool SettingsKey::WriteString(const QString &name, const QString &value)
{
    if (!m_store->prepareWrite())
        return false;
    m_store->values.insert(name, value);
    return true;
}

QStringList SettingsKey::GetValueNames() const
{
    return m_store->access == Access::None ? QStringList() : m_store->values.keys();
}

bool SettingsKey::Store::commit()
{
    // QSaveFile writes a temporary file beside the target and renames it over the target,
    // so a reader or a crash sees the old file or the new one, never a part of either.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(jsonText(values));
    return file.commit();
}

bool SettingsKey::CloseKey()
{
    const bool committed = !m_store->dirty || m_store->commit();
    *m_store = Store();
    return committed;
}
