#pragma once

#include "files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtGlobal>

// Points the settings at a fresh temporary folder for as long as it lives, so that no
// test, benchmark or fuzz target reads or writes the user's, and gives XDG_CONFIG_HOME
// back as it found it. Make it before the window.
class IsolatedSettings {
public:
    IsolatedSettings()
        : m_hadConfigHome(qEnvironmentVariableIsSet(kConfigHome)), m_configHome(qgetenv(kConfigHome))
    {
        qputenv(kConfigHome, QFile::encodeName(m_dir.path()));
    }
    ~IsolatedSettings()
    {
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
    QTemporaryDir m_dir;
    bool m_hadConfigHome;
    QByteArray m_configHome;
};
