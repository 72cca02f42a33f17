#include "DriverDrain.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

// The longest the wait lasts, the margin over the time the line takes for the bytes, and
// the step between two looks, in milliseconds.
constexpr qint64 kDrainLimitMs = 1000;
constexpr qint64 kDrainMarginMs = 50;
constexpr qint64 kDrainStepMs = 10;
constexpr qint64 kMsPerSecond = 1000;

} // namespace

qint64 waitForDriverQueue(qint64 baudRate, int bitsPerByte, const std::function<qint64()> &queuedNow)
{
    qint64 queued = queuedNow();
    if (queued <= 0)
        return 0;
    const qint64 lineMs = queued * bitsPerByte * kMsPerSecond / qMax<qint64>(1, baudRate);
    QDeadlineTimer deadline(qMin(lineMs + kDrainMarginMs, kDrainLimitMs));
    while (queued > 0 && !deadline.hasExpired()) {
        QThread::msleep(quint64(qBound<qint64>(1, deadline.remainingTime(), kDrainStepMs)));
        queued = queuedNow();
    }
    return qMax<qint64>(0, queued);
}
