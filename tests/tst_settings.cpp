#include "Settings.h"
#include "SettingsKey.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(LoadedSettings)
Q_DECLARE_METATYPE(LinkParams)

namespace {

const QString kKeyPath = u"\\Software\\Quandel\\Lintaro"_s;

// Started with this variable set, the test executable is one of the two instances of
// concurrentSaves instead of running the tests; its value names the instance's role.
constexpr char kSaveLoopRoleVariable[] = "LINTARO_TST_SETTINGS_SAVE_LOOP";
const QByteArray kLanguageAndLinkRole = "language-and-link";
const QByteArray kLinkRole = "link";
constexpr int kSavesPerInstance = 100;
constexpr int kInstanceTimeoutMs = 240000;

const LinkParams kInitialSet{LinkKind::COM, u"COM1"_s, u"115200,n,8,1"_s, u"10.0.0.1"_s, u"5001"_s};
const LinkParams kSetA{LinkKind::COM, u"COM7"_s, u"9600,e,8,1"_s, u"10.0.0.7"_s, u"7007"_s};
const LinkParams kSetB{LinkKind::NET, u"ttyUSB3"_s, u"57600,n,8,1"_s, u"10.0.0.8"_s, u"8008"_s};

// A text of its own for every save, so that a flag brought back from an older save shows.
QString languageFlagOfSave(int index)
{
    return u"Language %1"_s.arg(index);
}

// What an instance of concurrentSaves prints when a save was refused: the lock was not
// had in time, and the file is left as it was.
const QByteArray kRefusedLine = "refused\n";

// Saves until a save goes through. A refused save is no fault: a save gives up after a
// bounded wait for the lock, and how often that happens depends only on how busy the
// machine is. Each refusal is printed, and leaves the language as saved before
// (lastFlag; empty when none was).
int saveUntilDone(const std::function<bool()> &save, const QString &lastFlag)
{
    int faults = 0;
    while (!save()) {
        std::fputs(kRefusedLine.constData(), stdout);
        std::fflush(stdout);
        if (!lastFlag.isEmpty() && loadSettings().LanguageFlag != lastFlag) {
            qWarning("a refused save changed the stored language");
            ++faults;
        }
    }
    return faults;
}

// One instance of concurrentSaves. Both instances start saving when the test writes to
// their standard input, so that their saves overlap. The language instance checks before
// each save that the flag it saved last is still stored: the other instance never writes
// the flag, so any other text means a save of the other instance lost it. The instance
// fails when a flag was lost.
int runSaveLoop(const QByteArray &role)
{
    std::getchar();
    int faults = 0;
    for (int i = 0; i < kSavesPerInstance; ++i) {
        if (role == kLanguageAndLinkRole) {
            const QString lastFlag = i > 0 ? languageFlagOfSave(i - 1) : QString();
            if (i > 0 && loadSettings().LanguageFlag != lastFlag) {
                qWarning("the language saved before save %d was lost", i);
                ++faults;
            }
            faults += saveUntilDone([i] { return saveLanguage(languageFlagOfSave(i)); }, lastFlag);
            faults += saveUntilDone([] { return saveLinkSettings(kSetA); }, languageFlagOfSave(i));
        } else {
            faults += saveUntilDone([] { return saveLinkSettings(kSetB); }, QString());
        }
    }
    return faults == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool sameLinkSet(const LoadedSettings &loaded, const LinkParams &set)
{
    return loaded.linkKindNumber == (set.kind == LinkKind::COM ? 0 : 1)
        && loaded.ComPortName == set.comPortName && loaded.ComBaudRate == set.comBaudRate
        && loaded.NetIP == set.netIP && loaded.NetPort == set.netPort;
}

void compareSettings(const LoadedSettings &actual, const LoadedSettings &expected)
{
    QCOMPARE(actual.linkKindNumber, expected.linkKindNumber);
    QCOMPARE(actual.ComBaudRate, expected.ComBaudRate);
    QCOMPARE(actual.ComPortName, expected.ComPortName);
    QCOMPARE(actual.NetIP, expected.NetIP);
    QCOMPARE(actual.NetPort, expected.NetPort);
    QCOMPARE(actual.LanguageFlag, expected.LanguageFlag);
    QCOMPARE(actual.LanguageIndex, expected.LanguageIndex);
}

bool writeSettingsFile(const QByteArray &content)
{
    const QString path = settingsFilePath();
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(content) == content.size();
}

QByteArray readSettingsFile()
{
    QFile file(settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject settingsObject()
{
    return QJsonDocument::fromJson(readSettingsFile()).object();
}

QStringList settingsFolderEntries()
{
    return QDir(QFileInfo(settingsFilePath()).absolutePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class tst_Settings : public QObject {
    Q_OBJECT

public:
    // Runs before the application object exists; diverts a child instance to its loop.
    static void initMain()
    {
        const QByteArray role = qgetenv(kSaveLoopRoleVariable);
        if (!role.isEmpty())
            std::exit(runSaveLoop(role));
    }

private slots:
    void init();
    void load_data();
    void load();
    void wrongTypeCostsOnlyItself_data();
    void wrongTypeCostsOnlyItself();
    void saveRoundTrip_data();
    void saveRoundTrip();
    void saveKeepsOtherValues();
    void captureSettings_data();
    void captureSettings();
    void unopenableFileLeftUntouched_data();
    void unopenableFileLeftUntouched();
    void unwritablePlace_data();
    void unwritablePlace();
    void locks();
    void concurrentSaves();
    void keyApi();
    void filePath_data();
    void filePath();
    void portList_data();
    void portList();

private:
    std::unique_ptr<QTemporaryDir> m_configHome;
};

void tst_Settings::init()
{
    m_configHome = std::make_unique<QTemporaryDir>();
    QVERIFY(m_configHome->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome->path()));
}

void tst_Settings::load_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no file
    QTest::addColumn<LoadedSettings>("expected");

    const QByteArray allValues = R"({"TYPE": 1, "ComBaudRate": "9600,e,8,1", "ComPortName": "COM9",
        "NetIP": "10.0.0.7", "NetPort": "6001", "LanguageFlag": "ChineseGB"})";
    const LoadedSettings allLoaded{u"COM9"_s, u"9600,e,8,1"_s, u"10.0.0.7"_s, u"6001"_s,
                                   u"ChineseGB"_s, 1, 1};

    QTest::newRow("missing file") << QByteArray() << LoadedSettings{};
    QTest::newRow("empty object") << QByteArray("{}") << LoadedSettings{};
    QTest::newRow("all values") << allValues << allLoaded;
    QTest::newRow("absent values do not stop the read")
        << QByteArray(R"({"ComPortName": "COM4", "LanguageFlag": "ChineseBIG5"})")
        << LoadedSettings{.ComPortName = u"COM4"_s, .LanguageFlag = u"ChineseBIG5"_s,
                          .LanguageIndex = 2};
    QTest::newRow("empty text is a value")
        << QByteArray(R"({"ComPortName": "", "NetPort": ""})")
        << LoadedSettings{.ComPortName = u""_s, .NetPort = u""_s};
    QTest::newRow("TYPE 7") << QByteArray(R"({"TYPE": 7})") << LoadedSettings{.linkKindNumber = 7};
    QTest::newRow("TYPE lowest 32-bit")
        << QByteArray(R"({"TYPE": -2147483648})") << LoadedSettings{.linkKindNumber = -2147483648};

    QTest::newRow("colons and quotes inside strings")
        << QByteArray(R"({"NetIP": "a:b\":c", "Note": {"k:": [{"a": 1}, ":"]}})")
        << LoadedSettings{.NetIP = u"a:b\":c"_s};

    // Language names compare exactly; an unknown name is kept as read.
    QTest::newRow("LanguageFlag chinesegb")
        << QByteArray(R"({"LanguageFlag": "chinesegb"})")
        << LoadedSettings{.LanguageFlag = u"chinesegb"_s, .LanguageIndex = 0};
    QTest::newRow("LanguageFlag ChineseBIG5")
        << QByteArray(R"({"LanguageFlag": "ChineseBIG5"})")
        << LoadedSettings{.LanguageFlag = u"ChineseBIG5"_s, .LanguageIndex = 2};
    QTest::newRow("LanguageFlag with a blank")
        << QByteArray(R"({"LanguageFlag": "ChineseGB "})")
        << LoadedSettings{.LanguageFlag = u"ChineseGB "_s, .LanguageIndex = 0};

    // A file that is not a JSON object is a key that does not open.
    QTest::newRow("not JSON") << QByteArray("TYPE=1\nComPortName=COM9\n") << LoadedSettings{};
    QTest::newRow("truncated") << allValues.left(allValues.size() - 2) << LoadedSettings{};
    QTest::newRow("JSON array") << "[" + allValues + "]" << LoadedSettings{};
}

void tst_Settings::load()
{
    QFETCH(QByteArray, stored);
    QFETCH(LoadedSettings, expected);
    if (!stored.isNull())
        QVERIFY(writeSettingsFile(stored));

    compareSettings(loadSettings(), expected);
    if (stored.isNull())
        QVERIFY(!QFile::exists(settingsFilePath()));
    else
        QCOMPARE(readSettingsFile(), stored);
}

void tst_Settings::wrongTypeCostsOnlyItself_data()
{
    QTest::addColumn<QByteArray>("badMember"); // replaces the member of the same name
    QTest::addColumn<LoadedSettings>("expected");
    QTest::addColumn<QJsonObject>("written"); // what the next open leaves in the file

    const QJsonObject stored{{u"TYPE"_s, 1}, {u"ComBaudRate"_s, u"9600,e,8,1"_s},
                             {u"ComPortName"_s, u"COM9"_s}, {u"NetIP"_s, u"10.0.0.7"_s},
                             {u"NetPort"_s, u"6001"_s}, {u"LanguageFlag"_s, u"ChineseGB"_s}};
    const LoadedSettings allLoaded{u"COM9"_s, u"9600,e,8,1"_s, u"10.0.0.7"_s, u"6001"_s,
                                   u"ChineseGB"_s, 1, 1};
    auto row = [&](const char *name, const char *member, const char *badJson,
                   auto field, auto fallback, const QJsonValue &rewritten) {
        LoadedSettings expected = allLoaded;
        expected.*field = fallback;
        QJsonObject written = stored;
        written[QLatin1StringView(member)] = rewritten;
        QTest::newRow(name) << QByteArray("{\"") + member + "\": " + badJson + "}" << expected << written;
    };
    const LoadedSettings defaults;
    // A wrong TYPE reads as COM, so the next open is a COM open and writes TYPE 0.
    row("TYPE as a string", "TYPE", R"("1")", &LoadedSettings::linkKindNumber, 0, 0);
    row("TYPE past 32 bits", "TYPE", "2147483648", &LoadedSettings::linkKindNumber, 0, 0);
    row("TYPE fractional", "TYPE", "1.5", &LoadedSettings::linkKindNumber, 0, 0);
    row("ComBaudRate as a number", "ComBaudRate", "9600", &LoadedSettings::ComBaudRate,
        defaults.ComBaudRate, defaults.ComBaudRate);
    row("ComPortName as an array", "ComPortName", R"(["COM9"])", &LoadedSettings::ComPortName,
        defaults.ComPortName, defaults.ComPortName);
    row("NetIP true", "NetIP", "true", &LoadedSettings::NetIP, defaults.NetIP, defaults.NetIP);
    row("NetPort as a number", "NetPort", "6007", &LoadedSettings::NetPort, defaults.NetPort,
        defaults.NetPort);
    // The link save never writes the language, so a bad one stays as stored.
    LoadedSettings englishFlag = allLoaded;
    englishFlag.LanguageFlag = defaults.LanguageFlag;
    englishFlag.LanguageIndex = 0;
    QJsonObject flagKept = stored;
    flagKept[u"LanguageFlag"_s] = QJsonValue::Null;
    QTest::newRow("LanguageFlag null") << QByteArray(R"({"LanguageFlag": null})") << englishFlag << flagKept;
}

void tst_Settings::wrongTypeCostsOnlyItself()
{
    QFETCH(QByteArray, badMember);
    QFETCH(LoadedSettings, expected);
    QFETCH(QJsonObject, written);

    QJsonObject stored{{u"TYPE"_s, 1}, {u"ComBaudRate"_s, u"9600,e,8,1"_s},
                       {u"ComPortName"_s, u"COM9"_s}, {u"NetIP"_s, u"10.0.0.7"_s},
                       {u"NetPort"_s, u"6001"_s}, {u"LanguageFlag"_s, u"ChineseGB"_s}};
    const QJsonObject bad = QJsonDocument::fromJson(badMember).object();
    QCOMPARE(bad.size(), 1);
    stored[bad.begin().key()] = bad.begin().value();
    QVERIFY(writeSettingsFile(QJsonDocument(stored).toJson()));

    const LoadedSettings loaded = loadSettings();
    compareSettings(loaded, expected);

    // The next open saves the page that the stored TYPE chose, from the loaded fields.
    const LinkParams next{loaded.linkKindNumber != 0 ? LinkKind::NET : LinkKind::COM,
                          loaded.ComPortName, loaded.ComBaudRate, loaded.NetIP, loaded.NetPort};
    QVERIFY(saveLinkSettings(next));
    QCOMPARE(settingsObject(), written);
}

void tst_Settings::saveRoundTrip_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no file, no folder
    QTest::addColumn<LinkParams>("params");

