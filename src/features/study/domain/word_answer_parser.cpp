#include "features/study/domain/word_answer_parser.h"

// Placeholder bodies; the real parser follows.
namespace parlowen {

WordLookupResult parseWordLookupAnswer(const QString& text, const QString& word)
{
    WordLookupResult r;
    r.word = word;
    r.meaning = text.trimmed();
    return r;
}
QString wordLookupResultToCacheText(const WordLookupResult&)
{
    return {};
}
std::optional<WordLookupResult> wordLookupResultFromCacheText(const QString&)
{
    return std::nullopt;
}

} // namespace parlowen
