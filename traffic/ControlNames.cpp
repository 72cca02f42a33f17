/*
 * Maps control bytes to their ASCII abbreviations, and Control Pictures symbols back to bytes;
 * both use one 32-entry run from 0x00 (and from U+2400), with DEL handled on its own.
 */
#include "ControlNames.h"

#include <array>

namespace {

constexpr quint8 kDelete = 0x7F;
constexpr int kControlCount = 0x20;
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

constexpr std::array<const char *, kControlCount> kAbbreviations = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
    "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
    "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

} // namespace

const char *controlAbbreviation(quint8 byte)
{
    if (byte < kControlCount)
        return kAbbreviations[byte];
    return byte == kDelete ? "DEL" : nullptr;
}

int controlPictureByte(char16_t c)
{
    // For example, U+240A gives 0x0A, the LF byte.
    if (c >= kControlPictures && c < kControlPictures + kControlCount)
        return c - kControlPictures;
    // DEL's picture, U+2421, lies outside the run, so it is matched alone.
    return c == kDeletePicture ? kDelete : -1;
}
