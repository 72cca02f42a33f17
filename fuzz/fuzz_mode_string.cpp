// The serial mode string as typed into the COM page: whatever the text, the parser
// returns, reads only its own characters, and what it accepts is a valid line setting
// that reads back the same when written out plainly.

#include "FuzzSupport.h"
#include "ParamText.h"

#include <QStringList>

#include <cstdint>

namespace {

constexpr int kMinDataBits = 5;
constexpr int kMaxDataBits = 8;

QString parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None: return QStringLiteral("n");
    case Parity::Even: return QStringLiteral("e");
    case Parity::Odd: return QStringLiteral("o");
    case Parity::Mark: return QStringLiteral("m");
    case Parity::Space: return QStringLiteral("s");
    }
    FUZZ_CHECK(!"parity out of range");
    return {};
}

QString stopBitsText(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::One: return QStringLiteral("1");
    case StopBits::OneAndHalf: return QStringLiteral("1.5");
    case StopBits::Two: return QStringLiteral("2");
    }
    FUZZ_CHECK(!"stop bits out of range");
    return {};
}

// The mode as "baud[,parity[,data[,stop[,flow]]]]" with only the fields it names.
QString plainModeString(const SerialMode &mode)
{
    QString text = QString::number(*mode.baudRate);
    if (mode.parity)
        text += u',' + parityLetter(*mode.parity);
    if (mode.dataBits)
        text += u',' + QString::number(*mode.dataBits);
    if (mode.stopBits)
        text += u',' + stopBitsText(*mode.stopBits);
    // The flow letter comes only after all four fields.
    if (mode.flow == FlowControl::XonXoff)
        text += QStringLiteral(",x");
    else if (mode.flow == FlowControl::RtsCts)
        text += QStringLiteral(",p");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzText text(data, size);
    const std::optional<SerialMode> mode = parseModeString(text.view());

    FUZZ_CHECK(parseModeString(text.viewFollowedBy(u'0')) == mode);
    FUZZ_CHECK(parseModeString(text.viewFollowedBy(u',')) == mode);
    if (!mode) {
        // The field named as the one that does not read is one of the text's fields.
        ModeFault fault;
        fault.text = QStringLiteral("\u2400");
        FUZZ_CHECK(!parseModeString(text.view(), &fault));
        FUZZ_CHECK(text.view().contains(fault.text));
        FUZZ_CHECK(!fault.text.contains(u','));
        return 0;
    }

    // Fields are named from the left: a later one never without the earlier ones.
    FUZZ_CHECK(mode->baudRate && *mode->baudRate > 0);
    FUZZ_CHECK(!mode->dataBits || mode->parity);
    FUZZ_CHECK(!mode->stopBits || mode->dataBits);
    FUZZ_CHECK(!mode->dataBits || (*mode->dataBits >= kMinDataBits && *mode->dataBits <= kMaxDataBits));

    FUZZ_CHECK(parseModeString(plainModeString(*mode)) == mode);
    // Parity letters read in either case, and nothing else in an accepted text has a case.
    FUZZ_CHECK(parseModeString(text.string().toUpper()) == mode);
    FUZZ_CHECK(parseModeString(text.string().toLower()) == mode);
    // Blanks around a field do not matter.
    FUZZ_CHECK(parseModeString(QStringLiteral(" \t") + text.string().split(u',').join(QStringLiteral(" , ")) + u' ') == mode);
    return 0;
}
