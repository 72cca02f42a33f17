/*
 * Labels a device by its port name alone and swaps reason texts for Windows wording.
 */
#include "SystemReasons.h"

QString deviceLabel(const OpenResult &result)
{
    return result.portName;
}

UiTextId systemReason(UiTextId reason)
{
    switch (reason) {
    case STR_REASON_NO_PORT_NAME: return STR_WIN_REASON_NO_PORT_NAME;
    case STR_REASON_NO_DEVICE: return STR_WIN_REASON_NO_DEVICE;
    case STR_REASON_PERMISSION:
    case STR_REASON_PERMISSION_NO_GROUP:
    case STR_REASON_PERMISSION_OWNER_ONLY: return STR_WIN_REASON_ACCESS_DENIED;
    case STR_REASON_BUSY_UNKNOWN: return STR_WIN_REASON_BUSY;
    case STR_REASON_NOT_SERIAL: return STR_WIN_REASON_NOT_SERIAL;
    // Any other reason, including every network reason, is used as it is.
    default: return reason;
    }
}
