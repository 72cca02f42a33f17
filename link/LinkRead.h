#pragma once

// Reading what a link's serial device or socket holds, the same on both systems.

#include <QtGlobal>

class QIODevice;

// Bytes the link takes from the system before the program reads them: the most one read
// takes.
constexpr qsizetype kReadBufferSize = 64 * 1024;

// Moves at most capacity bytes of what device holds into buffer; returns the count.
qsizetype readUpTo(QIODevice &device, char *buffer, qsizetype capacity);
