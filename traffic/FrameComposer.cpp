#include "FrameComposer.h"

namespace {

constexpr quint8 kDefaultSohByte = 0x01;    // SOH when edSOH does not read
constexpr quint8 kUnreadablePairByte = 0x20; // a pair that does not read
constexpr char kCarriageReturn = 0x0D;       // EOF
// One byte is two hexadecimal digits: the longest SOH text or pair, and the BCC field.
constexpr qsizetype kHexCharsPerByte = 2;
// A pair starts every three characters: two digits and one separator.
constexpr qsizetype kPairStride = 3;
constexpr int kNibbleBits = 4;
constexpr quint8 kLowNibbleMask = 0x0F;
constexpr quint8 kLastDecimalDigit = 9;
constexpr quint8 kDecimalDigitBase = 0x30; // '0' - 0
constexpr quint8 kLetterDigitBase = 0x37;  // 'A' - 10
constexpr quint8 kFirstLetterDigit = 10;   // the value of A
constexpr qsizetype kEchoCharsPerByte = 3; // "%02X "

char hexDigitChar(quint8 nibble)
{
    return static_cast<char>(nibble <= kLastDecimalDigit ? kDecimalDigitBase + nibble
                                                         : kLetterDigitBase + nibble);
}

// ASCII digits only: QChar::isDigit would also take other scripts' digits.
std::optional<quint8> hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return static_cast<quint8>(u - u'0');
    if (u >= u'A' && u <= u'F')
        return static_cast<quint8>(u - u'A' + kFirstLetterDigit);
    if (u >= u'a' && u <= u'f')
        return static_cast<quint8>(u - u'a' + kFirstLetterDigit);
    return std::nullopt;
}

} // namespace

quint8 CalcBCC(QByteArrayView bytes)
{
    quint8 bcc = 0;
    for (const char byte : bytes)
        bcc ^= static_cast<quint8>(byte);
    return bcc;
}

void ByteToHexChars(quint8 value, char *out)
{
    out[0] = hexDigitChar(static_cast<quint8>(value >> kNibbleBits));
    out[1] = hexDigitChar(static_cast<quint8>(value & kLowNibbleMask));
}

std::optional<quint8> readHexByte(QStringView digits)
{
    if (digits.isEmpty() || digits.size() > kHexCharsPerByte)
        return std::nullopt;
    quint8 value = 0;
    for (const QChar c : digits) {
        const std::optional<quint8> digit = hexDigitValue(c);
        if (!digit)
            return std::nullopt;
        value = static_cast<quint8>((value << kNibbleBits) | *digit);
    }
    return value;
}

QByteArray textToBytes(const QString &text)
{
    return text.toLocal8Bit();
}

qsizetype textFrameLength(QByteArrayView text, const TextFrameOptions &options)
{
    return (options.soh ? 1 : 0) + text.size() + (options.bcc ? kHexCharsPerByte : 0) + (options.eof ? 1 : 0);
}

std::optional<QByteArray> buildTextFrame(QByteArrayView text, const TextFrameOptions &options)
{
    const qsizetype length = textFrameLength(text, options);
    if (length > kFrameLimit)
        return std::nullopt;

    QByteArray frame;
    frame.reserve(length);
    if (options.soh) {
        const quint8 soh = readHexByte(options.sohText).value_or(kDefaultSohByte);
        frame.append(static_cast<char>(soh));
    }
    frame.append(text);
    if (options.bcc) {
        // Covers the SOH byte as well as the text.
        char hex[kHexCharsPerByte];
        ByteToHexChars(CalcBCC(frame), hex);
        frame.append(hex, kHexCharsPerByte);
    }
    if (options.eof)
        frame.append(kCarriageReturn);
    return frame;
}

qsizetype hexPairCount(QStringView text)
{
    // Positions count from 1; a pair at position p is the characters p and p + 1, so
    // a pair starts at every p < length.
    const qsizetype length = text.size();
    return length > 1 ? (length - 1 + kPairStride - 1) / kPairStride : 0;
}

std::optional<QByteArray> readHexPairs(QStringView text)
{
    // Separators are skipped unread, whatever they are.
    const qsizetype length = text.size();
    const qsizetype pairs = hexPairCount(text);
    if (pairs > kFrameLimit)
        return std::nullopt;

    QByteArray bytes;
    bytes.reserve(pairs);
    for (qsizetype position = 1; position < length; position += kPairStride) {
        const quint8 value = readHexByte(text.sliced(position - 1, kHexCharsPerByte))
                                 .value_or(kUnreadablePairByte);
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QString hexEcho(QByteArrayView frame)
{
    QString echo;
    echo.reserve(frame.size() * kEchoCharsPerByte);
    for (const char byte : frame) {
        char hex[kHexCharsPerByte];
        ByteToHexChars(static_cast<quint8>(byte), hex);
        echo.append(QLatin1Char(hex[0]));
        echo.append(QLatin1Char(hex[1]));
        echo.append(QLatin1Char(' '));
    }
    return echo;
}
