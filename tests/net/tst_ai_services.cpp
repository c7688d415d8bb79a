/*
 * Drives the word look-up and the sentence grammar and translation services end to end over a
 * loopback fake HTTP server, a real preferences store and a shared token-bucket limiter. Each test
 * case gets a fresh rig, API client, config service, limiter and pair of services from init, and
 * cleanup tears them down in reverse order. Calls go through run or resultOf, which await the
 * coroutine and fold its value or AiRequestFailure into one Result. The fake server's recorded
 * requests let the tests check bodies, prompts, request counts, cache entries and tokens.
 * makeServices rebuilds the services over the same config, limiter and preferences, as after an
 * application restart.
 */
#include "core/di/core_providers.h"
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "features/auth/auth_providers.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "features/study/domain/ai_prompts.h"
#include "features/study/domain/word_answer_parser.h"
#include "features/study/study_providers.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"

#include <QCoroTimer>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::RecordedRequest;
using test::Response;

namespace {

// Every test registers its handler on this path: the config starts in server-proxy mode, so the
// chat requests in this file go here.
const QString kProxyPath = u"/api/ai/openai/chat/completions/"_s;
const QString kDirectPath = u"/v1/chat/completions"_s;

// An answer in the markdown form the parser reads.
const QString kWordAnswer = u"to move fast on foot\n## Examples\n1. She runs daily — 她每天跑步\n"
                            "## Synonyms\n- sprint, dash\n## Antonyms\n- walk"_s;

// The arguments of one AI call.
struct Call {
    QString operation = u"word"_s; // word, grammar or translation
    // With these defaults the two context sentences become the context text "Ready? \nGo!", the
    // string the tests use when they build cache keys and prompts for a default Call.
    QStringList context{u"Ready?"_s, u"Go!"_s};
    QString source = u"English"_s;
    QString target = u"Chinese"_s;
    QString text = u"run"_s; // the word or the sentence
};

// What a call gave: the text (the word look-up's meaning), whether it came
// from the cache, or the failure's code.
struct Result {
    QString text;
    bool fromCache = false;
    QString failure;
};

// Blocks on the task through awaitTask. An AiRequestFailure becomes a Result holding only its
// code, and any other exception passes through and fails the test. A WordLookupResult reports its
// meaning as the text; the sentence results report their text.
template <typename T>
Result resultOf(QCoro::Task<T> task)
{
    try {
        const T value = awaitTask(std::move(task));
        if constexpr (std::is_same_v<T, WordLookupResult>)
            return {value.meaning, value.fromCache, {}};
        else
            return {value.text, value.fromCache, {}};
    } catch (const AiRequestFailure& failure) {
        return {{}, false, failure.code()};
    }
}

// Builds a JSON reply in the chat-completion shape the fake server produces, with content as the
// assistant's answer.
Response chat(const QString& content)
{
    return Response::json(test::FakeServer::chatCompletionBody(content));
}

// A member of a request body as text (a text as it is, else its JSON).
QString jsonText(const Json& value)
{
    // Lets strings and numbers be compared the same way: profile_id 12 or max_tokens 120 read as
    // "12" and "120", while a string comes back without JSON quotes.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromUtf8(dumpCompact(value));
}

QString userPrompt(const RecordedRequest& request)
{
    // These helpers read the request's second message as the user prompt and its first as the
    // system text.
    return QString::fromStdString(request.json()["messages"][1]["content"].get<std::string>());
}

QString systemText(const RecordedRequest& request)
{
    return QString::fromStdString(request.json()["messages"][0]["content"].get<std::string>());
}

} // namespace

// Registered so Call can be a column type in QTest data tables, as in whatChangesTheCacheKey.
Q_DECLARE_METATYPE(Call)

