#pragma once

#include "features/study/application/ai_answer_cache.h"
#include "features/study/application/in_flight_requests.h"
#include "features/study/data/chat_completions_client.h"
#include "features/study/domain/ai_results.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace parlowen {

class ApiClient;
class OpenAiConfigService;
class PreferencesStore;
class RateLimiter;

// Explains a word of the current sentence in the learner's language, with
// examples, synonyms and antonyms, using the neighbouring sentences to pick
// the right sense.
class WordLookupService {
public:
    virtual ~WordLookupService() = default;

    // Fails with AiRequestFailure or AiQuotaLimitFailure. An answer given
    // before for the same word, languages, model and context comes from the
    // cache, with fromCache set.
    virtual QCoro::Task<WordLookupResult> lookup(QStringList contextSentences, QString sourceLanguage,
                                                 QString targetLanguage, QString word) = 0;
};

// The look-up through the AI chat-completions path. Every answer is kept
// without expiry in the preferences store, so the same question is never
// sent twice; identical look-ups running at once share one request. A
// request goes out only when the limiter admits the kind, and only a
// displayable answer takes a token.
class OpenAiWordLookupService final : public WordLookupService {
public:
    OpenAiWordLookupService(OpenAiConfigService& config, RateLimiter& limiter, ApiClient& api,
                            PreferencesStore& preferences, ChatCompletionsClient::ProfileSource currentProfile,
                            ChatTransportTuning tuning = {});

    QCoro::Task<WordLookupResult> lookup(QStringList contextSentences, QString sourceLanguage, QString targetLanguage,
                                         QString word) override;

private:
    QCoro::Task<WordLookupResult> request(ChatRoute route, ChatQuestion question, QString cacheKey);

    OpenAiConfigService& m_config;
    RateLimiter& m_limiter;
    AiAnswerCache m_cache;
    ChatCompletionsClient m_chat;
    InFlightRequests<WordLookupResult> m_inFlight;
};

} // namespace parlowen
