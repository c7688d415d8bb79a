#pragma once

#include <QString>
#include <QStringList>

namespace parlowen::ai_prompts {

// How much neighbouring text each operation sends (UTF-16 code units).
inline constexpr int kWordContextLimit = 400;
inline constexpr int kSentenceContextLimit = 600;

// The non-blank context sentences joined with " \n", cut to `limit`.
QString contextText(const QStringList& sentences, int limit);

QString wordLookupSystemText();
QString wordLookupPrompt(const QString& word, const QString& sourceLanguage, const QString& targetLanguage,
                         const QString& context);
QString grammarSystemText(const QString& sourceLanguage, const QString& targetLanguage);
QString grammarPrompt(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                      const QString& context);
QString translationSystemText();
QString translationPrompt(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                          const QString& context);

// Preference keys of the answer caches: prefix + lower-case hex SHA-1.
QString wordLookupCacheKey(const QString& word, const QString& sourceLanguage, const QString& targetLanguage,
                           const QString& model, const QString& context);
QString grammarCacheKey(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                        const QString& model, const QString& context);
QString translationCacheKey(const QString& sentence, const QString& sourceLanguage, const QString& targetLanguage,
                            const QString& model, const QString& context);

} // namespace parlowen::ai_prompts
