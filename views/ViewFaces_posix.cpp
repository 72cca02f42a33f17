#include "ViewFaces.h"

QStringList viewFallbackFaces()
{
    // Courier New's metric twin (fonts-liberation), then FreeMono (fonts-freefont-ttf).
    return {QStringLiteral("Liberation Mono"), QStringLiteral("FreeMono")};
}
