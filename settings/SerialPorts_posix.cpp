/*
 * Lists the serial ports Qt finds on this system and describes each by its description, serial
 * number and manufacturer, each trimmed, with empty and repeated parts left out and the rest
 * joined with commas.
 */
#include "Settings.h"

#include <QSerialPortInfo>

QList<SerialPortEntry> systemPorts()
{
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        QStringList about;
        for (const QString &part : {info.description(), info.serialNumber(), info.manufacturer()}) {
            if (!part.trimmed().isEmpty() && !about.contains(part.trimmed()))
                about << part.trimmed();
        }
        ports.append({info.portName(), about.join(QStringLiteral(", "))});
    }
    return ports;
}
