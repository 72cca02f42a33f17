#include "LanguageFont.h"

#include <QPalette>
#include <QWidget>

#include <array>
#include <memory>

namespace {

constexpr int kDecimal = 10;
constexpr int kHexadecimal = 16;
constexpr int kLargestStyleNumber = 15;

enum StyleBit : int { kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8 };

// Held as Unicode; every field is converted from its text each time it is applied.
const std::array<FontRecord, kLanguageCount> kRecords = {{
    {QStringLiteral("MS Sans Serif"), QStringLiteral("0"), QStringLiteral("10"),
     QStringLiteral("0"), QStringLiteral("0x00000000")},
    {QString::fromUtf16(u"宋体"), QStringLiteral("134"), QStringLiteral("12"),
     QStringLiteral("0"), QStringLiteral("0x00000000")},
    {QString::fromUtf16(u"細明體"), QStringLiteral("136"), QStringLiteral("12"),
     QStringLiteral("0"), QStringLiteral("0x00000000")},
}};

// The palette roles that carry the text colour of labels, group boxes and check boxes
// (WindowText), edits and combo boxes (Text) and buttons (ButtonText).
constexpr std::array kTextRoles = {QPalette::WindowText, QPalette::Text, QPalette::ButtonText};

std::optional<int> decimalNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, kDecimal);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The colour text is "0x" and the hexadecimal colour reference 0x00BBGGRR: red in the
// lowest byte. The top byte is not looked at.
std::optional<QColor> colourReference(const QString &text)
{
    const QLatin1String prefix("0x");
    if (!text.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const uint value = text.mid(prefix.size()).toUInt(&ok, kHexadecimal);
    if (!ok)
        return std::nullopt;
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// Makes every part of widget's own font and its text colours its own, so that a later
// font or palette on an ancestor changes nothing in it. Qt passes on to a child each
// font attribute and palette role the child did not set itself; a control that was
// given its own font must keep the whole of it (weight and colour included).
void keepOwnFont(QWidget *widget)
{
    QFont font = widget->font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    widget->setFont(font);

    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (QPalette::ColorRole role : kTextRoles)
            palette.setColor(group, role, palette.color(group, role));
    widget->setPalette(palette);
}

// The character sets that name a language: the language tag of their glyph forms and the
// Ming/Song face their records were made for, as the system has it. Windows has the very
// faces; on Linux AR PL UMing draws them at the same size.
struct ChineseCharset {
    int charset;
    const char *language;
    const char *designFace;
};
constexpr ChineseCharset kChineseCharsets[] = {
#ifdef Q_OS_WIN
    {kGb2312Charset, "zh-cn", "SimSun"},
    {kChineseBig5Charset, "zh-tw", "MingLiU"},
#else
    {kGb2312Charset, "zh-cn", "AR PL UMing CN"},
    {kChineseBig5Charset, "zh-tw", "AR PL UMing TW"},
#endif
};

const ChineseCharset *chineseCharset(int charset)
{
    for (const ChineseCharset &chinese : kChineseCharsets)
        if (chinese.charset == charset)
            return &chinese;
    return nullptr;
}

} // namespace

QString charsetLanguage(int charset)
{
    const ChineseCharset *chinese = chineseCharset(charset);
    return chinese ? QLatin1String(chinese->language) : QString();
}

QString designFace(int charset)
{
    const ChineseCharset *chinese = chineseCharset(charset);
    return chinese ? QLatin1String(chinese->designFace) : QString();
}

const FontRecord &fontRecord(Language language)
{
    switch (language) {
    case Language::ChineseGB:
        return kRecords[1];
    case Language::ChineseBIG5:
        return kRecords[2];
    case Language::English:
        break;
    }
    return kRecords[0];
}

void setStyleNumber(QFont &font, int style)
{
    if (style < 0 || style > kLargestStyleNumber)
        return;
    font.setBold((style & kBold) != 0);
    font.setItalic((style & kItalic) != 0);
    font.setUnderline((style & kUnderline) != 0);
    font.setStrikeOut((style & kStrikeOut) != 0);
}

WindowFont windowFont(const FontRecord &record, const QFont &current)
{
    WindowFont result{current, std::nullopt};
    const std::optional<int> charset = decimalNumber(record.charset);
    const std::optional<int> size = decimalNumber(record.size);
    const std::optional<int> style = decimalNumber(record.style);

    // Name and character set together choose the face; a set that does not read is
    // taken as one with no language preference.
    result.font.setFamilies(charsetFamilies(record.name, charset.value_or(kAnsiCharset)));
    // The hint counts only when neither the name nor a face matched for its set is installed.
    result.font.setStyleHint(QFont::SansSerif);
    if (size && *size > 0)
        result.font.setPointSize(*size);
    result.color = colourReference(record.color);
    if (style)
        setStyleNumber(result.font, *style);
    return result;
}

void applyFontRecord(QWidget *target, const FontRecord &record)
{
    if (!target)
        return;
    for (QWidget *child : target->findChildren<QWidget *>())
        if (child->testAttribute(Qt::WA_SetFont))
            keepOwnFont(child);

    const WindowFont applied = windowFont(record, target->font());
    target->setFont(applied.font);
    if (!applied.color)
        return;

    // Disabled text keeps the palette's grey, so a disabled control still looks disabled.
    QPalette palette = target->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : kTextRoles)
            palette.setColor(group, role, *applied.color);
    target->setPalette(palette);
}

void ApplyLanguageFont(QWidget *target, Language language)
{
    applyFontRecord(target, fontRecord(language));
}
