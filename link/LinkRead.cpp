/*
 * Reads no more than the device reports available and capacity allows; a failed read counts as 0.
 */
#include "LinkRead.h"

#include <QIODevice>

qsizetype readUpTo(QIODevice &device, char *buffer, qsizetype capacity)
{
    const qint64 count = qMin(device.bytesAvailable(), qint64(capacity));
    if (count <= 0)
        return 0;
    return qsizetype(qMax<qint64>(device.read(buffer, count), 0));
}
