/*
 * Turns an OpenResult into the reason line of the open-error box, in the chosen language.
 * openFailureText picks a reason text by the kind of failure and fills it from the result's
 * fields. Reason and setting texts pass through systemReason first, so a Windows build can use its
 * own wording; only the mode-fault texts are looked up directly. A successful or cancelled open
 * gives an empty string.
 */
#include "OpenFailureText.h"

#include "SystemReasons.h"
#include "UiText.h"

namespace {

// Picks the text that explains a field that does not read; Baud breaks out of the switch, so it
// shares the baud text with any value outside the enum.
UiTextId modeFieldText(ModeField field)
{
    switch (field) {
    case ModeField::Parity: return STR_MODE_PARITY;
    case ModeField::DataBits: return STR_MODE_DATA_BITS;
    case ModeField::StopBits: return STR_MODE_STOP_BITS;
    case ModeField::Flow: return STR_MODE_FLOW;
    case ModeField::Extra: return STR_MODE_EXTRA;
    case ModeField::Baud: break;
    }
    return STR_MODE_BAUD;
}

// The reason a field of a mode string does not read, filled in.
QString modeFaultText(const ModeFault &fault, Language language)
{
    // A baud rate that is too large gets its own text, with the typed value as %1 and kMaxBaudRate
    // as %2; any other fault names only the typed value.
    if (fault.tooLarge)
        return UiText(STR_MODE_BAUD_TOO_LARGE, language).arg(fault.text, QString::number(kMaxBaudRate));
    return UiText(modeFieldText(fault.field), language).arg(fault.text);
}

// The setting a device refused, named with its value.
UiTextId settingText(ModeField field)
{
    switch (field) {
    case ModeField::Parity: return STR_SETTING_PARITY;
    case ModeField::DataBits: return STR_SETTING_DATA_BITS;
    case ModeField::StopBits: return STR_SETTING_STOP_BITS;
    case ModeField::Flow: return STR_SETTING_FLOW;
    // Baud and Extra both fall out of the switch to the baud text.
    case ModeField::Baud:
    case ModeField::Extra: break;
    }
    return STR_SETTING_BAUD;
}

} // namespace

QString openFailureText(const OpenResult &result, Language language)
{
    // Every filling goes in one pass, so a "%1" typed by the user stays as typed.
    const auto text = [language](UiTextId id) { return UiText(systemReason(id), language); };
    switch (result.failure) {
    case OpenFailure::None:
    case OpenFailure::Cancelled:
        // Nothing went wrong that needs explaining, so the text is empty.
        return {};
    case OpenFailure::NoPortName:
        return text(STR_REASON_NO_PORT_NAME);
    case OpenFailure::NoSuchDevice:
        return text(STR_REASON_NO_DEVICE).arg(deviceLabel(result));
    case OpenFailure::PermissionDenied:
        // A known group gives the usermod remedy. Failing that, a known owner gives the udev-rule
        // remedy. With neither, the only advice left is to ask the administrator.
        if (!result.group.isEmpty())
            return text(STR_REASON_PERMISSION).arg(deviceLabel(result), result.group);
        if (!result.owner.isEmpty())
            return text(STR_REASON_PERMISSION_OWNER_ONLY).arg(deviceLabel(result), result.owner);
        return text(STR_REASON_PERMISSION_NO_GROUP).arg(deviceLabel(result));
    case OpenFailure::Busy:
        if (result.holder.isEmpty())
            return text(STR_REASON_BUSY_UNKNOWN).arg(deviceLabel(result));
        return text(STR_REASON_BUSY).arg(deviceLabel(result), result.holder, QString::number(result.holderPid));
    case OpenFailure::NotSerialDevice:
        return text(STR_REASON_NOT_SERIAL).arg(deviceLabel(result));
    case OpenFailure::BadModeString:
        // For example, modeText "9600,q,8,1" with a Parity fault on "q" gives: The speed
        // "9600,q,8,1" does not read: the parity "q" is none of n, e, o, m, s. Write it as …
        return text(STR_REASON_MODE).arg(result.modeText, modeFaultText(result.modeFault, language));
    case OpenFailure::RefusedSetting:
        // The setting text is filled by its own arg and then passed whole as %2, so the value it
        // holds is never read as a placeholder of the outer text.
        return text(STR_REASON_REFUSED_SETTING)
            .arg(deviceLabel(result), text(settingText(result.modeFault.field)).arg(result.modeFault.text),
                 result.modeText);
    case OpenFailure::BadAddress:
        return text(STR_REASON_BAD_ADDRESS).arg(result.address);
    case OpenFailure::BadPort:
        return text(STR_REASON_BAD_PORT).arg(result.port);
    case OpenFailure::Refused:
        return text(STR_REASON_REFUSED).arg(result.address, result.port);
    case OpenFailure::NoAnswer:
        return text(STR_REASON_NO_ANSWER).arg(result.address, result.port);
    case OpenFailure::Unreachable:
        return text(STR_REASON_UNREACHABLE).arg(result.address);
    case OpenFailure::System:
        return text(STR_REASON_SYSTEM).arg(result.systemError);
    }
    // Reached only for a failure value outside the enum.
    return {};
}
