/*
 * Answers a word look-up from the preferences cache when a stored answer parses; otherwise it asks
 * the chat client, parses the reply and caches it. The cache key combines the word, both
 * languages, the model and the context, so changing any one of them misses. Concurrent look-ups
 * with the same key share one request through m_inFlight. The limiter is checked before a request,
 * and request() takes a token only after the answer has been parsed.
 */
#include "features/study/application/word_lookup_service.h"

#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "features/study/domain/ai_prompts.h"
#include "features/study/domain/word_answer_parser.h"

namespace parlowen {

OpenAiWordLookupService::OpenAiWordLookupService(OpenAiConfigService& config, RateLimiter& limiter, ApiClient& api,
                                                 PreferencesStore& preferences,
                                                 ChatCompletionsClient::ProfileSource currentProfile,
                                                 ChatTransportTuning tuning)
    : m_config(config)
    , m_limiter(limiter)
    , m_cache(preferences)
    , m_chat(config, api, std::move(currentProfile), std::move(tuning))
{}

QCoro::Task<WordLookupResult> OpenAiWordLookupService::lookup(QStringList contextSentences, QString sourceLanguage,
                                                              QString targetLanguage, QString word)
{
    const ChatRoute route = m_chat.route();
    const QString model = m_config.getModel();
    const QString context = ai_prompts::contextText(contextSentences, ai_prompts::kWordContextLimit);
    const QString cacheKey = ai_prompts::wordLookupCacheKey(word, sourceLanguage, targetLanguage, model, context);
    // A stored text that no longer parses is treated as a miss and answered anew.
    if (const std::optional<QString> stored = m_cache.read(cacheKey)) {
        if (std::optional<WordLookupResult> cached = wordLookupResultFromCacheText(*stored)) {
            cached->fromCache = true;
            co_return std::move(*cached);
        }
    }
    // The limiter is checked only on a cache miss, so cached answers are still served when the
    // bucket is empty. The refusal throws before any request starts.
    if (!m_limiter.canMakeRequest(RateLimitKeys::wordLookup))
        throw AiRequestFailure::rateLimited();

    ChatQuestion question{
        .model = model,
        .systemText = ai_prompts::wordLookupSystemText(),
        .prompt = ai_prompts::wordLookupPrompt(word, sourceLanguage, targetLanguage, context),
        .queryText = word,
        .contextText = context,
        .sourceLanguage = sourceLanguage,
        .targetLanguage = targetLanguage,
    };
    // Named before the await: g++ 12 may destroy a temporary written inside
    // a co_await expression twice.
    auto start = [&] { return request(route, std::move(question), cacheKey); };
    // start captures by reference, and question is moved only when start is invoked. A look-up
    // joining a request already running for the same key shares its result.
    auto running = m_inFlight.run(cacheKey, std::move(start));
    co_return co_await std::move(running);
}

QCoro::Task<WordLookupResult> OpenAiWordLookupService::request(ChatRoute route, ChatQuestion question, QString cacheKey)
{
    // question is passed as an lvalue because queryText is still read after the answer arrives.
    auto asking = m_chat.ask(std::move(route), question, ChatOperation::wordLookup());
    const QString answer = co_await std::move(asking);
    WordLookupResult result = parseWordLookupAnswer(answer, question.queryText);
    result.fromCache = false;
    // The token and the cache write come only after ask and parsing returned, so an exception from
    // either leaves both untouched.
    m_limiter.recordRequest(RateLimitKeys::wordLookup);
    m_cache.write(cacheKey, wordLookupResultToCacheText(result));
    co_return result;
}

} // namespace parlowen
