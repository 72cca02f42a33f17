#pragma once

#include "LanguageFont.h"
#include "ReceiveViews.h"

#include <QString>

// The tooltip of a received byte under the pointer in either receive view, in language:
// the byte in hex with its name or character ("0A LF, line feed"), in decimal, and its
// place in what the link received since it opened ("byte 1,234,567").
QString byteTipText(const ReceiveViews::HoveredByte &byte, Language language);
