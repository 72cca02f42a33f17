#pragma once

// What a serial device's close does with the bytes its driver still holds, the same on
// both systems.

#include <QtGlobal>

#include <functional>

// Waits while the driver sends what it holds: as long as that takes at baudRate, with
// bitsPerByte bits on the line for each byte, and a little more, but never long, since
// the window waits meanwhile. queuedNow tells what the driver holds (0 when it cannot
// tell). Returns what it still holds at the end.
qint64 waitForDriverQueue(qint64 baudRate, int bitsPerByte, const std::function<qint64()> &queuedNow);
