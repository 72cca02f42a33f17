/*
 * Builds, on Linux, the list of font families to request for a record's font name and character
 * set. charsetFamilies puts the name first; for a set that names a language it adds the set's
 * design face when installed, then the family fontconfig chooses for the name in that language.
 * matchedFamily asks fontconfig for that choice and drops it when the chosen face has no glyphs
 * for the language.
 */
#include "LanguageFont.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct PatternDeleter {
    void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The family of the face fontconfig chooses for name in language, or an empty string
// when the chosen face does not cover the language (no face for it is installed).
QString matchedFamily(const QString &name, const QString &language)
{
    const QByteArray family = name.toUtf8();
    const QByteArray lang = language.toLatin1();
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return {};
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8 *>(lang.constData()));
    // Configuration and default substitutions must run before FcFontMatch, or the match ignores
    // the system's aliases and defaults.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return {};
    FcLangSet *covered = nullptr;
    // FcLangDifferentLang means the face lacks the language entirely; a face for the same language
    // in another territory still counts as covering it.
    if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &covered) != FcResultMatch
        || FcLangSetHasLang(covered, reinterpret_cast<const FcChar8 *>(lang.constData()))
               == FcLangDifferentLang)
        return {};
    FcChar8 *matched = nullptr;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &matched) != FcResultMatch)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(matched));
}

} // namespace

QStringList charsetFamilies(const QString &name, int charset)
{
    QStringList families{name};
    const QString language = charsetLanguage(charset);
    if (language.isEmpty())
        return families;
    const QString design = designFace(charset);
    // Comparing with name keeps the design face from being listed twice.
    if (!design.isEmpty() && QFontDatabase::hasFamily(design) && design != name)
        families.append(design);
    const QString matched = matchedFamily(name, language);
    // fontconfig may match the design face itself, so an entry already in the list is not added
    // again.
    if (!matched.isEmpty() && !families.contains(matched))
        families.append(matched);
    return families;
}

