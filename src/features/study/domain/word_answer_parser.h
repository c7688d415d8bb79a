#pragma once

#include "features/study/domain/ai_results.h"

#include <QString>

#include <optional>

namespace parlowen {

// The free-text answer of the word look-up as a result (fromCache false).
WordLookupResult parseWordLookupAnswer(const QString& text, const QString& word);

// The cached form of a result (a JSON object text) and back; nothing for a
// stored text that cannot be read, which counts as a cache miss. A result
// read back has fromCache true.
QString wordLookupResultToCacheText(const WordLookupResult& result);
std::optional<WordLookupResult> wordLookupResultFromCacheText(const QString& stored);

} // namespace parlowen
