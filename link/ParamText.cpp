#include "ParamText.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>

#include <algorithm>

namespace {

constexpr int kMaxModeFields = 4;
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
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Sets tooLarge when the field is all digits but above kMaxBaudRate.
std::optional<qint32> readBaudRate(QStringView field, bool &tooLarge)
{
    tooLarge = false;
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
    if (value == 0)
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<Parity> readParity(QStringView field)
{
    if (field.size() != 1)
        return std::nullopt;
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
    const int bits = field.front().unicode() - u'0';
    if (bits < kMinDataBits || bits > kMaxDataBits)
        return std::nullopt;
    return bits;
}

std::optional<StopBits> readStopBits(QStringView field)
{
    if (field == u"1")
        return StopBits::One;
    if (field == u"1.5")
        return StopBits::OneAndHalf;
    if (field == u"2")
        return StopBits::Two;
    return std::nullopt;
}

} // namespace

std::optional<SerialMode> parseModeString(QStringView text, ModeFault *fault)
{
    const QList<QStringView> fields = text.split(u',');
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
    if (fields.size() > 1 && !(mode.parity = readParity(fields[1].trimmed())))
        return fails(ModeField::Parity, 1);
    if (fields.size() > 2 && !(mode.dataBits = readDataBits(fields[2].trimmed())))
        return fails(ModeField::DataBits, 2);
    if (fields.size() > 3 && !(mode.stopBits = readStopBits(fields[3].trimmed())))
        return fails(ModeField::StopBits, 3);
    if (fields.size() > kMaxModeFields)
        return fails(ModeField::Extra, kMaxModeFields);
    return mode;
}

std::optional<quint32> parseIPv4Address(QStringView text)
{
    // inet_aton reads a C string of ASCII: a NUL would end the text early, and any other
    // character could only be misread.
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
    }
    const QByteArray ascii = text.toLatin1();
    in_addr address{};
    if (::inet_aton(ascii.constData(), &address) == 0 || address.s_addr == INADDR_ANY)
        return std::nullopt;
    return ntohl(address.s_addr);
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
    if (i == firstDigit || negative || value < kMinTcpPort || value > kMaxTcpPort)
        return std::nullopt;
    return static_cast<quint16>(value);
}

QString resolvePortName(const QString &name)
{
    if (name.isEmpty())
        return QString();
    if (name.startsWith(u'/'))
        return name;

    static constexpr QStringView kComPrefix = u"COM";
    const QStringView number = QStringView(name).mid(kComPrefix.size());
    if (name.startsWith(kComPrefix, Qt::CaseInsensitive) && !number.isEmpty()
        && std::all_of(number.begin(), number.end(), isAsciiDigit)) {
        bool ok = false;
        const uint index = number.toUInt(&ok);
        if (ok && index >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(index - 1);
    }
    return QStringLiteral("/dev/") + name;
}
