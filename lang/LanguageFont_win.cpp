#include "LanguageFont.h"

#include <QFontDatabase>

namespace {

// The character sets that name a language: its language tag, the Song/Ming face of
// Windows its record was made for, and the writing system that stands in for it.
struct ChineseCharset {
    int charset;
    const char *language;
    const char *designFace;
    QFontDatabase::WritingSystem writingSystem;
};
constexpr ChineseCharset kChineseCharsets[] = {
    {kGb2312Charset, "zh-cn", "SimSun", QFontDatabase::SimplifiedChinese},
    {kChineseBig5Charset, "zh-tw", "MingLiU", QFontDatabase::TraditionalChinese},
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

QStringList charsetFamilies(const QString &name, int charset)
{
    QStringList families{name};
    const ChineseCharset *chinese = chineseCharset(charset);
    if (!chinese)
        return families;
    // The records name their faces in Chinese, which Windows lists under the system's
    // language only: the English name finds the same face on any system.
    const QString design = QLatin1String(chinese->designFace);
    if (QFontDatabase::hasFamily(design) && !families.contains(design))
        families.append(design);
    // A face that has the language's glyphs draws what the named ones lack, or stands in
    // where neither is installed.
    const QStringList covering = QFontDatabase::families(chinese->writingSystem);
    if (!covering.isEmpty() && !families.contains(covering.first()))
        families.append(covering.first());
    return families;
}
