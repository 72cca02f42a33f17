#pragma once

// A serial device opened through the Win32 communications functions: exclusively, with
// the line settings of a mode string over those the device had, flow control off. Reads
// and writes are overlapped: one read is always waiting on the device, and its completion
// wakes the event loop through the read's event, so bytes are taken as soon as they
// arrive and nothing runs while none do.

#include "OpenResult.h"
#include "ParamText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <memory>

#include <windows.h>

// Sets each line setting that mode names over what dcb holds, and switches flow control
// off: a mode string has no field for it. The modem lines DTR and RTS are raised, as an
// open does when the device control block does not say otherwise.
void applyMode(DCB &dcb, const SerialMode &mode);

class CommPort : public QObject {
    Q_OBJECT

public:
    CommPort();
    ~CommPort() override;
    CommPort(const CommPort &) = delete;
    CommPort &operator=(const CommPort &) = delete;

    // Opens path (a device path such as \\.\COM3) for the port portName, closing it first
    // if it is open. What was queued for the device is dropped; what it received, in the
    // device and here, too, unless keepInput is set (a device that comes back after a
    // loss). A device that another program holds is refused by the system ("access
    // denied").
    OpenResult open(const QString &portName, const QString &path, const SerialMode &mode,
                    bool keepInput);
    bool isOpen() const;
    // Drops what is queued in either direction and gives the device back; its line
    // settings stay on it.
    void close();

    // Bytes received and not yet read, at most bufferLimit.
    qsizetype bytesAvailable() const;
    // Moves at most capacity of the received bytes into buffer; returns the count.
    qsizetype read(char *buffer, qsizetype capacity);
    // Takes what the device holds now into the received bytes, without waiting. False
    // when nothing came.
    bool pull();
    // Queues bytes for the device; they go out in order, without blocking.
    void write(QByteArrayView bytes);
    // True once the device has failed (unplugged, its driver gone): it is then closed.
    bool isLost() const;

    // The most received bytes held before the device is read again.
    static constexpr qsizetype kBufferLimit = 64 * 1024;

signals:
    void readyRead();
    void lost();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