// The word look-up and the sentence services over the real transport, a
// real preferences file and a real HTTP server on loopback.
class TstAiServices : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<OpenAiConfigService> m_config;
    std::unique_ptr<TokenBucketRateLimiter> m_limiter;
    std::unique_ptr<OpenAiWordLookupService> m_words;
    std::unique_ptr<SentenceAiService> m_sentences;
    // Read through a lambda on every request, so setting it after makeServices still changes the
    // profile_id sent.
    std::optional<qint64> m_profile;

    // A sleep that returns at once, so retry back-offs in the default services cost no real time.
    ChatTransportTuning tuning() const
    {
        ChatTransportTuning tuning;
        tuning.sleep = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        return tuning;
    }

    // New services over the same settings, limiter and preferences file, as
    // after a restart of the application.
    void makeServices(std::optional<ChatTransportTuning> chosen = std::nullopt)
    {
        // Captures this rather than the value, so the services see whatever m_profile holds when a
        // request is built.
        const auto profile = [this] { return m_profile; };
        // Both services share the one config, limiter, client and preferences store; without a
        // chosen tuning they get the instant sleep.
        m_words = std::make_unique<OpenAiWordLookupService>(*m_config, *m_limiter, *m_api, PreferencesStore::instance(),
                                                            profile, chosen.value_or(tuning()));
        m_sentences = std::make_unique<SentenceAiService>(*m_config, *m_limiter, *m_api, PreferencesStore::instance(),
                                                          profile, chosen.value_or(tuning()));
    }

    // Anything that is not word or grammar runs as a translation; translateSentence takes the text
    // before the two languages, unlike the other two calls.
    Result run(const Call& call)
    {
        if (call.operation == u"word")
            return resultOf(m_words->lookup(call.context, call.source, call.target, call.text));
        if (call.operation == u"grammar")
            return resultOf(m_sentences->analyzeGrammar(call.context, call.source, call.target, call.text));
        return resultOf(m_sentences->translateSentence(call.context, call.text, call.source, call.target));
    }

    // Counts what the fake server recorded since it started or was last cleared.
    int requests() const { return m_rig.server->requestCount(); }

