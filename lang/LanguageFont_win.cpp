#include "LanguageFont.h"

#include <QFontDatabase>

QStringList charsetFamilies(const QString &name, int charset)
{
    QStringList families{name};
    if (charsetLanguage(charset).isEmpty())
        return families;
    // The records name their faces in Chinese, which Windows lists under the system's
    // language only: the English name finds the same face on any system.
    const QString design = designFace(charset);
    if (QFontDatabase::hasFamily(design) && !families.contains(design))
        families.append(design);
    // A face that has the language's glyphs draws what the named ones lack, or stands in
    // where neither is installed.
    const QFontDatabase::WritingSystem writingSystem = charset == kGb2312Charset
                                                           ? QFontDatabase::SimplifiedChinese
                                                           : QFontDatabase::TraditionalChinese;
    const QStringList covering = QFontDatabase::families(writingSystem);
    if (!covering.isEmpty() && !families.contains(covering.first()))
        families.append(covering.first());
    return families;
}
