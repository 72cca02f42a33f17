#pragma once

#include "files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Whether what the program reads and writes as its settings is a scratch copy here: on
// Linux the folder IsolatedSettings makes; on Windows, where the settings are the user's
// registry key, only in a registry made for the tests (scripts/test-windows.sh runs the
// suites in a fresh Wine prefix and says so).
inline bool settingsIsolated()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("LINTARO_TEST_SCRATCH_REGISTRY") == u"1";
#else
    return true;
#endif
}

// Points the settings at a fresh temporary folder for as long as it lives, so that no
// test, benchmark or fuzz target reads or writes the user's, and gives XDG_CONFIG_HOME
// back as it found it. Make it before the window. On Windows, in a registry made for the
// tests, the settings key is removed as it comes and goes, so each starts from none.
class IsolatedSettings {
public:
    IsolatedSettings()
        : m_hadConfigHome(qEnvironmentVariableIsSet(kConfigHome)), m_configHome(qgetenv(kConfigHome))
    {
        qputenv(kConfigHome, QFile::encodeName(m_dir.path()));
        clearScratchRegistry();
    }
    ~IsolatedSettings()
    {
        clearScratchRegistry();
        if (m_hadConfigHome)
            qputenv(kConfigHome, m_configHome);
        else
            qunsetenv(kConfigHome);
    }
    IsolatedSettings(const IsolatedSettings &) = delete;
    IsolatedSettings &operator=(const IsolatedSettings &) = delete;

    QString path() const { return m_dir.path(); }
    // Where the program keeps its settings under this folder.
    QString filePath() const { return m_dir.filePath(QStringLiteral("Quandel/Lintaro.json")); }
    // The settings file as a JSON object; empty when it is missing or holds no object.
    QJsonObject stored() const { return QJsonDocument::fromJson(fileBytes(filePath())).object(); }
    // Puts bytes in place of the settings file. False when they could not be written.
    bool store(QByteArrayView bytes) const { return writeFileBytes(filePath(), bytes); }

private:
    static constexpr const char *kConfigHome = "XDG_CONFIG_HOME";
    static void clearScratchRegistry()
    {
#ifdef Q_OS_WIN
        if (settingsIsolated())
            ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quandel\\Lintaro");
#endif
    }
    QTemporaryDir m_dir;
    bool m_hadConfigHome;
    QByteArray m_configHome;
};

