#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

// A word look-up answer. The lists are never empty when present.
struct WordLookupResult {
    QString word;
    QString meaning;
    std::optional<QStringList> examples;
    std::optional<QStringList> synonyms;
    std::optional<QStringList> antonyms;
    bool fromCache = false;
};

// A grammar analysis or a translation: the trimmed answer text.
struct SentenceAiTextResult {
    QString text;
    bool fromCache = false;
};

} // namespace parlowen
