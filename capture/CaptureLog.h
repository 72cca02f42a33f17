#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

// One line of a timestamped capture log: the bytes one read brought, in UTF-8, as
//   2026-03-01 14:05:09.417  48 69 0D 0A  Hi␍␊
// the local time to the millisecond, two blanks, the bytes as "%02X" pairs split by one
// blank, two blanks, then each byte as the text view draws it (one character per byte,
// controls as Control Pictures, so no byte breaks the line), and a line feed.
QByteArray captureLogLine(const QDateTime &time, QByteArrayView bytes);
