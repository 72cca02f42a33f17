#pragma once

#include <QString>

// Asks the system to put what was written to the open file descriptor fd on the disk, so
// that a crash of the machine loses nothing written before. Empty when done, or when the
// file is of a kind that has no disk behind it (a device, a pipe); else the system's reason.
QString syncToDisk(int fd);
