// The frame composer with arbitrary edit texts and ticks. A frame never exceeds one
// block and is refused exactly when it would; the block check cancels the bytes it
// covers; the hex echo of any frame that fits reads back as that frame, in either case
// and whatever separates the pairs; an SOH text reads as strtoul reads one or two hex
// digits.

#include "FrameComposer.h"
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr quint8 kDefaultSohByte = 0x01;
constexpr char kCarriageReturn = 0x0D;
constexpr qsizetype kBccChars = 2;
constexpr qsizetype kPairStride = 3; // two digits and a separator
// Long enough for texts on both sides of the frame limit.
constexpr size_t kMaxSendTextBytes = 1100;
constexpr size_t kMaxSohTextBytes = 4;

std::optional<quint8> hexByteByStrtoul(QStringView digits)
{
    if (digits.isEmpty() || digits.size() > 2)
        return std::nullopt;
    std::string ascii;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hexDigit)
            return std::nullopt;
        ascii += char(u);
    }
    return quint8(std::strtoul(ascii.c_str(), nullptr, 16));
}

void checkTextFrame(const QByteArray &text, const TextFrameOptions &options)
{
    const std::optional<QByteArray> frame = buildTextFrame(text, options);
    const qsizetype sohBytes = options.soh ? 1 : 0;
    const qsizetype length = sohBytes + text.size() + (options.bcc ? kBccChars : 0) + (options.eof ? 1 : 0);
    FUZZ_CHECK(frame.has_value() == (length <= kFrameLimit));
    if (!frame)
        return;
    FUZZ_CHECK(frame->size() == length);
    if (options.soh)
        FUZZ_CHECK(quint8(frame->at(0)) == readHexByte(options.sohText).value_or(kDefaultSohByte));
    FUZZ_CHECK(frame->mid(sohBytes, text.size()) == text);
    if (options.bcc) {
        // The two characters after the text carry the XOR of everything before them.
        const qsizetype covered = sohBytes + text.size();
        const std::optional<quint8> bcc = readHexByte(QString::fromLatin1(frame->mid(covered, kBccChars)));
        FUZZ_CHECK(bcc.has_value());
        QByteArray checked = frame->first(covered);
        checked.append(char(*bcc));
        FUZZ_CHECK(CalcBCC(checked) == 0);
    }
    if (options.eof)
        FUZZ_CHECK(frame->back() == kCarriageReturn);
}

void checkEchoReadsBack(QByteArrayView bytes)
{
    const QString echo = hexEcho(bytes);
    const std::optional<QByteArray> read = readHexPairs(echo);
    if (bytes.size() > kFrameLimit) {
        FUZZ_CHECK(!read);
        return;
    }
    FUZZ_CHECK(read && *read == bytes.toByteArray());
    FUZZ_CHECK(readHexPairs(echo.toLower()) == read);
    // Without the blank after the last pair, as a user may leave it off.
    FUZZ_CHECK(readHexPairs(QStringView(echo).chopped(echo.isEmpty() ? 0 : 1)) == read);
}

void checkHexText(FuzzText &text)
{
    const std::optional<QByteArray> bytes = readHexPairs(text.view());
    FUZZ_CHECK(readHexPairs(text.viewFollowedBy(u'7')) == bytes);
    const qsizetype length = text.view().size();
    const qsizetype pairs = length > 1 ? (length - 1 + kPairStride - 1) / kPairStride : 0;
    FUZZ_CHECK(bytes.has_value() == (pairs <= kFrameLimit));
    if (!bytes)
        return;
    FUZZ_CHECK(bytes->size() == pairs);
    // The separators are skipped unread, whatever they are.
    QString separated = text.string();
    for (qsizetype at = kPairStride - 1; at < separated.size(); at += kPairStride)
        separated[at] = separated[at] == u'0' ? QChar(u'x') : QChar(u'0');
    FUZZ_CHECK(readHexPairs(separated) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto ticks = input.ConsumeIntegral<quint8>();
    const std::string sohText = input.ConsumeRandomLengthString(kMaxSohTextBytes);
    const std::string sendText = input.ConsumeRandomLengthString(kMaxSendTextBytes);
    const std::vector<uint8_t> rest = input.ConsumeRemainingBytes<uint8_t>();
    FuzzText hexText(rest.data(), rest.size());

    TextFrameOptions options;
    options.soh = ticks & 1;
    options.bcc = ticks & 2;
    options.eof = ticks & 4;
    options.sohText = QString::fromUtf8(sohText.data(), qsizetype(sohText.size()));
    FUZZ_CHECK(readHexByte(options.sohText) == hexByteByStrtoul(options.sohText));

    const QByteArray text(sendText.data(), qsizetype(sendText.size()));
    checkTextFrame(text, options);
    checkEchoReadsBack(text);
    if (const std::optional<QByteArray> frame = buildTextFrame(text, options))
        checkEchoReadsBack(*frame);

    // XOR over a split is the XOR of the two parts.
    const qsizetype split = text.isEmpty() ? 0 : qsizetype(ticks) % text.size();
    FUZZ_CHECK(CalcBCC(text) == (CalcBCC(text.first(split)) ^ CalcBCC(text.sliced(split))));

    checkHexText(hexText);
    return 0;
}