    QTest::newRow("first save creates folder and file")
        << QByteArray() << LinkParams{LinkKind::COM, u"COM3"_s, u"9600,e,8,1"_s, u"10.1.2.3"_s, u"4001"_s};
    QTest::newRow("NET over TYPE 7")
        << QByteArray(R"({"TYPE": 7, "ComPortName": "COM2"})")
        << LinkParams{LinkKind::NET, u"COM2"_s, u"115200,n,8,1"_s, u"127.0.0.1"_s, u"5003"_s};
    QTest::newRow("COM over NET")
        << QByteArray(R"({"TYPE": 1})")
        << LinkParams{LinkKind::COM, u"/dev/ttyUSB0"_s, u"115200,n,8,1"_s, u"192.168.1.101"_s, u"5003"_s};
    QTest::newRow("texts as typed")
        << QByteArray()
        << LinkParams{LinkKind::NET, u""_s, u" 9600 , \"n\" \\ "_s, u"主机"_s, u"5003abc"_s};
}

void tst_Settings::saveRoundTrip()
{
    QFETCH(QByteArray, stored);
    QFETCH(LinkParams, params);
    if (!stored.isNull())
        QVERIFY(writeSettingsFile(stored));

    QVERIFY(saveLinkSettings(params));
    QVERIFY(QFile::exists(settingsFilePath()));
    const LoadedSettings loaded = loadSettings();
    QVERIFY(sameLinkSet(loaded, params));
    QCOMPARE(loaded.LanguageFlag, u"English"_s);
    QCOMPARE(settingsFolderEntries(), QStringList{u"Lintaro.json"_s});
}

