#include "DeviceLine.h"

#include <QFile>

// termios2 carries the speed as a number of bits per second, custom speeds included. Its
// header cannot share a file with <termios.h>, which is why this file stands alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <limits>

namespace {

// The bits of c_cflag that make the line settings: output and input speed codes,
// character size, parity (with mark and space), stop bits. Every other bit of the found
// termios (CLOCAL, CREAD, HUPCL, CRTSCTS) is given back as it was.
constexpr tcflag_t kLineBits = CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// The line settings and the flow control that line holds. A speed of 0 or one too large
// for a mode string is left empty; a mix of flow settings that no flow letter makes reads
// as no flow control.
SerialMode modeOf(const termios2 &line)
{
    SerialMode mode;
    if (line.c_ospeed > 0 && line.c_ospeed <= static_cast<speed_t>(std::numeric_limits<qint32>::max()))
        mode.baudRate = static_cast<qint32>(line.c_ospeed);

    switch (line.c_cflag & CSIZE) {
    case CS5: mode.dataBits = 5; break;
    case CS6: mode.dataBits = 6; break;
    case CS7: mode.dataBits = 7; break;
    default: mode.dataBits = 8; break;
    }

    if (!(line.c_cflag & PARENB))
        mode.parity = Parity::None;
    else if (line.c_cflag & CMSPAR)
        mode.parity = (line.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        mode.parity = (line.c_cflag & PARODD) ? Parity::Odd : Parity::Even;

    mode.stopBits = (line.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;

    const bool software = (line.c_iflag & IXON) && (line.c_iflag & IXOFF);
    const bool hardware = line.c_cflag & CRTSCTS;
    if (software && !hardware)
        mode.flow = FlowControl::XonXoff;
    else if (hardware && !(line.c_iflag & (IXON | IXOFF)))
        mode.flow = FlowControl::RtsCts;
    return mode;
}

} // namespace

struct DeviceLine::Termios {
    termios2 line{};
};

DeviceLine::DeviceLine(const QString &path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    auto found = std::make_unique<Termios>();
    if (m_fd >= 0 && ::ioctl(m_fd, TCGETS2, &found->line) == 0)
        m_found = std::move(found);
}

DeviceLine::~DeviceLine()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SerialMode DeviceLine::currentMode() const
{
    return m_found ? modeOf(m_found->line) : SerialMode();
}

SerialMode DeviceLine::lineNow() const
{
    termios2 line{};
    if (m_fd < 0 || ::ioctl(m_fd, TCGETS2, &line) != 0)
        return {};
    return modeOf(line);
}

void DeviceLine::saveLine(int portFd)
{
    auto saved = std::make_unique<Termios>();
    if (::ioctl(portFd, TCGETS2, &saved->line) == 0)
        m_saved = std::move(saved);
}

void DeviceLine::restoreLine() const
{
    if (m_fd < 0 || !m_found || !m_saved)
        return;
    // The input, output and local flags, the control characters and the other control
    // bits as found: a getty or terminal program that opens the device next finds it as
    // it left it, not raw with reads that never wait.
    termios2 line = m_found->line;
    line.c_cflag = (line.c_cflag & ~kLineBits) | (m_saved->line.c_cflag & kLineBits);
    line.c_ispeed = m_saved->line.c_ispeed;
    line.c_ospeed = m_saved->line.c_ospeed;
    ::ioctl(m_fd, TCSETS2, &line);
}
