/*
 * Maps a port name to a Linux device path: absolute paths stay as they are, "COMn" names become
 * ttyS devices numbered from zero, and any other name is put under /dev/.
 */
#include "ParamText.h"

#include <algorithm>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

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
        // "com3" gives /dev/ttyS2. "COM0", or a number toUInt cannot hold, falls through to /dev/
        // plus the name.
        if (ok && index >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(index - 1);
    }
    return QStringLiteral("/dev/") + name;
}