void tst_Settings::saveKeepsOtherValues()
{
    // A name and a value that begin with U+FEFF, written as escapes, are kept through
    // two saves: as the character itself they would not read back.
    const QByteArray text = R"({"TYPE": 1, "ComPortName": "COM9",
        "ComBaudRate": "9600,e,8,1", "NetIP": "10.0.0.7", "NetPort": "6001",
        "LanguageFlag": "chinesegb", "WindowState": {"x": 10, "y": [1, 2]}, "Note": true,
        "Big": 99999999999, "\ufeffMark": ["\ufeffkept"]})";
    const QJsonObject stored = QJsonDocument::fromJson(text).object();
    QVERIFY(stored.contains(u"\uFEFFMark"_s));
    QVERIFY(writeSettingsFile(text));

    QVERIFY(saveLinkSettings(kSetA));
    QJsonObject expected = stored;
    expected[u"TYPE"_s] = 0;
    expected[u"ComPortName"_s] = kSetA.comPortName;
    expected[u"ComBaudRate"_s] = kSetA.comBaudRate;
    expected[u"NetIP"_s] = kSetA.netIP;
    expected[u"NetPort"_s] = kSetA.netPort;
    QCOMPARE(settingsObject(), expected);

    QVERIFY(saveLanguage(u"ChineseBIG5"_s));
    expected[u"LanguageFlag"_s] = u"ChineseBIG5"_s;
    QCOMPARE(settingsObject(), expected);
}

