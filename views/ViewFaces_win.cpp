#include "ViewFaces.h"

QStringList viewFallbackFaces()
{
    // Fixed-pitch faces of every Windows since Vista.
    return {QStringLiteral("Consolas"), QStringLiteral("Lucida Console")};
}
