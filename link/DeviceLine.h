#pragma once

// A descriptor of our own on a serial device, held beside QSerialPort's for the life of a
// serial link. QSerialPort imposes its own line settings when it opens a device and puts
// back the termios it found there when it closes it; this descriptor lets the link read
// the settings the device has before the open, so that what a mode string does not name
// keeps them, and set the link's settings again after the close, so that they outlast it.

#include "ParamText.h"

#include <QString>

#include <memory>

class HeldDevice {
public:
    // Opens path without becoming its controlling terminal and without waiting for a
    // carrier. Opened before the port, it never meets the port's exclusive lock.
    explicit HeldDevice(const QString &path);
    ~HeldDevice();
    HeldDevice(const HeldDevice &) = delete;
    HeldDevice &operator=(const HeldDevice &) = delete;

    // The line settings the device has now. A field that cannot be read (the path is no
    // terminal, a speed of 0) is left empty.
    SerialMode currentMode() const;
    // Takes the whole line setting, custom speeds included, from the port's own
    // descriptor of the same device...
    void saveLine(int portFd);
    // ...and sets it on the device again.
    void restoreLine() const;

private:
    struct SavedLine;
    int m_fd;
    std::unique_ptr<SavedLine> m_saved;
};
