/*
 * Answers grammar and translation questions about a sentence through one path in answer. answer
 * builds a cache key from the sentence, languages, model and context, and returns a non-empty
 * cached text at once. Otherwise it checks the rate limiter and sends the question through the
 * chat client. Identical questions asked concurrently share one request through a per-kind
 * InFlightRequests keyed by the cache key. Only a successful answer records a request with the
 * limiter and writes the trimmed text to the cache.
 */
#include "features/study/application/sentence_ai_service.h"

#include "core/utils/text.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "features/study/domain/ai_prompts.h"

namespace parlowen {

SentenceAiService::SentenceAiService(OpenAiConfigService& config, RateLimiter& limiter, ApiClient& api,
                                     PreferencesStore& preferences, ChatCompletionsClient::ProfileSource currentProfile,
                                     ChatTransportTuning tuning)
    : m_config(config)
    , m_limiter(limiter)
    , m_cache(preferences)
    , m_chat(config, api, std::move(currentProfile), std::move(tuning))
{}

QCoro::Task<SentenceAiTextResult> SentenceAiService::analyzeGrammar(QStringList contextSentences,
                                                                    QString sourceLanguage, QString targetLanguage,
                                                                    QString sentence)
{
    // analyzeGrammar takes the languages before the sentence, while answer takes the sentence
    // first; the arguments are reordered here.
    auto answering = answer(Kind::Grammar, std::move(contextSentences), std::move(sentence), std::move(sourceLanguage),
                            std::move(targetLanguage));
    co_return co_await std::move(answering);
}

QCoro::Task<SentenceAiTextResult> SentenceAiService::translateSentence(QStringList contextSentences, QString sentence,
                                                                       QString sourceLanguage, QString targetLanguage)
{
    auto answering = answer(Kind::Translation, std::move(contextSentences), std::move(sentence),
                            std::move(sourceLanguage), std::move(targetLanguage));
    co_return co_await std::move(answering);
}

QCoro::Task<SentenceAiTextResult> SentenceAiService::answer(Kind kind, QStringList contextSentences, QString sentence,
                                                            QString sourceLanguage, QString targetLanguage)
{
    const bool grammar = kind == Kind::Grammar;
    const ChatRoute route = m_chat.route();
    const QString model = m_config.getModel();
    // The context is cut to the prompt limit before it enters the key, so contexts that differ
    // only past the limit share one cache entry.
    const QString context = ai_prompts::contextText(contextSentences, ai_prompts::kSentenceContextLimit);
    const QString cacheKey = grammar
        ? ai_prompts::grammarCacheKey(sentence, sourceLanguage, targetLanguage, model, context)
        : ai_prompts::translationCacheKey(sentence, sourceLanguage, targetLanguage, model, context);
    // An empty cached text counts as a miss, so a stored empty answer is asked again.
    if (std::optional<QString> cached = m_cache.read(cacheKey); cached && !cached->isEmpty())
        co_return SentenceAiTextResult{.text = std::move(*cached), .fromCache = true};

    ChatQuestion question{
        .model = model,
        .systemText = grammar ? ai_prompts::grammarSystemText(sourceLanguage, targetLanguage)
                              : ai_prompts::translationSystemText(),
        .prompt = grammar ? ai_prompts::grammarPrompt(sentence, sourceLanguage, targetLanguage, context)
                          : ai_prompts::translationPrompt(sentence, sourceLanguage, targetLanguage, context),
        .queryText = sentence,
        .contextText = context,
        .sourceLanguage = sourceLanguage,
        .targetLanguage = targetLanguage,
    };
    // The limiter is checked only on a cache miss and before joining a running request, so a
    // joining caller is also refused when the limit is reached. It throws before anything is sent.
    if (!m_limiter.canMakeRequest(grammar ? RateLimitKeys::sentenceGrammar : RateLimitKeys::sentenceTranslate))
        throw AiRequestFailure::rateLimited();
    InFlightRequests<SentenceAiTextResult>& inFlight = grammar ? m_grammarInFlight : m_translationInFlight;
    // Named before the await: g++ 12 may destroy a temporary written inside
    // a co_await expression twice.
    auto start = [&] { return request(kind, route, std::move(question), cacheKey); };
    auto running = inFlight.run(cacheKey, std::move(start));
    co_return co_await std::move(running);
}

QCoro::Task<SentenceAiTextResult> SentenceAiService::request(Kind kind, ChatRoute route, ChatQuestion question,
                                                             QString cacheKey)
{
    const bool grammar = kind == Kind::Grammar;
    auto asking = m_chat.ask(std::move(route), std::move(question),
                             grammar ? ChatOperation::grammar() : ChatOperation::translation());
    // If ask throws, nothing is recorded or cached, and the failure reaches this caller and every
    // caller that joined.
    const QString answer = co_await std::move(asking);
    const QString text = text::trim(answer);
    // Only answered requests count against the limit.
    m_limiter.recordRequest(grammar ? RateLimitKeys::sentenceGrammar : RateLimitKeys::sentenceTranslate);
    m_cache.write(cacheKey, text);
    co_return SentenceAiTextResult{.text = text, .fromCache = false};
}

} // namespace parlowen
