/*
 * Parses the text a user types for a link: a serial mode string into a SerialMode whose unnamed
 * fields stay empty, a TCP port, and a dotted IPv4 address read part by part as inet_aton does.
 * parseModeString trims each comma-separated field and hands it to its own reader in order,
 * stopping at the first that fails and recording it in a ModeFault. modeFieldText writes a field
 * back in the same letters, and settingNotHeld compares a requested mode with the one a device
 * reports. The address reader joins leading byte parts with a last part that fills the bytes left.
 */
#include "ParamText.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// The five fields are baud, parity, data bits, stop bits and flow; a sixth one is reported as
// ModeField::Extra.
constexpr int kMaxModeFields = 5;
constexpr int kMinDataBits = 5;
constexpr int kMaxDataBits = 8;
constexpr int kMinTcpPort = 1;
constexpr int kMaxTcpPort = 65535;
// Above every valid port; keeps the running value of a long digit string from overflowing.
constexpr int kPortSaturation = kMaxTcpPort + 1;
constexpr int kDecimalBase = 10;

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The blanks that strtol skips: space, \t, \n, \v, \f, \r.
bool isCBlank(QChar c)
{
    // '\t' to '\r' are the contiguous codes 9 to 13, which also covers \n, \v and \f.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Sets tooLarge when the field is all digits but above kMaxBaudRate.
std::optional<qint32> readBaudRate(QStringView field, bool &tooLarge)
{
    tooLarge = false;
    // The all-digit check refuses a sign, inner blanks and an empty field before any arithmetic is
    // done.
    if (field.isEmpty() || !std::all_of(field.begin(), field.end(), isAsciiDigit))
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : field) {
        value = value * kDecimalBase + (c.unicode() - u'0');
        // Once above the limit it stays above; stopping here keeps value from overflowing.
        if (value > kMaxBaudRate) {
            tooLarge = true;
            return std::nullopt;
        }
    }
    // "0" and "000" are all digits but give no baud; tooLarge stays false, so they are reported as
    // unreadable rather than too large.
    if (value == 0)
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<Parity> readParity(QStringView field)
{
    if (field.size() != 1)
        return std::nullopt;
    // toLower lets "E" and "e" both give Even.
    switch (field.front().toLower().unicode()) {
    case u'n': return Parity::None;
    case u'e': return Parity::Even;
    case u'o': return Parity::Odd;
    case u'm': return Parity::Mark;
    case u's': return Parity::Space;
    default: return std::nullopt;
    }
}

std::optional<int> readDataBits(QStringView field)
{
    if (field.size() != 1 || !isAsciiDigit(field.front()))
        return std::nullopt;
    // Only a single digit is taken: "7" gives 7, while "4", "9" and "08" fail.
    const int bits = field.front().unicode() - u'0';
    if (bits < kMinDataBits || bits > kMaxDataBits)
        return std::nullopt;
    return bits;
}

std::optional<StopBits> readStopBits(QStringView field)
{
    // The match is exact, so "1.50" or "2.0" fail.
    if (field == u"1")
        return StopBits::One;
    if (field == u"1.5")
        return StopBits::OneAndHalf;
    if (field == u"2")
        return StopBits::Two;
    return std::nullopt;
}

std::optional<FlowControl> readFlow(QStringView field)
{
    if (field.size() != 1)
        return std::nullopt;
    switch (field.front().toLower().unicode()) {
    case u'x': return FlowControl::XonXoff;
    case u'p': return FlowControl::RtsCts;
    default: return std::nullopt;
    }
}

constexpr int kMaxAddressParts = 4;
constexpr quint64 kMaxPartValue = 0xFFFFFFFFu;
constexpr quint32 kMaxLeadingPart = 0xFF;
// The largest last part for one, two, three and four parts: it fills the bytes left.
constexpr std::array<quint32, kMaxAddressParts> kMaxLastPart = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
constexpr int kBitsPerByte = 8;
constexpr int kOctalBase = 8;
constexpr int kHexBase = 16;

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    // Starting at kHexBase means a character that is no hex digit is never below any base, and so
    // gives -1.
    int value = kHexBase;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (u >= u'a' && u <= u'f')
        value = u - u'a' + kDecimalBase;
    else if (u >= u'A' && u <= u'F')
        value = u - u'A' + kDecimalBase;
    // '8' in octal gives 8, which is not below 8, so the part ends there.
    return value < base ? value : -1;
}

