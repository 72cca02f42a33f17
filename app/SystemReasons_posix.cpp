/*
 * Labels a device by its name and path, and uses each reason text unchanged.
 */
#include "SystemReasons.h"

QString deviceLabel(const OpenResult &result)
{
    if (result.portName == result.path)
        return result.path;
    return QStringLiteral("\"%1\" (%2)").arg(result.portName, result.path);
}

UiTextId systemReason(UiTextId reason)
{
    return reason;
}
