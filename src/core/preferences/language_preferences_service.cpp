/*
 * Keeps the learner's language pair in the preferences store, under two fixed global keys and two
 * keys per video built from the video id. Each getter returns what the store holds under its key,
 * which is nothing when the key is absent or holds no string. The effective target code prefers a
 * video's own non-empty target code over the global one. The static lookups map codes of the fixed
 * table to English names and speech locales.
 */
#include "core/preferences/language_preferences_service.h"

#include "core/preferences/preferences_store.h"
#include "core/utils/text.h"

namespace parlowen {

LanguagePreferencesService::LanguagePreferencesService(PreferencesStore& store)
    : m_store(&store)
{}

PreferencesStore& LanguagePreferencesService::store() const
{
    return *m_store;
}

// For video id "abc" this gives "video_abc_native_language_code"; the id goes in unchanged.
QString LanguagePreferencesService::videoNativeLanguageKey(const QString& videoId)
{
    return QStringLiteral("video_") + videoId + QStringLiteral("_native_language_code");
}

QString LanguagePreferencesService::videoTargetLanguageKey(const QString& videoId)
{
    return QStringLiteral("video_") + videoId + QStringLiteral("_target_language_code");
}

const QList<SupportedLanguage>& LanguagePreferencesService::supportedLanguages()
{
    // A function-local static, built once on first call and then shared. Both lookups below walk
    // it in this order.
    static const QList<SupportedLanguage> languages = {
        {QStringLiteral("zh"), QStringLiteral("Chinese"), QStringLiteral("zh-CN"), QStringLiteral("中文")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("en-US"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("es-ES"), QStringLiteral("Español")},
        {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("fr-FR"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("de-DE"), QStringLiteral("Deutsch")},
        {QStringLiteral("ja"), QStringLiteral("Japanese"), QStringLiteral("ja-JP"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("Korean"), QStringLiteral("ko-KR"), QStringLiteral("한국어")},
        {QStringLiteral("it"), QStringLiteral("Italian"), QStringLiteral("it-IT"), QStringLiteral("Italiano")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese"), QStringLiteral("pt-PT"), QStringLiteral("Português")},
        {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("ru-RU"), QStringLiteral("Русский")},
    };
    return languages;
}

std::optional<QString> LanguagePreferencesService::getNativeLanguageCode() const
{
    return store().getString(kNativeLanguageKey);
}

std::optional<QString> LanguagePreferencesService::getTargetLanguageCode() const
{
    return store().getString(kTargetLanguageKey);
}

// Two separate writes, each saved to the file on its own. If the second throws, the new native
// code is already stored beside the old target code.
void LanguagePreferencesService::setLanguagePair(const QString& nativeCode, const QString& targetCode)
{
    PreferencesStore& prefs = store();
    prefs.setString(kNativeLanguageKey, nativeCode);
    prefs.setString(kTargetLanguageKey, targetCode);
}

std::optional<QString> LanguagePreferencesService::getVideoNativeLanguageCode(const QString& videoId) const
{
    return store().getString(videoNativeLanguageKey(videoId));
}

std::optional<QString> LanguagePreferencesService::getVideoTargetLanguageCode(const QString& videoId) const
{
    return store().getString(videoTargetLanguageKey(videoId));
}

void LanguagePreferencesService::setVideoLanguagePair(const QString& videoId, const QString& nativeCode,
                                                      const QString& targetCode)
{
    PreferencesStore& prefs = store();
    prefs.setString(videoNativeLanguageKey(videoId), nativeCode);
    prefs.setString(videoTargetLanguageKey(videoId), targetCode);
}

// Removing a key that is not stored writes nothing, so clearing a video that has no pair leaves
// the file untouched.
void LanguagePreferencesService::clearVideoLanguagePair(const QString& videoId)
{
    PreferencesStore& prefs = store();
    prefs.remove(videoNativeLanguageKey(videoId));
    prefs.remove(videoTargetLanguageKey(videoId));
}

std::optional<QString> LanguagePreferencesService::getEffectiveTargetLanguageCode(
    const std::optional<QString>& videoId) const
{
    // A video whose stored target is "" falls through to the global code; one stored as "ja" wins.
    // Without a video id, only the global code is used.
    if (videoId) {
        const auto own = getVideoTargetLanguageCode(*videoId);
        if (own && !own->isEmpty())
            return own;
    }
    return getTargetLanguageCode();
}

std::optional<QString> LanguagePreferencesService::getEffectiveNativeLanguageCode() const
{
    return getNativeLanguageCode();
}

QString LanguagePreferencesService::displayNameForCode(const std::optional<QString>& code, const QString& fallback)
{
    // For example, nothing or a blank code gives `fallback` ("English" by default), "ja" gives
    // "Japanese", and "xx" comes back as "xx".
    if (!code || text::isBlank(*code))
        return fallback;
    for (const SupportedLanguage& language : supportedLanguages()) {
        if (language.code == *code)
            return language.englishName;
    }
    return *code;
}

std::optional<QString> LanguagePreferencesService::isoToTtsLocale(const QString& code)
{
    // The comparison is exact and case-sensitive, so "EN" or "en-US" gives nothing.
    for (const SupportedLanguage& language : supportedLanguages()) {
        if (language.code == code)
            return language.ttsLocale;
    }
    return std::nullopt;
}

} // namespace parlowen
