#pragma once

#include <QtGlobal>

// The name of a control byte, 0x00 to 0x1F and 0x7F, as ASCII abbreviates it ("LF");
// nullptr for any other byte.
const char *controlAbbreviation(quint8 byte);

// The byte whose Control Pictures symbol (U+2400 + byte, U+2421 for DEL) c is; -1 when
// c is no such symbol.
int controlPictureByte(char16_t c);