void tst_Settings::captureSettings_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("append");
    QTest::newRow("no file") << QByteArray() << QString() << 0 << true;
    QTest::newRow("a file from before capture")
        << QByteArray(R"({"TYPE": 1, "NetIP": "10.0.0.7", "LanguageFlag": "ChineseGB"})") << QString() << 0 << true;
    QTest::newRow("stored") << QByteArray(R"({"CaptureFolder": "/srv/logs", "CaptureFormat": 1, "CaptureAppend": 0})")
                            << u"/srv/logs"_s << 1 << false;
    QTest::newRow("wrong types keep their defaults alone")
        << QByteArray(R"({"CaptureFolder": 7, "CaptureFormat": "log", "CaptureAppend": 0})") << QString() << 0 << false;
}

// The capture members are read beside the others; saving them keeps everything else.
void tst_Settings::captureSettings()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, folder);
    QFETCH(int, format);
    QFETCH(bool, append);
    if (!stored.isEmpty())
        QVERIFY(writeSettingsFile(stored));
    const CaptureSettings loaded = loadCaptureSettings();
    QCOMPARE(loaded.folder, folder);
    QCOMPARE(loaded.format, format);
    QCOMPARE(loaded.append, append);

    const QJsonObject before = settingsObject();
    QVERIFY(saveCaptureSettings({u"/home/user/captures"_s, 1, false}));
    QJsonObject expected = before;
    expected[u"CaptureFolder"_s] = u"/home/user/captures"_s;
    expected[u"CaptureFormat"_s] = 1;
    expected[u"CaptureAppend"_s] = 0;
    QCOMPARE(settingsObject(), expected);
    const CaptureSettings again = loadCaptureSettings();
    QCOMPARE(again.folder, u"/home/user/captures"_s);
    QCOMPARE(again.format, 1);
    QCOMPARE(again.append, false);
    // The link's members read as they did.
    if (before.contains(u"NetIP"_s))
        QCOMPARE(loadSettings().NetIP, u"10.0.0.7"_s);
}

