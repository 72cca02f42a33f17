#pragma once

#include "LanguageFont.h"
#include "OpenResult.h"

#include <QString>

// The second line of the open-error box: why the open failed and, where there is one,
// what the user can do about it, in language. Empty for a successful open.
QString openFailureText(const OpenResult &result, Language language);
