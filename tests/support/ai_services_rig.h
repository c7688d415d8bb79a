#pragma once

// The AI services of the sentence panel over a real HTTP server on loopback:
// the API rig's client, the AI settings in its store, one limiter, the word
// look-up and sentence services without retry pauses, and a speech service
// over an engine that only records. Call start() from init() and stop()
// from cleanup().

#include "core/preferences/preferences_store.h"
#include "playback/tts_service.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/data/open_ai_config_service.h"
#include "support/api_test_rig.h"
#include "support/recording_speech.h"

#include <memory>

namespace parlowen::test {

// The proxy path the services post to while the server proxy is in use.
inline const QString kAiProxyPath = QStringLiteral("/api/ai/openai/chat/completions/");

struct AiServicesRig {
    ApiTestRig api;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<OpenAiConfigService> config;
    std::unique_ptr<TokenBucketRateLimiter> limiter;
    std::unique_ptr<OpenAiWordLookupService> words;
    std::unique_ptr<SentenceAiService> sentences;
    std::unique_ptr<RecordingSpeech> speech;
    std::unique_ptr<TtsService> tts;

    FakeServer& server() const { return *api.server; }

    bool start()
    {
        if (!api.start())
            return false;
        client = api.client();
        config = std::make_unique<OpenAiConfigService>(*api.store);
        limiter = std::make_unique<TokenBucketRateLimiter>();
        makeWordLookup();
        const auto profile = [] { return std::optional<qint64>(); };
        sentences = std::make_unique<SentenceAiService>(*config, *limiter, *client, PreferencesStore::instance(),
                                                        profile, tuning());
        speech = std::make_unique<RecordingSpeech>();
        tts = std::make_unique<TtsService>(*speech);
        return true;
    }

    // A word look-up whose every attempt gives up after `limit`, so a server
    // that never answers ends in a time-out. Call before the screen takes
    // `words`.
    void limitWordAttempts(std::chrono::milliseconds limit) { makeWordLookup(limit); }

    void stop()
    {
        tts.reset();
        speech.reset();
        sentences.reset();
        words.reset();
        limiter.reset();
        config.reset();
        client.reset();
        api.stop();
    }

private:
    static ChatTransportTuning tuning(std::optional<std::chrono::milliseconds> attemptLimit = std::nullopt)
    {
        ChatTransportTuning quick;
        quick.sleep = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        quick.attemptTimeout = attemptLimit;
        return quick;
    }

    void makeWordLookup(std::optional<std::chrono::milliseconds> attemptLimit = std::nullopt)
    {
        const auto profile = [] { return std::optional<qint64>(); };
        words = std::make_unique<OpenAiWordLookupService>(*config, *limiter, *client, PreferencesStore::instance(),
                                                          profile, tuning(attemptLimit));
    }
};

} // namespace parlowen::test
