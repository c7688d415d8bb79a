#pragma once

#include "core/preferences/language_preferences_service.h"

#include <QString>

#include <optional>

namespace parlowen {

// The languages a video is studied with: the learner's own language and the
// one being learnt.
struct LanguagePair {
    SupportedLanguage native;
    SupportedLanguage target;

    // "Chinese → English".
    QString text() const;
    bool operator==(const LanguagePair&) const = default;

    // The language of the table with exactly this code; none for any other.
    static std::optional<SupportedLanguage> languageFor(const QString& code);
    // The pair of two codes when both are given and both are in the table
    // (they may be the same language); none otherwise.
    static std::optional<LanguagePair> fromCodes(const std::optional<QString>& nativeCode,
                                                 const std::optional<QString>& targetCode);
};

} // namespace parlowen
