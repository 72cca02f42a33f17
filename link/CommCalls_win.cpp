/*
 * Converts between the program's serial settings and the Win32 device control block, and holds the
 * one table of Win32 communications calls in use. applyMode writes a SerialMode into a DCB; modeOf
 * reads a DCB back into a SerialMode. The code converters map each enum value to its Win32 code
 * and back. commCalls returns a table filled from systemCommCalls on first use, which callers may
 * replace entry by entry.
 */
#include "CommCalls_win.h"

namespace {

BYTE parityCode(Parity parity)
{
    switch (parity) {
    case Parity::Even: return EVENPARITY;
    case Parity::Odd: return ODDPARITY;
    case Parity::Mark: return MARKPARITY;
    case Parity::Space: return SPACEPARITY;
    case Parity::None: break;
    }
    // A value outside the listed cases also gives NOPARITY.
    return NOPARITY;
}

BYTE stopBitsCode(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::OneAndHalf: return ONE5STOPBITS;
    case StopBits::Two: return TWOSTOPBITS;
    case StopBits::One: break;
    }
    return ONESTOPBIT;
}

// A code outside the five known ones gives no value, so modeOf leaves the parity unset.
std::optional<Parity> parityOf(BYTE code)
{
    switch (code) {
    case NOPARITY: return Parity::None;
    case EVENPARITY: return Parity::Even;
    case ODDPARITY: return Parity::Odd;
    case MARKPARITY: return Parity::Mark;
    case SPACEPARITY: return Parity::Space;
    default: return std::nullopt;
    }
}

std::optional<StopBits> stopBitsOf(BYTE code)
{
    switch (code) {
    case ONESTOPBIT: return StopBits::One;
    case ONE5STOPBITS: return StopBits::OneAndHalf;
    case TWOSTOPBITS: return StopBits::Two;
    default: return std::nullopt;
    }
}

// The ASCII DC1 and DC3 control characters, the usual XON and XOFF.
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

} // namespace

CommCalls systemCommCalls()
{
    return {::CreateFileW, ::CloseHandle, ::GetCommState, ::SetCommState, ::GetCommTimeouts,
            ::SetCommTimeouts, ::SetupComm, ::PurgeComm, ::ClearCommError, ::ReadFile,
            ::WriteFile, ::GetOverlappedResult, ::CancelIoEx, ::QueryDosDeviceW};
}

CommCalls &commCalls()
{
    // Initialised once, on the first call; an assignment through the returned reference stays in
    // effect for every later caller.
    static CommCalls calls = systemCommCalls();
    return calls;
}

void applyMode(DCB &dcb, const SerialMode &mode)
{
    // Each setting that mode leaves unset keeps the value the DCB already held.
    if (mode.baudRate)
        dcb.BaudRate = DWORD(*mode.baudRate);
    if (mode.dataBits)
        dcb.ByteSize = BYTE(*mode.dataBits);
    if (mode.parity) {
        dcb.Parity = parityCode(*mode.parity);
        // Parity checking is switched on for any parity but None.
        dcb.fParity = *mode.parity != Parity::None;
    }
    if (mode.stopBits)
        dcb.StopBits = stopBitsCode(*mode.stopBits);
    const bool software = mode.flow == FlowControl::XonXoff;
    const bool hardware = mode.flow == FlowControl::RtsCts;
    // Windows supports only binary transfers, so fBinary must be TRUE.
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = software;
    dcb.fInX = software;
    // Without software flow control the XON and XOFF characters are left as the DCB held them.
    if (software) {
        dcb.XonChar = kXon;
        dcb.XoffChar = kXoff;
    }
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

SerialMode modeOf(const DCB &dcb)
{
    SerialMode mode;
    // Baud rate and data bits are always filled in; parity and stop bits stay unset when their
    // codes are unknown.
    mode.baudRate = qint32(dcb.BaudRate);
    mode.dataBits = int(dcb.ByteSize);
    mode.parity = parityOf(dcb.Parity);
    mode.stopBits = stopBitsOf(dcb.StopBits);
    // For example, fOutX set without fInX and without CTS flow matches neither branch, so no flow
    // is set.
    const bool software = dcb.fOutX && dcb.fInX;
    const bool hardware = dcb.fOutxCtsFlow;
    if (software && !hardware)
        mode.flow = FlowControl::XonXoff;
    else if (hardware && !dcb.fOutX && !dcb.fInX)
        mode.flow = FlowControl::RtsCts;
    return mode;
}
