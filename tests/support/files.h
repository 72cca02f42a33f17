#pragma once

// Files as the tests see them: whole, as bytes; and random bytes to fill them with.

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

// Everything a file holds; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes bytes the whole of a file, and its folder when missing. False when that failed.
inline bool writeFileBytes(const QString &path, QByteArrayView bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), bytes.size()) == bytes.size();
}

// count random bytes, the same for the same seed.
inline QByteArray randomBytes(qsizetype count, quint32 seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator random(seed);
    const qsizetype words = count / qsizetype(sizeof(quint32));
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    for (qsizetype at = words * qsizetype(sizeof(quint32)); at < count; ++at)
        bytes[at] = char(random.bounded(256));
    return bytes;
}