void tst_Settings::unopenableFileLeftUntouched_data()
{
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("not JSON") << QByteArray("TYPE=1\n");
    QTest::newRow("truncated") << QByteArray(R"({"TYPE": 1, "NetIP": "10.0)");
    QTest::newRow("JSON array") << QByteArray(R"([{"TYPE": 1}])");
    QTest::newRow("JSON string") << QByteArray(R"("TYPE")");
    QTest::newRow("empty file") << QByteArray("");
    QByteArray junk(SettingsKey::kMaxKeyFileBytes + 1, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 131) & 0xFF);
    QTest::newRow("huge junk") << junk;
    const QByteArray hugeObject = R"({"TYPE": 1, "Pad": ")"
        + QByteArray(SettingsKey::kMaxKeyFileBytes, 'x') + R"("})";
    QTest::newRow("object past the size limit") << hugeObject;
    // Objects that could not be written back as they were written.
    QTest::newRow("two members of one name")
        << QByteArray(R"({"TYPE": 1, "NetIP": "10.0.0.7", "TYPE": 0})");
    QTest::newRow("two members of one name, nested")
        << QByteArray(R"({"NetIP": "10.0.0.7", "Window": [{"x": 1, "x": 2}]})");
    QTest::newRow("name with U+FEFF beside the same name")
        << QByteArray("{\"\xEF\xBB\xBFNetIP\": \"10.0.0.9\", \"NetIP\": \"10.0.0.7\"}");
    QTest::newRow("name with U+FEFF alone") << QByteArray("{\"\xEF\xBB\xBFNetIP\": \"10.0.0.9\"}");
}

