#pragma once

#include "OpenResult.h"
#include "UiText.h"

#include <QString>

// What the reasons for a failed serial open say differently on each system.

// The device as the user knows it: on Linux the name and the path tried ("COM3"
// (/dev/ttyS2)), or the path alone when the name was the path; on Windows the COM port.
QString deviceLabel(const OpenResult &result);
// The text to show in place of a reason text that names remedies of one system (device
// paths, groups, Device Manager): the same text where it serves both.
UiTextId systemReason(UiTextId reason);
