/*
 * Keeps a descriptor of its own on a serial device, opened read-only without becoming its
 * controlling terminal and without waiting, and uses termios2 to read and set the device's line
 * settings. currentMode turns the settings the device has now into a mode; a device that did not
 * open or gives no settings yields an empty mode. saveLine takes the settings from another
 * descriptor of the device, and a later restoreLine sets them again through this one; without a
 * save, restoreLine does nothing.
 */
#include "DeviceLine.h"

#include <QFile>

// termios2 carries the speed as a number of bits per second, custom speeds included. Its
// header cannot share a file with <termios.h>, which is why this file stands alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <limits>

struct HeldDevice::SavedLine {
    termios2 line{};
};

HeldDevice::HeldDevice(const QString &path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
}

HeldDevice::~HeldDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SerialMode HeldDevice::currentMode() const
{
    SerialMode mode;
    termios2 line{};
    if (m_fd < 0 || ::ioctl(m_fd, TCGETS2, &line) != 0)
        return mode;

    // A speed of 0, or one above what a qint32 holds, leaves baudRate empty.
    if (line.c_ospeed > 0 && line.c_ospeed <= static_cast<speed_t>(std::numeric_limits<qint32>::max()))
        mode.baudRate = static_cast<qint32>(line.c_ospeed);

    switch (line.c_cflag & CSIZE) {
    case CS5: mode.dataBits = 5; break;
    case CS6: mode.dataBits = 6; break;
    case CS7: mode.dataBits = 7; break;
    // CS8 and any other size both read as 8 data bits.
    default: mode.dataBits = 8; break;
    }

    if (!(line.c_cflag & PARENB))
        mode.parity = Parity::None;
    else if (line.c_cflag & CMSPAR)
        mode.parity = (line.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        mode.parity = (line.c_cflag & PARODD) ? Parity::Odd : Parity::Even;

    mode.stopBits = (line.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    return mode;
}

void HeldDevice::saveLine(int portFd)
{
    auto saved = std::make_unique<SavedLine>();
    // A failed read leaves m_saved as it was, so an earlier save still holds.
    if (::ioctl(portFd, TCGETS2, &saved->line) == 0)
        m_saved = std::move(saved);
}

void HeldDevice::restoreLine() const
{
    if (m_fd >= 0 && m_saved)
        ::ioctl(m_fd, TCSETS2, &m_saved->line);
}
