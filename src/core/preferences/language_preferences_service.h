#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace parlowen {

class PreferencesStore;

// One language the learner can choose. Two are the same language when their
// codes are equal.
struct SupportedLanguage {
    QString code;        // "en"
    QString englishName; // "English"
    QString ttsLocale;   // "en-US"
    QString nativeName;  // "English", "中文": the name in that language

    bool operator==(const SupportedLanguage& other) const { return code == other.code; }
};

inline size_t qHash(const SupportedLanguage& language, size_t seed = 0) noexcept
{
    return qHash(language.code, seed);
}

// The learning language pair: the global native and target language, and a
// pair per video that overrides the global target language for that video.
class LanguagePreferencesService {
public:
    static inline const QString kNativeLanguageKey = QStringLiteral("learning_native_language_code");
    static inline const QString kTargetLanguageKey = QStringLiteral("learning_target_language_code");
    static QString videoNativeLanguageKey(const QString& videoId);
    static QString videoTargetLanguageKey(const QString& videoId);

    // Reads and writes `store`, which outlives the service.
    explicit LanguagePreferencesService(PreferencesStore& store);

    // The ten languages, in the order the settings page lists them.
    static const QList<SupportedLanguage>& supportedLanguages();

    std::optional<QString> getNativeLanguageCode() const;
    std::optional<QString> getTargetLanguageCode() const;
    // Writes the native code, then the target code.
    void setLanguagePair(const QString& nativeCode, const QString& targetCode);

    std::optional<QString> getVideoNativeLanguageCode(const QString& videoId) const;
    std::optional<QString> getVideoTargetLanguageCode(const QString& videoId) const;
    void setVideoLanguagePair(const QString& videoId, const QString& nativeCode, const QString& targetCode);
    // The video follows the global pair again.
    void clearVideoLanguagePair(const QString& videoId);

    // The video's own target code when one is stored and not empty, else the
    // global target code.
    std::optional<QString> getEffectiveTargetLanguageCode(const std::optional<QString>& videoId = std::nullopt) const;
    // The global native code; a video's native code takes no part.
    std::optional<QString> getEffectiveNativeLanguageCode() const;

    // The English name of a code of the table; `fallback` for a missing or
    // blank code; any other code unchanged.
    static QString displayNameForCode(const std::optional<QString>& code,
                                      const QString& fallback = QStringLiteral("English"));
    // The speech locale of a code of the table (exact match), else nothing.
    static std::optional<QString> isoToTtsLocale(const QString& code);

private:
    PreferencesStore& store() const;

    PreferencesStore* m_store;
};

} // namespace parlowen
