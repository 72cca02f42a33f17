#pragma once

// Reads back a timestamped capture log as a user's script would: the time, the bytes of
// the hex column, the text column. Shared by the capture tests.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct CaptureLogLine {
    QString time;
    QByteArray bytes;
    QString text;
};

// One line without its line feed; none when it is not a log line. The time has one
// blank inside it; the columns are split by two.
inline std::optional<CaptureLogLine> readCaptureLogLine(const QByteArray &line)
{
    constexpr qsizetype kTimeLength = 23;
    if (line.size() < kTimeLength + 4 || line.mid(kTimeLength, 2) != "  ")
        return std::nullopt;
    const qsizetype textAt = line.indexOf("  ", kTimeLength + 2);
    if (textAt < 0)
        return std::nullopt;
    const QByteArray hex = line.mid(kTimeLength + 2, textAt - kTimeLength - 2);
    CaptureLogLine read{QString::fromLatin1(line.left(kTimeLength)), QByteArray::fromHex(hex),
                        QString::fromUtf8(line.mid(textAt + 2))};
    if (hex.size() != read.bytes.size() * 3 - 1)
        return std::nullopt;
    return read;
}

// Every line of a log; none when one of them does not read or the last is not ended.
inline std::optional<QList<CaptureLogLine>> readCaptureLog(const QByteArray &log)
{
    QList<QByteArray> lines = log.split('\n');
    if (lines.takeLast() != QByteArray())
        return std::nullopt;
    QList<CaptureLogLine> read;
    for (const QByteArray &line : lines) {
        const std::optional<CaptureLogLine> one = readCaptureLogLine(line);
        if (!one)
            return std::nullopt;
        read.append(*one);
    }
    return read;
}
