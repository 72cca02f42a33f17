#pragma once

#include "CaptureFailure.h"

#include <QFile>

// The pieces of a capture file that differ between systems.

// Opens file (its name set) for writing as mode says (Truncate, Append), without ever
// waiting: a pipe that no program reads from is refused with NoReader rather than waited
// on. A write to a pipe whose reader has gone fails with EPIPE; it never ends the process.
CaptureFailure openCaptureFile(QFile &file, QIODevice::OpenMode mode);

// Writes as much of the size bytes at data as the file takes now: the count written, 0
// when it takes nothing more for now (a full pipe), or -1 with failure set.
qint64 writeSome(QFile &file, const char *data, qint64 size, CaptureFailure *failure);

// Waits at most ms milliseconds for the file to take more.
void waitUntilWritable(QFile &file, int ms);

// Asks the system to put what was written to the open file descriptor fd on the disk, so
// that a crash of the machine loses nothing written before. No failure when done, or when
// the file is of a kind that has no disk behind it (a device, a pipe).
CaptureFailure syncToDisk(int fd);

// Removed once path no longer names the file open as fd (the file was removed, or another
// file took its name): bytes written to it would go nowhere anyone can read them.
CaptureFailure checkStillAt(int fd, const QString &path);
