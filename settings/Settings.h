#pragma once

#include "LinkParams.h"

#include <QString>
#include <QStringList>

#include <functional>

// The settings as FormCreate loads them: defaults, replaced by what the store holds.
struct LoadedSettings {
    QString ComPortName = QStringLiteral("COM1");
    QString ComBaudRate = QStringLiteral("115200,n,8,1");
    QString NetIP = QStringLiteral("192.168.1.101");
    QString NetPort = QStringLiteral("5003");
    QString LanguageFlag = QStringLiteral("English");
    qint32 LanguageIndex = 0;
    qint32 linkKindNumber = 0; // TYPE as stored; non-zero means NET
};

// The settings file: $XDG_CONFIG_HOME/Quandel/Lintaro.json, with ~/.config in place of
// XDG_CONFIG_HOME when it is unset, empty or relative.
QString settingsFilePath();
// Reads the store. A value that is missing or of the wrong type keeps its default alone.
LoadedSettings loadSettings();
// Writes TYPE from params.kind, then NetPort, NetIP, ComBaudRate, ComPortName, keeping every
// other stored value. False when it could not be saved; the stored file is then unchanged.
bool saveLinkSettings(const LinkParams &params);
// Writes LanguageFlag, keeping every other stored value. False when it could not be saved.
bool saveLanguage(const QString &languageFlag);

// Where and how the last capture was made: the folder the file dialog opened in, the
// format (0 raw bytes, 1 timestamped log) and whether an existing file was appended to.
struct CaptureSettings {
    QString folder;  // empty: the home folder
    qint32 format = 0;
    bool append = true;
};
// Reads the capture members; a missing one, or one of the wrong type, keeps its default.
CaptureSettings loadCaptureSettings();
// Writes the capture members, keeping every other stored value. False when it could not
// be saved.
bool saveCaptureSettings(const CaptureSettings &capture);

// The folder the Send File dialog last opened a file in; empty when none is stored.
QString loadSendFileFolder();
// Writes it, keeping every other stored value. False when it could not be saved.
bool saveSendFileFolder(const QString &folder);

// The index of a stored language name: 0 English, 1 ChineseGB, 2 ChineseBIG5; 0 for any
// other text.
qint32 languageIndexFor(const QString &flag);
// The stored name of a language index.
QString languageFlagFor(qint32 index);

// One serial port as the system lists it: its name, and what it is (product or
// description, serial number, manufacturer, as far as the system says), or nothing.
struct SerialPortEntry {
    QString name;
    QString about;
};
using PortSource = std::function<QList<SerialPortEntry>()>;
// The system's serial ports now, in enumeration order, names untrimmed.
QList<SerialPortEntry> systemPorts();
// The entries of the port list: names trimmed as portList trims them; COM1 to COM16,
// with nothing said about them, when there is none.
QList<SerialPortEntry> portEntries(const QList<SerialPortEntry> &ports);

using PortNameSource = QStringList (*)();
// The items of cmbPort: each name trimmed of bytes <= 0x20, duplicates and empty names
// kept; COM1 to COM16 when there is none.
QStringList portList(const QStringList &names);
