#pragma once

#include <QStringList>

// The faces a receive view takes a character from when its own face (Courier New, or
// the face the system gives for that name) lacks it, in the order they are tried. Each
// is a face this system always has with the program: on Linux from the font packages
// the program depends on, on Windows one that every Windows has. No character is left
// to the system's own fallback order, which differs from machine to machine.
QStringList viewFallbackFaces();
