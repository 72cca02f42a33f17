#pragma once

// A descriptor of our own on a serial device, kept open beside QSerialPort's for the life
// of a serial link. QSerialPort imposes its own settings when it opens a device (raw mode,
// CLOCAL, reads that never wait, no flow control) and puts back the termios it found
// there when it closes it. This descriptor reads the device's settings before the open,
// so that the line settings a mode string does not name keep them, and after the close
// gives the device back as it was found except for the line settings the link set
// (speed, character size, parity, stop bits), which outlast it.

#include "ParamText.h"

#include <QString>

#include <memory>

class DeviceLine {
public:
    // Opens path without becoming its controlling terminal and without waiting for a
    // carrier, and takes the device's settings as found. Opened before the port, it never
    // meets the port's exclusive lock.
    explicit DeviceLine(const QString &path);
    ~DeviceLine();
    DeviceLine(const DeviceLine &) = delete;
    DeviceLine &operator=(const DeviceLine &) = delete;

    // The line settings the device had when it was found. A field that cannot be read
    // (the path is no terminal, a speed of 0) is left empty.
    SerialMode currentMode() const;
    // The line settings and the flow control the device has now, read back after the
    // port set them. Nothing when they cannot be read.
    SerialMode lineNow() const;
    // Takes the line settings of the link, custom speeds included, from the port's own
    // descriptor of the same device, before the port closes...
    void saveLine(int portFd);
    // ...and after the close sets the device's settings as found, with those line
    // settings in place of the ones found.
    void restoreLine() const;

private:
    struct Termios;
    int m_fd;
    std::unique_ptr<Termios> m_found;
    std::unique_ptr<Termios> m_saved;
};