void tst_Settings::unopenableFileLeftUntouched()
{
    QFETCH(QByteArray, stored);
    QVERIFY(writeSettingsFile(stored));

    compareSettings(loadSettings(), LoadedSettings{});
    QVERIFY(!saveLinkSettings(kSetB));
    QVERIFY(!saveLanguage(u"ChineseGB"_s));
    QVERIFY(readSettingsFile() == stored);
    QCOMPARE(settingsFolderEntries(), QStringList{u"Lintaro.json"_s});
}

void tst_Settings::unwritablePlace_data()
{
    QTest::addColumn<bool>("readOnlyFolder"); // else: the config home is a regular file

    QTest::newRow("config home is a file") << false;
    QTest::newRow("read-only folder") << true;
}

void tst_Settings::unwritablePlace()
{
    QFETCH(bool, readOnlyFolder);
    QByteArray stored;
    QString folder;
    if (readOnlyFolder) {
        stored = R"({"TYPE": 1, "NetIP": "10.9.9.9"})";
        QVERIFY(writeSettingsFile(stored));
        folder = QFileInfo(settingsFilePath()).absolutePath();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(folder + u"/probe"_s);
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("this user writes into read-only folders (root)");
        }
    } else {
        const QString blocker = m_configHome->filePath(u"not-a-folder"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const bool linkSaved = saveLinkSettings(kSetA);
    const bool languageSaved = saveLanguage(u"ChineseGB"_s);
    const qint64 savingMs = elapsed.elapsed();
    const LoadedSettings loaded = loadSettings();
    const QByteArray after = readSettingsFile();
    if (readOnlyFolder)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!linkSaved);
    QVERIFY(!languageSaved);
    // A folder that refuses the lock file fails at once; only a held lock is waited for.
    QVERIFY2(savingMs < SettingsKey::kLockWaitMs, qPrintable(QString::number(savingMs)));
    QCOMPARE(after, stored);
    // Reading needs no write access: the stored values still load.
    QCOMPARE(loaded.linkKindNumber, readOnlyFolder ? 1 : 0);
    QCOMPARE(loaded.NetIP, readOnlyFolder ? u"10.9.9.9"_s : u"192.168.1.101"_s);
}