// Reads one part at text[i], which must start with a digit: "0x" and hexadecimal, "0"
// and octal, or decimal, up to the first character that is no digit of its base.
std::optional<quint64> readPart(QStringView text, qsizetype &i)
{
    if (i >= text.size() || !isAsciiDigit(text[i]))
        return std::nullopt;
    int base = kDecimalBase;
    if (text[i] == u'0') {
        base = kOctalBase;
        const bool hexPrefix = i + 1 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X');
        // "0x1F" skips the prefix and reads 31. "0x" followed by no hex digit stays octal: it
        // reads "0" and stops at 'x', which the caller then refuses.
        if (hexPrefix && i + 2 < text.size() && digitValue(text[i + 2], kHexBase) >= 0) {
            base = kHexBase;
            i += 2;
        }
    }
    quint64 value = 0;
    // "019" is read in octal as "01" and stops at '9'.
    for (int digit = 0; i < text.size() && (digit = digitValue(text[i], base)) >= 0; ++i) {
        value = value * base + digit;
        // Stopping once a part exceeds 32 bits keeps the quint64 from overflowing on a long digit
        // string.
        if (value > kMaxPartValue)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<SerialMode> parseModeString(QStringView text, ModeFault *fault)
{
    // split always yields at least one field, so fields[0] exists even for empty text; that empty
    // field then fails as the baud.
    const QList<QStringView> fields = text.split(u',');
    // The fault keeps the trimmed text of the field at index; for Extra, index 5 is the sixth
    // field.
    const auto fails = [&](ModeField field, qsizetype index, bool tooLarge = false) -> std::optional<SerialMode> {
        if (fault)
            *fault = {field, fields[index].trimmed().toString(), tooLarge};
        return std::nullopt;
    };

    SerialMode mode;
    bool baudTooLarge = false;
    mode.baudRate = readBaudRate(fields[0].trimmed(), baudTooLarge);
    if (!mode.baudRate)
        return fails(ModeField::Baud, 0, baudTooLarge);
    // The assignment stores the parsed parity and fails on an empty result, so "9600,,8" fails at
    // parity.
    if (fields.size() > 1 && !(mode.parity = readParity(fields[1].trimmed())))
        return fails(ModeField::Parity, 1);
    if (fields.size() > 2 && !(mode.dataBits = readDataBits(fields[2].trimmed())))
        return fails(ModeField::DataBits, 2);
    if (fields.size() > 3 && !(mode.stopBits = readStopBits(fields[3].trimmed())))
        return fails(ModeField::StopBits, 3);
    // flow is not optional, so it is read into a local first and assigned only when it parses.
    if (fields.size() > 4) {
        const std::optional<FlowControl> flow = readFlow(fields[4].trimmed());
        if (!flow)
            return fails(ModeField::Flow, 4);
        mode.flow = *flow;
    }
    // This is checked after the first five fields, so an earlier bad field is reported first.
    // "9600,n,8,1,x,y" fails as Extra with text "y".
    if (fields.size() > kMaxModeFields)
        return fails(ModeField::Extra, kMaxModeFields);
    return mode;
}

QString modeFieldText(const SerialMode &mode, ModeField field)
{
    // Both tables are indexed by the enum's value: Parity None 0 is 'n' through Space 4 is 's',
    // and StopBits One, OneAndHalf, Two map to "1", "1.5", "2". Reordering either enum would
    // change the text written.
    static constexpr char16_t kParityLetters[] = u"neoms";
    static constexpr const char *kStopTexts[] = {"1", "1.5", "2"};
    switch (field) {
    case ModeField::Baud:
        return mode.baudRate ? QString::number(*mode.baudRate) : QString();
    case ModeField::Parity:
        return mode.parity ? QString(QChar(kParityLetters[int(*mode.parity)])) : QString();
    case ModeField::DataBits:
        return mode.dataBits ? QString::number(*mode.dataBits) : QString();
    case ModeField::StopBits:
        return mode.stopBits ? QString::fromLatin1(kStopTexts[int(*mode.stopBits)]) : QString();
    case ModeField::Flow:
        return mode.flow == FlowControl::XonXoff ? QStringLiteral("x")
            : mode.flow == FlowControl::RtsCts   ? QStringLiteral("p")
                                                 : QString();
    // Extra has no text of its own and falls through to the empty result.
    case ModeField::Extra: break;
    }
    return {};
}

std::optional<ModeField> settingNotHeld(const SerialMode &mode, const SerialMode &held, bool lineless)
{
    // A field that mode leaves unnamed or held does not report never counts as a mismatch. The
    // order of the checks below decides which field is named when several differ.
    const auto differs = [](const auto &wanted, const auto &got) { return wanted && got && *wanted != *got; };
    if (differs(mode.baudRate, held.baudRate))
        return ModeField::Baud;
    if (!lineless && differs(mode.dataBits, held.dataBits))
        return ModeField::DataBits;
    if (!lineless && differs(mode.parity, held.parity))
        return ModeField::Parity;
    if (differs(mode.stopBits, held.stopBits))
        return ModeField::StopBits;
    // flow is always set on both sides, so it is compared directly.
    if (mode.flow != held.flow)
        return ModeField::Flow;
    return std::nullopt;
}

std::optional<quint16> parseTcpPort(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isCBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const qsizetype firstDigit = i;
    int value = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i)
        value = qMin(value * kDecimalBase + (text[i].unicode() - u'0'), kPortSaturation);
    // The sign is rejected only after the digits are read, so "-80" fails; "+" alone or "abc" fail
    // because no digit was read.
    if (i == firstDigit || negative || value < kMinTcpPort || value > kMaxTcpPort)
        return std::nullopt;
    return static_cast<quint16>(value);
}

std::optional<quint32> parseIPv4Address(QStringView text)
{
    // The address is a C string of ASCII: a NUL would end it early, and any other
    // character could only be misread.
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
    }
    // This holds up to three parts that were followed by a dot.
    std::array<quint32, kMaxAddressParts> leading{};
    int parts = 0;
    qsizetype i = 0;
    quint64 last = 0;
    for (;;) {
        const std::optional<quint64> part = readPart(text, i);
        if (!part)
            return std::nullopt;
        last = *part;
        if (i < text.size() && text[i] == u'.') {
            // A fourth dot, or a part above 255 before a dot, fails; "256.1" fails here.
            if (parts >= kMaxAddressParts - 1 || last > kMaxLeadingPart)
                return std::nullopt;
            leading[parts++] = quint32(last);
            ++i;
            continue;
        }
        break;
    }
    if (i < text.size() && !isCBlank(text[i]))
        return std::nullopt;
    if (last > kMaxLastPart[parts])
        return std::nullopt;
    quint32 address = quint32(last);
    for (int p = 0; p < parts; ++p)
        address |= leading[p] << (kBitsPerByte * (kMaxAddressParts - 1 - p));
    if (address == 0)
        return std::nullopt;
    return address;
}