private slots:
    // Each case starts with a fresh server, client, config and limiter, and with no current
    // profile.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_config = std::make_unique<OpenAiConfigService>(*m_rig.store);
        m_limiter = std::make_unique<TokenBucketRateLimiter>();
        m_profile.reset();
        makeServices();
    }

    // The services hold references to the limiter, config and client, so they go first; the rig
    // stops last, after everything that talks to its server.
    void cleanup()
    {
        m_sentences.reset();
        m_words.reset();
        m_limiter.reset();
        m_config.reset();
        m_api.reset();
        m_rig.stop();
    }

    void wordLookupIsParsedAndCachedAcrossRestarts()
    {
        m_profile = 12;
        m_rig.server->onChatCompletion(kProxyPath, [](const auto&) { return kWordAnswer; });
        // The blank middle sentence is dropped: the context text sent is "Ready? \nGo!", the same
        // as for the two-sentence context used below, so those later calls hit this cache entry.
        const WordLookupResult first = awaitTask(
            m_words->lookup({u"Ready?"_s, u" "_s, u"Go!"_s}, u"English"_s, u"Chinese"_s, u"run"_s));
        QCOMPARE(first.word, u"run"_s);
        QCOMPARE(first.meaning, u"to move fast on foot"_s);
        QCOMPARE(first.examples, std::optional(QStringList{u"She runs daily — 她每天跑步"_s}));
        QCOMPARE(first.synonyms, std::optional(QStringList{u"sprint"_s, u"dash"_s}));
        QCOMPARE(first.antonyms, std::optional(QStringList{u"walk"_s}));
        QVERIFY(!first.fromCache);
        QCOMPARE(requests(), 1);

        const RecordedRequest request = m_rig.server->lastRequest();
        const Json body = request.json();
        QCOMPARE(jsonText(body["query_type"]), u"WORD"_s);
        QCOMPARE(jsonText(body["query_text"]), u"run"_s);
        QCOMPARE(jsonText(body["context_text"]), u"Ready? \nGo!"_s);
        QCOMPARE(jsonText(body["profile_id"]), u"12"_s);
        // Word look-ups are capped at 120 tokens; grammar asks for 400 and translation for 200
        // further down.
        QCOMPARE(jsonText(body["max_tokens"]), u"120"_s);
        QCOMPARE(systemText(request),
                 u"You are a concise bilingual dictionary with context awareness. Output only the final answer "
                 "without chain-of-thought."_s);
        QCOMPARE(userPrompt(request),
                 ai_prompts::wordLookupPrompt(u"run"_s, u"English"_s, u"Chinese"_s, u"Ready? \nGo!"_s));

        // The first pass hits the cache through the services that made the request. After
        // makeServices the second pass uses new services, so its hit can only come from the shared
        // preferences store, with the server still at one request.
        for (int restart = 0; restart < 2; ++restart) {
            const WordLookupResult again = awaitTask(
                m_words->lookup({u"Ready?"_s, u"Go!"_s}, u"English"_s, u"Chinese"_s, u"run"_s));
            QVERIFY(again.fromCache);
            QCOMPARE(again.meaning, first.meaning);
            QCOMPARE(again.examples, first.examples);
            QCOMPARE(again.synonyms, first.synonyms);
            QCOMPARE(again.antonyms, first.antonyms);
            QCOMPARE(requests(), 1);
            makeServices();
        }
    }

    void identicalLookupsShareOneRequest()
    {
        // The 150 ms delay keeps the first request open while the second identical look-up starts,
        // so the second must join it instead of sending its own.
        m_rig.server->on(u"POST"_s, kProxyPath, chat(kWordAnswer).withDelay(150));
        test::Outcome<WordLookupResult> a;
        test::Outcome<WordLookupResult> b;
        auto first = test::collect(m_words->lookup({u"x"_s}, u"English"_s, u"Chinese"_s, u"run"_s), &a);
        auto second = test::collect(m_words->lookup({u"x"_s}, u"English"_s, u"Chinese"_s, u"run"_s), &b);
        QTRY_VERIFY(a.done && b.done);
        QVERIFY2(a.value && b.value, qPrintable(a.error + b.error));
        QCOMPARE(requests(), 1);
        QCOMPARE(a.value->meaning, u"to move fast on foot"_s);
        QCOMPARE(b.value->meaning, a.value->meaning);
        QCOMPARE(b.value->synonyms, a.value->synonyms);
        // A caller that joined a shared request still gets a fresh answer, not one marked as
        // coming from the cache.
        QVERIFY(!a.value->fromCache && !b.value->fromCache);

        // A failure reaches every caller of the shared request, and the next
        // call asks again.
        m_rig.server->clear();
        // The failing answer is delayed too, so both callers are waiting on the one request when
        // the 400 arrives.
        m_rig.server->on(u"POST"_s, kProxyPath, Response::text("bad", 400).withDelay(100));
        test::Outcome<WordLookupResult> c;
        test::Outcome<WordLookupResult> d;
        auto third = test::collect(m_words->lookup({}, u"English"_s, u"Chinese"_s, u"walk"_s), &c);
        auto fourth = test::collect(m_words->lookup({}, u"English"_s, u"Chinese"_s, u"walk"_s), &d);
        QTRY_VERIFY(c.done && d.done);
        QVERIFY(!c.value && !d.value);
        QCOMPARE(c.error, d.error);
        QVERIFY(c.error.contains(u"AI_HTTP_400"_s));
        QCOMPARE(requests(), 1);
        // Neither the failure nor the finished shared request is kept: a new look-up of the same
        // word sends a second request and fails again.
        QCOMPARE(run({.text = u"walk"_s}).failure, u"AI_HTTP_400"_s);
        QCOMPARE(requests(), 2);
    }

    void identicalSentenceRequestsShareOnePerOperation()
    {
        // The server's answer has spaces around it; the services hand back the trimmed text.
        m_rig.server->on(u"POST"_s, kProxyPath, chat(u" analysis "_s).withDelay(150));
        test::Outcome<SentenceAiTextResult> a;
        test::Outcome<SentenceAiTextResult> b;
        test::Outcome<SentenceAiTextResult> c;
        auto first = test::collect(m_sentences->analyzeGrammar({}, u"English"_s, u"Chinese"_s, u"I ran."_s), &a);
        auto second = test::collect(m_sentences->analyzeGrammar({}, u"English"_s, u"Chinese"_s, u"I ran."_s), &b);
        // Same sentence, other operation: sharing is per operation, so this translation sends its
        // own request.
        auto third = test::collect(m_sentences->translateSentence({}, u"I ran."_s, u"English"_s, u"Chinese"_s), &c);
        QTRY_VERIFY(a.done && b.done && c.done);
        QVERIFY(a.value && b.value && c.value);
        QCOMPARE(requests(), 2); // one grammar, one translation
        QCOMPARE(a.value->text, u"analysis"_s);
        QCOMPARE(b.value->text, u"analysis"_s);
        QVERIFY(!a.value->fromCache && !b.value->fromCache && !c.value->fromCache);
    }

    // The provider scope closed while a request runs: the request and every
    // caller sharing it end with a failure, and nothing of the gone service
    // is touched (no retry goes out, nothing is cached or counted).
    void closingMidRequestEndsEveryCaller_data()
    {
        // A 503 makes the transport retry after a back-off, so in the retrying rows the services
        // are destroyed while it sleeps. In the other rows the 600 ms answer delay keeps the
        // request open when they go.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("retrying"); // closed in the back-off after a 503
        QTest::newRow("word, answer awaited") << u"word"_s << false;
        QTest::newRow("word, waiting to retry") << u"word"_s << true;
        QTest::newRow("grammar, answer awaited") << u"grammar"_s << false;
        QTest::newRow("translation, waiting to retry") << u"translation"_s << true;
    }
    void closingMidRequestEndsEveryCaller()
    {
        QFETCH(QString, operation);
        QFETCH(bool, retrying);
        ChatTransportTuning slow;
        // A real 300 ms back-off with no jitter gives a fixed window in which the services can be
        // destroyed while a retry is pending.
        slow.sleep = [](std::chrono::milliseconds) -> QCoro::Task<> {
            auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(300));
            co_await std::move(sleeping);
        };
        slow.jitter = [](int) { return 0; };
        makeServices(slow);
        m_rig.server->on(u"POST"_s, kProxyPath,
                         retrying ? Response::text("busy", 503) : chat(kWordAnswer).withDelay(600));

        const Call call{.operation = operation};
        test::Outcome<WordLookupResult> wordA, wordB;
        test::Outcome<SentenceAiTextResult> sentenceA, sentenceB;
        // Two identical calls, so both callers share the single request whose end the test checks.
        std::vector<QCoro::Task<>> callers;
        for (int i = 0; i < 2; ++i) {
            if (operation == u"word")
                callers.push_back(test::collect(m_words->lookup(call.context, call.source, call.target, call.text),
                                                i ? &wordB : &wordA));
            else if (operation == u"grammar")
                callers.push_back(
                    test::collect(m_sentences->analyzeGrammar(call.context, call.source, call.target, call.text),
                                  i ? &sentenceB : &sentenceA));
            else
                callers.push_back(
                    test::collect(m_sentences->translateSentence(call.context, call.text, call.source, call.target),
                                  i ? &sentenceB : &sentenceA));
        }
        // Both callers are in, and the one request has reached the server before the services go
        // away.
        QTRY_COMPARE(requests(), 1);
        // The refusal (or nothing yet) reaches the client; it reads on its
        // network thread and marks nothing before it sleeps: a bounded wait.
        QTest::qWait(50);
        // Destroys the services while both callers are still waiting; the callers and their tasks
        // outlive them.
        m_words.reset();
        m_sentences.reset();

        const bool word = operation == u"word";
        QTRY_VERIFY(word ? wordA.done && wordB.done : sentenceA.done && sentenceB.done);
        const QStringList errors = word ? QStringList{wordA.error, wordB.error}
                                        : QStringList{sentenceA.error, sentenceB.error};
        for (const QString& error : errors)
            QVERIFY2(error.contains(u"AI_CLIENT_UNKNOWN"_s), qPrintable(error));
        QVERIFY(m_rig.server->waitForAnswers()); // the delayed answer went out
        QTest::qWait(400);                       // real time past the 300 ms back-off: a retry would come within it
        QCOMPARE(requests(), 1);
        // No answer was written under any cache key.
        QVERIFY(PreferencesStore::instance().keys().filter(u"_cache_"_s).isEmpty());
        for (const QString& kind :
             {RateLimitKeys::wordLookup, RateLimitKeys::sentenceGrammar, RateLimitKeys::sentenceTranslate})
            QCOMPARE(m_limiter->tokens(kind).value_or(10), 10);
    }

    // Ten distinct words each take one of the word bucket's 10 tokens. The eleventh is refused
    // before any request goes out, so the server still counts 10.
    void tenAnswersThenTheLimiterRefuses()
    {
        m_rig.server->on(u"POST"_s, kProxyPath, chat(kWordAnswer));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(run({.text = u"w%1"_s.arg(i)}).failure, QString());
        QCOMPARE(run({.text = u"w10"_s}).failure, u"AI_CLIENT_RATE_LIMITED"_s);
        QCOMPARE(requests(), 10);
        // Cached answers need no token; other kinds have their own bucket.
        QVERIFY(run({.text = u"w3"_s}).fromCache);
        QCOMPARE(run({.operation = u"grammar"_s, .text = u"s"_s}).failure, QString());
        QCOMPARE(run({.operation = u"translation"_s, .text = u"s"_s}).failure, QString());
        // 12 is the 10 words plus one grammar and one translation request, each drawn from its own
        // full bucket; the cached w3 sent nothing.
        QCOMPARE(requests(), 12);
    }

    // Twelve requests, more than a bucket holds, all reach the server and fail with 400 rather
    // than being rate-limited. A failed request leaves the bucket at 10 and caches nothing.
    void failuresTakeNoToken()
    {
        m_rig.server->on(u"POST"_s, kProxyPath, Response::text("bad", 400));
        for (int i = 0; i < 12; ++i)
            QCOMPARE(run({.operation = u"grammar"_s, .text = u"s%1"_s.arg(i)}).failure, u"AI_HTTP_400"_s);
        QCOMPARE(m_limiter->tokens(RateLimitKeys::sentenceGrammar), std::optional(10));
        QVERIFY(PreferencesStore::instance().keys().filter(u"sentence_grammar_cache_"_s).isEmpty());
    }

    // Seeds each row's cache entry under the key a default Call would use, with gpt-4o-mini as the
    // model and "Ready? \nGo!" as the context text, so a cache hit would be possible if the
    // settings were not checked first.
    void missingSettingsTouchNeitherCacheNorNetwork_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("cacheKey");
        QTest::addColumn<QString>("cached");
        const QString context = u"Ready? \nGo!"_s;
        const QString model = u"gpt-4o-mini"_s;
        WordLookupResult word;
        word.word = u"run"_s;
        word.meaning = u"cached meaning"_s;
        QTest::newRow("word") << u"word"_s
                              << ai_prompts::wordLookupCacheKey(u"run"_s, u"English"_s, u"Chinese"_s, model, context)
                              << wordLookupResultToCacheText(word);
        QTest::newRow("grammar") << u"grammar"_s
                                 << ai_prompts::grammarCacheKey(u"run"_s, u"English"_s, u"Chinese"_s, model, context)
                                 << u"cached analysis"_s;
        QTest::newRow("translation") << u"translation"_s
                                     << ai_prompts::translationCacheKey(u"run"_s, u"English"_s, u"Chinese"_s, model,
                                                                        context)
                                     << u"cached translation"_s;
    }

    // Even with the answer in the cache, unusable settings fail the call before the cache is read
    // or any connection is made. Once the settings are usable, the same call is answered from the
    // cache with no request.
    void missingSettingsTouchNeitherCacheNorNetwork()
    {
        QFETCH(QString, operation);
        QFETCH(QString, cacheKey);
        QFETCH(QString, cached);
        PreferencesStore::instance().setString(cacheKey, cached);
        m_config->setUseServerProxy(false);
        m_config->setApiBaseUrl(m_rig.server->baseUrl());
        // A key of only spaces counts as missing.
        m_config->setApiKey(u"  "_s);
        QCOMPARE(run({.operation = operation}).failure, u"AI_CLIENT_CONFIG_MISSING"_s);
        m_config->setApiKey(u"sk-1"_s);
        // A plain http address other than the loopback fake server is refused as insecure; the
        // fake server's own http URL is accepted below.
        m_config->setApiBaseUrl(u"http://192.0.2.1:8080/v1"_s);
        QCOMPARE(run({.operation = operation}).failure, u"AI_CLIENT_INSECURE_ENDPOINT"_s);
        QCOMPARE(requests(), 0);
        // Not even a connection was opened, so neither check reached the network.
        QCOMPARE(m_rig.server->connectionCount(), 0);
        // With usable settings the cached answer comes back.
        m_config->setApiBaseUrl(m_rig.server->baseUrl());
        const Result result = run({.operation = operation});
        QVERIFY(result.fromCache);
        QVERIFY(result.text.startsWith(u"cached"_s));
        QCOMPARE(requests(), 0);
    }

    void reasoningModelsGetASecondRequestInParts()
    {
        // With this reasoning model, an empty first answer leads to a second request.
        m_config->setModel(u"o3-mini"_s);
        // The first reply has empty content; the second has the real word answer.
        m_rig.server->onSequence(u"POST"_s, kProxyPath, {chat(QString()), chat(kWordAnswer)});
        const Result result = run({});
        QCOMPARE(result.text, u"to move fast on foot"_s);
        const QList<RecordedRequest> sent = m_rig.server->requests();
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].json()["messages"][1]["content"].is_string());
        // The retry sends the same user prompt wrapped as a content array whose first part has
        // type text, and asks with max_output_tokens.
        const Json parts = sent[1].json()["messages"][1]["content"];
        QVERIFY(parts.is_array());
        QCOMPARE(jsonText(parts[0]["type"]), u"text"_s);
        QCOMPARE(QString::fromStdString(parts[0]["text"].get<std::string>()), userPrompt(sent[0]));
        QCOMPARE(jsonText(sent[1].json()["max_output_tokens"]), u"120"_s);
    }

    void sentenceAnswersAreTrimmedAndCachedPerOperation()
    {
        m_rig.server->onChatCompletion(kProxyPath, [](const Json& body) {
            // One handler serves both operations and picks the reply by the query_type the service
            // sent: SYNTAX for grammar, anything else gets the translation.
            return body["query_type"] == "SYNTAX" ? u"\n  **Grammar** notes \n\n"_s : u"  我跑了。\n"_s;
        });
        const Call grammar{.operation = u"grammar"_s, .text = u"I ran."_s};
        const Call translation{.operation = u"translation"_s, .text = u"I ran."_s};
        Result result = run(grammar);
        // Leading and trailing spaces and newlines are cut; the inner markdown stays.
        QCOMPARE(result.text, u"**Grammar** notes"_s);
        QVERIFY(!result.fromCache);
        const QString key = ai_prompts::grammarCacheKey(u"I ran."_s, u"English"_s, u"Chinese"_s, u"gpt-4o-mini"_s,
                                                        u"Ready? \nGo!"_s);
        // The preferences store holds the trimmed text, not the raw answer.
        QCOMPARE(PreferencesStore::instance().getString(key), std::optional(u"**Grammar** notes"_s));
        const RecordedRequest sent = m_rig.server->lastRequest();
        QCOMPARE(jsonText(sent.json()["max_tokens"]), u"400"_s);
        QCOMPARE(systemText(sent), ai_prompts::grammarSystemText(u"English"_s, u"Chinese"_s));
        QCOMPARE(userPrompt(sent),
                 ai_prompts::grammarPrompt(u"I ran."_s, u"English"_s, u"Chinese"_s, u"Ready? \nGo!"_s));

        // The translation is not answered from the grammar's cache.
        result = run(translation);
        QCOMPARE(result.text, u"我跑了。"_s);
        QVERIFY(!result.fromCache);
        QCOMPARE(requests(), 2);
        const RecordedRequest translated = m_rig.server->lastRequest();
        QCOMPARE(jsonText(translated.json()["query_type"]), u"TRANSLATE"_s);
        QCOMPARE(jsonText(translated.json()["max_tokens"]), u"200"_s);
        QCOMPARE(systemText(translated),
                 u"You are a helpful translator. Output only the final translation without chain-of-thought."_s);
        QCOMPARE(userPrompt(translated),
                 ai_prompts::translationPrompt(u"I ran."_s, u"English"_s, u"Chinese"_s, u"Ready? \nGo!"_s));

        // After a restart both answers come from the preferences store; the translation is read
        // twice and stays a cache hit.
        makeServices();
        QVERIFY(run(grammar).fromCache);
        QCOMPARE(run(translation).text, u"我跑了。"_s);
        QVERIFY(run(translation).fromCache);
        QCOMPARE(requests(), 2);
    }

    // For each operation, the rows pair a second call with whether it should hit the cache left by
    // a first default call. Blank or whitespace-only context sentences keep the key, while a
    // change of context, either language, the text or the model gives a new one.
    void whatChangesTheCacheKey_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Call>("second");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("cached");
        for (const QString& operation : {u"word"_s, u"grammar"_s, u"translation"_s}) {
            const Call base{.operation = operation};
            // Names rows as "<operation>: <case>", for example "grammar: model".
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", qPrintable(operation), name);
            };
            row("same") << operation << base << QString() << true;
            Call blanks = base;
            blanks.context = {u""_s, u"Ready?"_s, u" \t"_s, u"Go!"_s};
            row("blank sentences added") << operation << blanks << QString() << true;
            Call context = base;
            context.context = {u"Ready?"_s, u"Stop!"_s};
            row("context") << operation << context << QString() << false;
            Call source = base;
            source.source = u"French"_s;
            row("source language") << operation << source << QString() << false;
            Call target = base;
            target.target = u"Japanese"_s;
            row("target language") << operation << target << QString() << false;
            Call text = base;
            text.text = u"Run"_s;
            row("text") << operation << text << QString() << false;
            // The second call repeats the first exactly, but the model is changed to gpt-4o
            // between the two calls.
            row("model") << operation << base << u"gpt-4o"_s << false;
        }
    }

    // The server returns the word answer for every operation; the sentence services just pass its
    // text on, which is enough to count hits.
    void whatChangesTheCacheKey()
    {
        QFETCH(QString, operation);
        QFETCH(Call, second);
        QFETCH(QString, model);
        QFETCH(bool, cached);
        m_rig.server->on(u"POST"_s, kProxyPath, chat(kWordAnswer));
        QVERIFY(!run({.operation = operation}).fromCache);
        // The model is switched only after the first answer was cached.
        if (!model.isEmpty())
            m_config->setModel(model);
        QCOMPARE(run(second).fromCache, cached);
        // A hit sends nothing more: one request in all, otherwise two.
        QCOMPARE(requests(), cached ? 1 : 2);
    }

    void providersWireTheServices()
    {
        Providers providers;
        // Non-owning pointers with do-nothing deleters, so disposing the container does not delete
        // the rig's store or the test's client.
        providers.overrideWithValue(secureStoreProvider,
                                    std::shared_ptr<SecureStore>(m_rig.store.get(), [](SecureStore*) {}));
        providers.overrideWithValue(apiClientProvider, std::shared_ptr<ApiClient>(m_api.get(), [](ApiClient*) {}));
        providers.read(currentProfileIdProvider).set(21);
        m_rig.server->on(u"POST"_s, kProxyPath, chat(kWordAnswer));

        QVERIFY(providers.read(openAiConfigServiceProvider).getUseServerProxy());
        // The limiter provider hands back the same object on every read.
        QCOMPARE(&providers.read(rateLimiterProvider), &providers.read(rateLimiterProvider));
        WordLookupService& words = providers.read(wordLookupServiceProvider);
        QCOMPARE(resultOf(words.lookup({}, u"English"_s, u"Chinese"_s, u"go"_s)).text, u"to move fast on foot"_s);
        // The current profile id 21 set in the container reaches the request body.
        QCOMPARE(jsonText(m_rig.server->lastRequest().json()["profile_id"]), u"21"_s);

        // With no current profile, the body leaves profile_id out entirely.
        providers.read(currentProfileIdProvider).set(std::nullopt);
        SentenceAiService& sentences = providers.read(sentenceAiServiceProvider);
        QCOMPARE(resultOf(sentences.translateSentence({}, u"Go."_s, u"English"_s, u"Chinese"_s)).failure, QString());
        QVERIFY(!m_rig.server->lastRequest().json().contains("profile_id"));
        // One limiter for both services.
        auto* limiter = dynamic_cast<TokenBucketRateLimiter*>(&providers.read(rateLimiterProvider));
        QVERIFY(limiter);
        // Each service took one of 10 tokens from its own bucket in the single shared limiter.
        QCOMPARE(limiter->tokens(RateLimitKeys::wordLookup), std::optional(9));
        QCOMPARE(limiter->tokens(RateLimitKeys::sentenceTranslate), std::optional(9));
        // Disposed here, while the rig's store and the client the container points at still exist.
        providers.disposeAll();
    }
};

// Runs the cases with a core application and no GUI.
QTEST_GUILESS_MAIN(TstAiServices)
#include "tst_ai_services.moc"
