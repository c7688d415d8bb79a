/*
 * Builds the prompt texts sent for word lookups, grammar analysis and translation, and the keys
 * under which their answers are cached. Each prompt is a fixed template with the languages, the
 * word or sentence and the context spliced in unchanged. The context is whatever contextText made,
 * cut to the caller's limit. The cache keys hash every input that shapes an answer, so a different
 * word or sentence, language, model or context gives a new key.
 */
#include "features/study/domain/ai_prompts.h"

#include "core/utils/text.h"

#include <QCryptographicHash>

namespace parlowen::ai_prompts {

namespace {

const QString kDash = QStringLiteral(" \u2014 ");
const QString kTripleQuote = QStringLiteral("\"\"\"");

// The values are joined with '|' and hashed as UTF-8, and toHex gives 40 lower-case hex
// characters. A key is therefore its prefix followed by exactly 40 characters.
QString sha1Key(const QString& prefix, const QStringList& values)
{
    const QByteArray digest =
        QCryptographicHash::hash(values.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha1).toHex();
    return prefix + QString::fromLatin1(digest);
}

// The grammar and translation entries share one digest input; only the
// prefix tells them apart.
QString sentenceKey(const QString& prefix, const QString& sentence, const QString& sourceLanguage,
                    const QString& targetLanguage, const QString& model, const QString& context)
{
    // The fields are ordered source language, target language, model, sentence, context, unlike
    // the word key, which puts the word first. Changing this order or a prefix changes every key,
    // so answers cached under the old keys are no longer found.
    return sha1Key(prefix, {sourceLanguage, targetLanguage, model, sentence, context});
}

} // namespace

QString contextText(const QStringList& sentences, int limit)
{
    QStringList kept;
    // Blank sentences are dropped before joining, so {"Hi", "  ", "Bye"} gives "Hi \nBye" with no
    // empty line between them.
    for (const QString& sentence : sentences) {
        if (!text::isBlank(sentence))
            kept << sentence;
    }
    // The cut comes after joining, so the limit counts the separators too and the text may end
    // inside a sentence. With kWordContextLimit, a 500-unit join keeps its first 400 units.
    return text::leftUtf16(kept.join(QStringLiteral(" \n")), limit);
}

QString wordLookupSystemText()
{
    return QStringLiteral("You are a concise bilingual dictionary with context awareness. Output only the final "
                          "answer without chain-of-thought.");
}

QString wordLookupPrompt(const QString& word, const QString& sourceLanguage, const QString& targetLanguage,
                         const QString& context)
{
    const QString& s = sourceLanguage;
    const QString& t = targetLanguage;
    // The definition and both example translations are asked for in the target language, while the
    // examples, synonyms and antonyms are asked for in the source language. The answer is
    // requested as exactly five numbered lines in a fixed order.
    return QStringLiteral("You are a concise bilingual dictionary.\nDefinitions must be in ") + t
        + QStringLiteral(". Examples should include the source sentence and its ") + t
        + QStringLiteral(" translation.\nAlso provide short lists of synonyms and antonyms in the source "
                         "language.\nWord: \"")
        + word + QStringLiteral("\"\nSource Language: ") + s + QStringLiteral("\nTarget Language: ") + t
        + QStringLiteral("\nContext (neighbor sentences, for sense disambiguation only):\n") + context
        + QStringLiteral("\n\nInstructions: Do not reuse or reference the context in examples. Create unrelated, "
                         "general usage examples.\nOutput exactly 5 lines total, in this order: \n1) Meaning in ")
        + t + QStringLiteral(".\n2) Example 1 in ") + s + kDash + QStringLiteral("translation in ") + t
        + QStringLiteral(".\n3) Example 2 in ") + s + kDash + QStringLiteral("translation in ") + t
        + QStringLiteral(".\n4) Synonyms: comma-separated ") + s
        + QStringLiteral(" terms (3-6 items).\n5) Antonyms: comma-separated ") + s
        + QStringLiteral(" terms (0-6 items; can be none).");
}

QString grammarSystemText(const QString& sourceLanguage, const QString& targetLanguage)
{
    // Explanations are in the target language but the paraphrase is in the source language,
    // matching section 6 of grammarPrompt; the two texts state the same rule.
    return QStringLiteral("You are a precise grammar expert for ") + sourceLanguage + QStringLiteral(". Use ")
        + targetLanguage + QStringLiteral(" for explanations; output the Paraphrase in ") + sourceLanguage
        + QStringLiteral(". Output only the final answer.");
}

QString grammarPrompt(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                      const QString& context)
{
    const QString& s = sourceLanguage;
    const QString& t = targetLanguage;
    // The sentence sits between triple quotes on lines of their own so that its start and end are
    // marked; a sentence that itself holds triple quotes is spliced in as it is.
    return QStringLiteral("Analyze the following ") + s + QStringLiteral(" sentence.\nYour output must be in ") + t
        + QStringLiteral(". Use concise, clear bullet points.\nOrganize into six sections (translate section headers "
                         "into ")
        + t
        + QStringLiteral("):\n1) Translation\n2) Grammar Points\n3) Common Phrases\n4) Sentence Structure\n5) Tense "
                         "/ Aspect / Mood\n6) Paraphrase (in original ")
        + s + QStringLiteral("; not a translation)\nContext (neighbor sentences):\n") + context
        + QStringLiteral("\n\nSentence:\n") + kTripleQuote + QLatin1Char('\n') + sentence + QLatin1Char('\n')
        + kTripleQuote + QStringLiteral("\n\nRules: Be concise. Use ") + t
        + QStringLiteral(" for explanation sections; write the Paraphrase in ") + s
        + QStringLiteral(". Output only the final answer without chain-of-thought.");
}

QString translationSystemText()
{
    return QStringLiteral("You are a helpful translator. Output only the final translation without chain-of-thought.");
}

QString translationPrompt(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                          const QString& context)
{
    // The sentence is quoted the same way as in grammarPrompt, but no sections are asked for, only
    // the translation itself.
    return QStringLiteral("Translate the sentence to ") + targetLanguage + QStringLiteral(". Source language: ")
        + sourceLanguage + QStringLiteral(".\nContext (neighbor sentences):\n") + context
        + QStringLiteral("\n\nSentence:\n") + kTripleQuote + QLatin1Char('\n') + sentence + QLatin1Char('\n')
        + kTripleQuote + QStringLiteral("\n\nReturn only the translation. Keep concise.");
}

QString wordLookupCacheKey(const QString& word, const QString& sourceLanguage, const QString& targetLanguage,
                           const QString& model, const QString& context)
{
    // The word key has its own prefix and field order, so a word lookup never shares a key with a
    // sentence entry, even when the word equals the sentence.
    return sha1Key(QStringLiteral("word_lookup_cache_v2_"), {word, sourceLanguage, targetLanguage, model, context});
}

QString grammarCacheKey(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                        const QString& model, const QString& context)
{
    return sentenceKey(QStringLiteral("sentence_grammar_cache_"), sentence, sourceLanguage, targetLanguage, model,
                       context);
}

QString translationCacheKey(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                            const QString& model, const QString& context)
{
    return sentenceKey(QStringLiteral("sentence_translate_cache_"), sentence, sourceLanguage, targetLanguage, model,
                       context);
}

} // namespace parlowen::ai_prompts
