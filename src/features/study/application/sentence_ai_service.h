#pragma once

#include "features/study/application/ai_answer_cache.h"
#include "features/study/application/in_flight_requests.h"
#include "features/study/data/chat_completions_client.h"
#include "features/study/domain/ai_results.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace parlowen {

class ApiClient;
class OpenAiConfigService;
class PreferencesStore;
class RateLimiter;

// The grammar analysis and the translation of a subtitle sentence, through
// the AI chat-completions path. The answer is the model's text trimmed (the
// panel renders it as markdown). Every answer is kept without expiry in the
// preferences store, each operation under its own keys; identical requests
// of one operation running at once share one request. A request goes out
// only when the limiter admits its kind, and only a displayable answer takes
// a token. Both fail with AiRequestFailure or AiQuotaLimitFailure.
class SentenceAiService {
public:
    SentenceAiService(OpenAiConfigService& config, RateLimiter& limiter, ApiClient& api, PreferencesStore& preferences,
                      ChatCompletionsClient::ProfileSource currentProfile, ChatTransportTuning tuning = {});

    QCoro::Task<SentenceAiTextResult> analyzeGrammar(QStringList contextSentences, QString sourceLanguage,
                                                     QString targetLanguage, QString sentence);
    // Note the order: the sentence before the languages.
    QCoro::Task<SentenceAiTextResult> translateSentence(QStringList contextSentences, QString sentence,
                                                        QString sourceLanguage, QString targetLanguage);

private:
    enum class Kind { Grammar, Translation };

    QCoro::Task<SentenceAiTextResult> answer(Kind kind, QStringList contextSentences, QString sentence,
                                             QString sourceLanguage, QString targetLanguage);
    QCoro::Task<SentenceAiTextResult> request(Kind kind, ChatRoute route, ChatQuestion question, QString cacheKey);

    OpenAiConfigService& m_config;
    RateLimiter& m_limiter;
    AiAnswerCache m_cache;
    ChatCompletionsClient m_chat;
    InFlightRequests<SentenceAiTextResult> m_grammarInFlight;
    InFlightRequests<SentenceAiTextResult> m_translationInFlight;
};

} // namespace parlowen