void tst_Settings::locks()
{
    const QByteArray stored = R"({"LanguageFlag": "ChineseBIG5"})";
    QVERIFY(writeSettingsFile(stored));
    const QString lockPath = settingsFilePath() + u".lock"_s;

    // A lock left by an instance that crashed: its process no longer exists (the PID is
    // beyond any kernel's pid_max), so the save takes the lock over at once.
    {
        QFile stale(lockPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("2147483646\nlintaro\n\n");
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(saveLinkSettings(kSetA));
    QVERIFY(elapsed.elapsed() < SettingsKey::kLockWaitMs);
    QVERIFY(!QFile::exists(lockPath));
    QCOMPARE(settingsObject().value(u"LanguageFlag"_s).toString(), u"ChineseBIG5"_s);

    // A lock held by a running instance: the save waits a bounded time, then gives up
    // without touching the file.
    const QByteArray saved = readSettingsFile();
    QLockFile held(lockPath);
    QVERIFY(held.tryLock());
    elapsed.restart();
    QVERIFY(!saveLanguage(u"ChineseGB"_s));
    QVERIFY(elapsed.elapsed() >= SettingsKey::kLockWaitMs);
    QCOMPARE(readSettingsFile(), saved);
    held.unlock();
    QVERIFY(saveLanguage(u"ChineseGB"_s));
    QCOMPARE(loadSettings().LanguageIndex, 1);
}

void tst_Settings::concurrentSaves()
{
    QJsonObject initial{{u"TYPE"_s, 0}, {u"ComPortName"_s, kInitialSet.comPortName},
                        {u"ComBaudRate"_s, kInitialSet.comBaudRate}, {u"NetIP"_s, kInitialSet.netIP},
                        {u"NetPort"_s, kInitialSet.netPort}, {u"Keep"_s, u"unknown member"_s}};
    QVERIFY(writeSettingsFile(QJsonDocument(initial).toJson()));

    // The test holds the lock when the instances start, as a save of a third process
    // would on a busy machine, until each instance has had a save refused; from then on
    // the two save over each other.
    QLockFile lock(settingsFilePath() + u".lock"_s);
    QVERIFY(lock.tryLock(0));

    QProcess instances[2];
    const QByteArray roles[2] = {kLanguageAndLinkRole, kLinkRole};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kSaveLoopRoleVariable), QString::fromLatin1(roles[i]));
        instances[i].setProcessEnvironment(environment);
        instances[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        instances[i].start(QCoreApplication::applicationFilePath(), {});
    }
    for (QProcess &instance : instances)
        QVERIFY(instance.waitForStarted());
    for (QProcess &instance : instances) {
        instance.write("go\n");
        instance.closeWriteChannel();
    }

    // While both save, every read sees one complete set: the file is never seen half written.
    // The bound only ends a test that hangs; nothing waits for it to pass.
    QDeadlineTimer deadline(kInstanceTimeoutMs);
    int reads = 0;
    QByteArray printed[2];
    while (instances[0].state() != QProcess::NotRunning || instances[1].state() != QProcess::NotRunning) {
        QVERIFY2(!deadline.hasExpired(), "the saving instances did not finish");
        const LoadedSettings loaded = loadSettings();
        QVERIFY(sameLinkSet(loaded, kInitialSet) || sameLinkSet(loaded, kSetA)
                || sameLinkSet(loaded, kSetB));
        ++reads;
        for (int i = 0; i < 2; ++i) {
            if (instances[i].state() != QProcess::NotRunning)
                instances[i].waitForReadyRead(1);
            printed[i] += instances[i].readAllStandardOutput();
        }
        if (lock.isLocked() && printed[0].contains(kRefusedLine) && printed[1].contains(kRefusedLine))
            lock.unlock();
    }
    QVERIFY(!lock.isLocked());
    QVERIFY(reads > 0);
    for (QProcess &instance : instances) {
        QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance.exitCode(), EXIT_SUCCESS);
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(readSettingsFile(), &parseError);
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    const LoadedSettings loaded = loadSettings();
    QVERIFY(sameLinkSet(loaded, kSetA) || sameLinkSet(loaded, kSetB));
    // Only one instance writes the language; the other's link saves never undo its last one.
    QCOMPARE(loaded.LanguageFlag, languageFlagOfSave(kSavesPerInstance - 1));
    QCOMPARE(document.object().value(u"Keep"_s).toString(), u"unknown member"_s);
    QCOMPARE(settingsFolderEntries(), QStringList{u"Lintaro.json"_s});
}

