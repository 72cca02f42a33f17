#pragma once

// The outcome of draining one stream through the views, and its part of the printed line.

#include <QtGlobal>

#include <cstdio>

struct DrainResult {
    qint64 bytes = 0;
    double seconds = 0;
    bool complete = false; // every byte drained within the time limit
    bool ok = false;       // the views as an independent rendering of the stream has them
};

inline void printDrain(const char *name, const DrainResult &r)
{
    std::printf("%s %lld bytes %.2f s %.0f bytes/s %s", name, static_cast<long long>(r.bytes), r.seconds,
                r.seconds > 0 ? r.bytes / r.seconds : 0.0, !r.ok ? "MISMATCH" : r.complete ? "ok" : "TIMEOUT");
}
