#pragma once

#include <QtGlobal>

// Bytes in one block: the most one write sends, the most one frame holds, and the most
// the receive views render and trim at a time.
constexpr qsizetype kBlockSize = 1024;
