#pragma once

#include "Block.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Frames never exceed one block.
constexpr qsizetype kFrameLimit = kBlockSize;
// Longest edSend text in characters: SOH, BCC and EOF still fit beside it.
constexpr int kSendTextMaxLength = int(kFrameLimit) - 4;
// Longest edSendHex text in characters: the echo of a full frame, one pair and a blank
// for each byte.
constexpr int kSendHexMaxLength = 3 * int(kFrameLimit);

struct TextFrameOptions {
    bool soh = false;
    QString sohText; // hexadecimal, up to two digits; 0x01 when it does not read
    bool bcc = false;
    bool eof = false;
};

// XOR of the bytes; 0 for none.
quint8 CalcBCC(QByteArrayView bytes);
// The two upper-case hexadecimal characters of value, high digit first.
void ByteToHexChars(quint8 value, char *out);
// Reads one to two hexadecimal digits, nothing else; nullopt when they do not read.
std::optional<quint8> readHexByte(QStringView digits);
// The bytes of text in the system's 8-bit encoding, the one place text becomes bytes.
QByteArray textToBytes(const QString &text);
// The bytes of the frame of text with SOH, BCC and EOF as ticked.
qsizetype textFrameLength(QByteArrayView text, const TextFrameOptions &options);
// SOH, text, BCC, EOF as ticked; nullopt when the frame would exceed kFrameLimit.
std::optional<QByteArray> buildTextFrame(QByteArrayView text, const TextFrameOptions &options);
// The count of pairs readHexPairs finds in text, the bytes of its frame.
qsizetype hexPairCount(QStringView text);
// The pairs at positions 1, 4, 7, ... (counted from 1) while a pair starts before the
// end; a pair that does not read gives 0x20. nullopt when there are more than kFrameLimit.
std::optional<QByteArray> readHexPairs(QStringView text);
// "%02X " for every byte.
QString hexEcho(QByteArrayView frame);
