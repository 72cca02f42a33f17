#pragma once

#include <QString>

// Asks the system to put what was written to the open file descriptor fd on the disk, so
// that a crash of the machine loses nothing written before. Empty when done, or when the
// file is of a kind that has no disk behind it (a device, a pipe); else the system's reason.
QString syncToDisk(int fd);

// Empty while path still names the file open as fd; else why not, as the system words it
// (the file was removed, or another file took its name). Bytes written to a removed file
// would go nowhere anyone can read them.
QString checkStillAt(int fd, const QString &path);
