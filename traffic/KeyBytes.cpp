/*
 * Replaces the typed text for line-end and tab keys, then encodes the result with textToBytes.
 */
#include "KeyBytes.h"

#include "FrameComposer.h"

QByteArray typedKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString &typed)
{
    QString text = typed;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        text = modifiers.testFlag(Qt::ControlModifier) ? QStringLiteral("\n") : QStringLiteral("\r");
    else if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        text = QStringLiteral("\t");
    // Keys that type nothing return an empty array without being encoded.
    if (text.isEmpty())
        return {};
    return textToBytes(text);
}
