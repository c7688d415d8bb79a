#include "features/study/domain/ai_prompts.h"

// Placeholder bodies; the real texts follow.
namespace parlowen::ai_prompts {

QString contextText(const QStringList& sentences, int limit)
{
    QStringList kept;
    for (const QString& s : sentences)
        if (!s.trimmed().isEmpty())
            kept << s;
    return kept.join(QStringLiteral(" \n")).left(limit);
}
QString wordLookupSystemText()
{
    return {};
}
QString wordLookupPrompt(const QString&, const QString&, const QString&, const QString&)
{
    return {};
}
QString grammarSystemText(const QString&, const QString&)
{
    return {};
}
QString grammarPrompt(const QString&, const QString&, const QString&, const QString&)
{
    return {};
}
QString translationSystemText()
{
    return {};
}
QString translationPrompt(const QString&, const QString&, const QString&, const QString&)
{
    return {};
}
QString wordLookupCacheKey(const QString& w, const QString& s, const QString& t, const QString& m, const QString& c)
{
    return QStringLiteral("word_lookup_cache_v2_") + w + s + t + m + c;
}
QString grammarCacheKey(const QString& x, const QString& s, const QString& t, const QString& m, const QString& c)
{
    return QStringLiteral("sentence_grammar_cache_") + x + s + t + m + c;
}
QString translationCacheKey(const QString& x, const QString& s, const QString& t, const QString& m, const QString& c)
{
    return QStringLiteral("sentence_translate_cache_") + x + s + t + m + c;
}

} // namespace parlowen::ai_prompts
