#include "ParamText.h"

#include <QByteArray>

#include <arpa/inet.h>

#include <algorithm>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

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
