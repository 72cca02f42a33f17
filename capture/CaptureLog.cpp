/*
 * Builds one capture-log line: a millisecond local timestamp, the bytes as upper-case hex pairs,
 * then each byte as its display character in UTF-8, with two blanks between columns.
 */
#include "CaptureLog.h"

#include "ReceiveModel.h"

#include <QString>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
constexpr char kColumnGap[] = "  ";

} // namespace

QByteArray captureLogLine(const QDateTime &time, QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text.append(byteToDisplayChar(static_cast<quint8>(byte)));

    // The format yields only digits and separators, so Latin-1 loses nothing.
    QByteArray line = time.toString(kTimeFormat).toLatin1();
    line += kColumnGap;
    line += bytes.toByteArray().toHex(' ').toUpper();
    line += kColumnGap;
    line += text.toUtf8();
    line += '\n';
    return line;
}
