#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// Points the settings at a fresh temporary folder for as long as it lives, so that no
// test, benchmark or fuzz target reads or writes the user's. Make it before the window.
class IsolatedSettings {
public:
    IsolatedSettings() { qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit()); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
