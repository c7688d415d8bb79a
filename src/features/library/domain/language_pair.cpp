/*
 * Builds language pairs from codes by looking each code up in the table of
 * LanguagePreferencesService::supportedLanguages().
 */
#include "features/library/domain/language_pair.h"

namespace parlowen {

QString LanguagePair::text() const
{
    return native.englishName + QStringLiteral(" → ") + target.englishName;
}

// A linear search that returns the first entry whose code matches exactly; the comparison is
// case-sensitive.
std::optional<SupportedLanguage> LanguagePair::languageFor(const QString& code)
{
    for (const SupportedLanguage& language : LanguagePreferencesService::supportedLanguages()) {
        if (language.code == code)
            return language;
    }
    return std::nullopt;
}

std::optional<LanguagePair> LanguagePair::fromCodes(const std::optional<QString>& nativeCode,
                                                    const std::optional<QString>& targetCode)
{
    // A missing code on either side gives none before any lookup is made.
    if (!nativeCode || !targetCode)
        return std::nullopt;
    std::optional<SupportedLanguage> native = languageFor(*nativeCode);
    std::optional<SupportedLanguage> target = languageFor(*targetCode);
    if (!native || !target)
        return std::nullopt;
    return LanguagePair{std::move(*native), std::move(*target)};
}

} // namespace parlowen