void tst_Settings::keyApi()
{
    const QByteArray stored = R"({"n": 5, "s": "text", "b": true, "z": null})";
    QVERIFY(writeSettingsFile(stored));

    SettingsKey key;
    QVERIFY(key.OpenKeyReadOnly(kKeyPath));
    QCOMPARE(key.GetValueNames(), (QStringList{u"b"_s, u"n"_s, u"s"_s, u"z"_s}));
    QVERIFY(key.ValueExists(u"z"_s));
    QVERIFY(!key.ValueExists(u"missing"_s));
    QCOMPARE(key.ReadInteger(u"n"_s), std::optional<qint32>(5));
    QCOMPARE(key.ReadString(u"s"_s), std::optional<QString>(u"text"_s));
    QVERIFY(!key.ReadInteger(u"s"_s));
    QVERIFY(!key.ReadString(u"n"_s));
    QVERIFY(!key.ReadString(u"b"_s));
    QVERIFY(!key.WriteInteger(u"n"_s, 6));
    QVERIFY(key.CloseKey());
    QCOMPARE(readSettingsFile(), stored);

    // Opened without create, the key is read without the lock; its first write takes the
    // lock and reads again, so a value saved in between survives the commit.
    QVERIFY(key.OpenKey(kKeyPath, false));
    QVERIFY(saveLanguage(u"ChineseGB"_s));
    QVERIFY(key.WriteInteger(u"n"_s, 6));
    QVERIFY(key.CloseKey());
    QCOMPARE(settingsObject().value(u"n"_s).toInt(), 6);
    QCOMPARE(settingsObject().value(u"LanguageFlag"_s).toString(), u"ChineseGB"_s);

    QVERIFY(!key.OpenKeyReadOnly(u"HARDWARE\\DEVICEMAP\\SERIALCOMM"_s));
    QVERIFY(!key.OpenKey(u"\\Software\\..\\Lintaro"_s, true));
    QVERIFY(!key.OpenKey(u"\\Software\\Quandel\\Other"_s, false));
    QVERIFY(!QFile::exists(m_configHome->filePath(u"Quandel/Other.json"_s)));
}

void tst_Settings::filePath_data()
{
    QTest::addColumn<QByteArray>("configHome"); // null: unset
    QTest::addColumn<QString>("expected");

    const QString homeConfig = QDir::homePath() + u"/.config/Quandel/Lintaro.json"_s;
    QTest::newRow("set") << QByteArray("/srv/conf") << u"/srv/conf/Quandel/Lintaro.json"_s;
    QTest::newRow("unset") << QByteArray() << homeConfig;
    QTest::newRow("empty") << QByteArray("") << homeConfig;
    QTest::newRow("relative") << QByteArray("conf") << homeConfig;
}

void tst_Settings::filePath()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expected);
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);

    QCOMPARE(settingsFilePath(), expected);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome->path()));
}

void tst_Settings::portList_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");

    QStringList fallback;
    for (int number = 1; number <= 16; ++number)
        fallback << u"COM%1"_s.arg(number);
    QTest::newRow("none found") << QStringList() << fallback;
    QTest::newRow("padded names") << QStringList{u"\tCOM3 "_s, u" COM3\t"_s}
                                  << QStringList{u"COM3"_s, u"COM3"_s};
    QTest::newRow("control characters")
        << QStringList{u"\x01\x1f"_s + u"ttyS0\r\n"_s + QChar(u'\0')} << QStringList{u"ttyS0"_s};
    QTest::newRow("inner blank and DEL kept")
        << QStringList{u" COM 5\x7f "_s} << QStringList{u"COM 5\x7f"_s};
    QTest::newRow("empty names are entries")
        << QStringList{u""_s, u" \t "_s} << QStringList{u""_s, u""_s};
    QTest::newRow("order and duplicates kept")
        << QStringList{u"ttyUSB1"_s, u"ttyS0"_s, u"ttyUSB1"_s}
        << QStringList{u"ttyUSB1"_s, u"ttyS0"_s, u"ttyUSB1"_s};
}

void tst_Settings::portList()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QCOMPARE(::portList(names), expected);
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
