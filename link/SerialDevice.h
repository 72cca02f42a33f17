#pragma once

// The serial device under a link: what differs between the systems, and nothing more.
// On Linux a QSerialPort with the holder check and the terminal state kept and given back;
// on Windows the Win32 communications functions. The link above it (PortLink.cpp) knows
// nothing else of either.

#include "OpenResult.h"
#include "ParamText.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>

class SerialDevice : public QObject {
    Q_OBJECT

public:
    SerialDevice();
    ~SerialDevice() override;
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Opens the port portName, which is not open here, exclusively with the line settings
    // of mode over those the device had. What was queued for the device is
    // dropped; what it received, too, unless keepInput is set (a device that comes back
    // after a loss). A setting the device refuses fails the open (RefusedSetting, naming
    // it), and the device is left as it was found.
    OpenResult open(const QString &portName, const SerialMode &mode, bool keepInput);
    bool isOpen() const;
    // Gives the device back as it was found, except the line settings the link set, which
    // stay on it. What the driver holds to send goes first, within a bound of about a
    // second; what it still holds then is dropped, and its count returned: it was counted
    // as taken. What the device had not taken, and what was received and not read, is
    // dropped.
    qint64 close();

    // Received bytes not yet read, as far as known without asking the device.
    qsizetype bytesAvailable() const;
    // Moves at most capacity of the received bytes into buffer; returns the count. What
    // came before a loss is still there to read.
    qsizetype read(char *buffer, qsizetype capacity);
    // Takes what the device holds now into the received bytes, without waiting. False
    // when nothing came, or the device is closed or lost.
    bool pull();
    // Hands bytes to the device at once, as far as it takes them now; the rest follows
    // in order as it takes them, without blocking. Returns the count handed now; later
    // hand-overs are announced by written().
    qsizetype write(QByteArrayView bytes);
    // Bytes of writes the device has not taken yet.
    qsizetype bytesToWrite() const;

    // Whether the device of portName is there and no other program holds it, as far as
    // the system tells without an open: a device that came back may be opened again.
    // Looks without disturbing it: nothing opens the device.
    static bool isThereAndFree(const QString &portName);

signals:
    void readyRead();
    // Bytes of earlier writes that the device has taken since.
    void written(qint64 count);
    // The device has failed (unplugged, its driver gone) and is closed; what it had
    // received stays readable.
    void lost();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
