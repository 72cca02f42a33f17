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

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

} // namespace

CommCalls systemCommCalls()
{
    return {::CreateFileW, ::CloseHandle, ::GetCommState, ::SetCommState, ::GetCommTimeouts,
            ::SetCommTimeouts, ::SetupComm, ::PurgeComm, ::ClearCommError, ::ReadFile,
            ::WriteFile, ::GetOverlappedResult, ::CancelIoEx};
}

CommCalls &commCalls()
{
    static CommCalls calls = systemCommCalls();
    return calls;
}

void applyMode(DCB &dcb, const SerialMode &mode)
{
    if (mode.baudRate)
        dcb.BaudRate = DWORD(*mode.baudRate);
    if (mode.dataBits)
        dcb.ByteSize = BYTE(*mode.dataBits);
    if (mode.parity) {
        dcb.Parity = parityCode(*mode.parity);
        dcb.fParity = *mode.parity != Parity::None;
    }
    if (mode.stopBits)
        dcb.StopBits = stopBitsCode(*mode.stopBits);
    const bool software = mode.flow == FlowControl::XonXoff;
    const bool hardware = mode.flow == FlowControl::RtsCts;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = software;
    dcb.fInX = software;
    if (software) {
        dcb.XonChar = kXon;
        dcb.XoffChar = kXoff;
    }
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}
