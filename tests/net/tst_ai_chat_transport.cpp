/*
 * Drives ChatCompletionsClient against a loopback HTTP server held by the rig. It checks request
 * bodies and headers on both the proxied and the direct route, base-address and route rules, retry
 * counts and back-off waits, timeouts, body caps, answer-text extraction, and how each HTTP or
 * network outcome becomes a failure code. Before each test, init starts the rig and builds a fresh
 * ApiClient, OpenAiConfigService and client, and cleanup tears them down in reverse. The client's
 * sleep and jitter hooks are replaced so back-off is recorded in m_sleeps instead of waited out,
 * and the profile hook returns m_profile or throws. ask() runs one question, and outcomeOf()
 * flattens its result to one comparable line.
 */
#include "core/logging/app_log_service.h"
#include "features/study/data/chat_completions_client.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "support/event_loop.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/streaming_server.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::kSigningPhrase;
using test::RecordedRequest;
using test::Response;

// Lets QTest data columns and QFETCH carry a list of responses and an optional profile id;
// addColumn needs these types registered as metatypes.
Q_DECLARE_METATYPE(QList<parlowen::test::Response>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Proxied route path, trailing slash included; handlers are registered on it exactly as written.
const QString kProxyPath = u"/api/ai/openai/chat/completions/"_s;
// Direct route path, expected whenever the configured base address normalises to the bare server
// address or to one ending in a single /v1.
const QString kDirectPath = u"/v1/chat/completions"_s;
// Direct-route key. It contains the word secret, so directHeadersCarryTheKeyOnly can search log
// lines for that word to spot the key.
const QString kKey = u"sk-proj-Zq8_secret-KEY.42"_s;
// Value the fake jitter always returns, so each recorded wait is the base delay plus 7; for
// example, 400 ms is recorded as 407.
constexpr int kJitter = 7;
// The prompt of question() as JSON text.
const QByteArray kPromptJson = "PROMPT \\\"引号\\\"";

// Builds the question every test sends, with only the model varying. The prompt holds double
// quotes and non-ASCII text and the context holds a newline, so the expected bodies also check
// JSON escaping.
ChatQuestion question(const QString& model = u"gpt-4o-mini"_s)
{
    return ChatQuestion{.model = model,
                        .systemText = u"SYS"_s,
                        .prompt = u"PROMPT \"引号\""_s,
                        .queryText = u"run"_s,
                        .contextText = u"a \nb"_s,
                        .sourceLanguage = u"English"_s,
                        .targetLanguage = u"Chinese"_s};
}

ChatOperation operationNamed(const QString& name)
{
    if (name == u"word")
        return ChatOperation::wordLookup();
    if (name == u"grammar")
        return ChatOperation::grammar();
    // Any other name, translation included, yields the translation operation, which is ask()'s
    // default.
    return ChatOperation::translation();
}

// The outcome of a question as one line: the answer, or the failure.
QString outcomeOf(QCoro::Task<QString> task)
{
    // Quota failures are matched first and reported by their detail. Other request failures are
    // reported by display code, for example failure AI_HTTP_500/t1. Any other exception escapes to
    // the test.
    try {
        return u"answer "_s + awaitTask(std::move(task));
    } catch (const AiQuotaLimitFailure& failure) {
        return u"quota "_s + failure.detail();
    } catch (const AiRequestFailure& failure) {
        return u"failure "_s + failure.displayCode();
    }
}

Response chat(const QString& content)
{
    // Canned 200 answer whose JSON body comes from the fake server's chat-completion helper, with
    // the given content.
    return Response::json(test::FakeServer::chatCompletionBody(content));
}

QString md5(const QString& text)
{
    // Lower-case hex of the MD5 of the UTF-8 bytes, as toHex gives it; the proxy signature checks
    // compare against this.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void addBodyRows()
{
    // Rows for body(): route, model, profile id, whether the profile hook throws, and the exact
    // bytes expected. The comparison is byte for byte, so key order, number format and escaping
    // all count.
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("model");
    QTest::addColumn<std::optional<qint64>>("profile");
    QTest::addColumn<bool>("profileFails");
    QTest::addColumn<QByteArray>("expected");

    // Keys every request starts with; MODEL and PROMPT_JSON are placeholders filled per row.
    const QByteArray head = R"({"model":"MODEL","messages":[{"role":"system","content":"SYS"},)"
                            R"({"role":"user","content":"PROMPT_JSON"}],"temperature":0.2,)"
                            R"("response_format":{"type":"text"})";
    // Query keys sent only on the proxied route; the direct rows leave them out.
    const QByteArray proxyKeys = R"(,"query_type":"TRANSLATE","query_text":"run","context_text":"a \nb",)"
                                 R"("source_language":"English","target_language":"Chinese")";
    const auto body = [&](const char* model, const QByteArray& middle, const QByteArray& tail) {
        // Joins the head, then the route's extra keys, then the token keys, then the closing
        // brace. For example, the first row gives the head with gpt-4o-mini, then the proxy keys,
        // then profile_id 7, then max_tokens 200.
        return QByteArray(head).replace("MODEL", model).replace("PROMPT_JSON", kPromptJson) + middle + tail + "}";
    };
    const QByteArray plain = R"(,"max_tokens":200)";
    // Reasoning models get max_output_tokens and a low reasoning effort in place of max_tokens.
    const QByteArray reasoning = R"(,"max_output_tokens":200,"reasoning":{"effort":"low"})";

    // With a readable profile, the proxied body adds profile_id after the query keys and before
    // the token keys.
    QTest::newRow("proxy with profile") << true << u"gpt-4o-mini"_s << std::optional<qint64>(7) << false
                                        << body("gpt-4o-mini", proxyKeys + R"(,"profile_id":7)", plain);
    QTest::newRow("proxy without profile")
        << true << u"gpt-4o"_s << std::optional<qint64>() << false << body("gpt-4o", proxyKeys, plain);
    // A throwing profile hook does not stop the request; the body equals the one sent with no
    // profile.
    QTest::newRow("proxy, profile unreadable")
        << true << u"gpt-4o"_s << std::optional<qint64>(7) << true << body("gpt-4o", proxyKeys, plain);
    // The direct route sends neither the query keys nor profile_id, even when a profile is set.
    QTest::newRow("direct ignores the profile")
        << false << u"gpt-4o"_s << std::optional<qint64>(7) << false << body("gpt-4o", {}, plain);
    // Reasoning models are recognised regardless of case, so O3-mini gets the reasoning keys.
    QTest::newRow("O3 in capitals") << true << u"O3-mini"_s << std::optional<qint64>(3) << false
                                    << body("O3-mini", proxyKeys + R"(,"profile_id":3)", reasoning);
    // DeepSeek-R1 counts as a reasoning model even in the middle of the name.
    QTest::newRow("DeepSeek-R1 anywhere, direct") << false << u"my-DeepSeek-R1-distill"_s << std::optional<qint64>()
                                                  << false << body("my-DeepSeek-R1-distill", {}, reasoning);
    // Only the r1 prefix is exercised here; r1-lite gets the reasoning keys.
    QTest::newRow("o1 and r1 prefixes") << false << u"r1-lite"_s << std::optional<qint64>() << false
                                        << body("r1-lite", {}, reasoning);
}

void addAnswerTextRows()
{
    // Rows for answerText(): a raw 200 body and the outcome line it must give, whether an answer
    // or the empty-response failure.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");
    // Every empty-answer case fails with this code instead of answering with an empty string.
    const QString empty = u"failure AI_EMPTY_RESPONSE"_s;
    // A string content is trimmed of spaces and the newline.
    QTest::newRow("content text trimmed")
        << QByteArray(R"({"choices":[{"message":{"content":"  hi \n"}}]})") << u"answer hi"_s;
    // Part objects give their text and plain strings are taken as they are, joined with no
    // separator, so a and b give ab.
    QTest::newRow("part object and plain text")
        << QByteArray(R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},"b"]}}]})") << u"answer ab"_s;
    // A part's content key works like text. Empty text, unknown objects, empty strings and numbers
    // add nothing, and the remaining ' c' trims to c.
    QTest::newRow("part content, empty parts skipped")
        << QByteArray(R"({"choices":[{"message":{"content":[{"content":" c"},{"text":""},{"x":1},"",3]}}]})")
        << u"answer c"_s;
    // A blank string content is final: neither the choice's text nor output_text is used, so this
    // fails as empty.
    QTest::newRow("blank content text is empty") << QByteArray(R"({"choices":[{"message":{"content":"  "},)"
                                                               R"("text":"t"}],"output_text":"o"})")
                                                 << empty;
    // Unlike a blank string, a content list that trims to nothing falls back to the choice's own
    // text, trimmed to t.
    QTest::newRow("empty parts fall to the choice text")
        << QByteArray(R"({"choices":[{"message":{"content":[" "]},"text":" t "}]})") << u"answer t"_s;
    QTest::newRow("choice text") << QByteArray(R"({"choices":[{"text":"  legacy "}]})") << u"answer legacy"_s;
    // An empty, null or missing choices list ends the search; top-level content and output_text
    // are not read.
    QTest::newRow("empty choices, output text ignored") << QByteArray(R"({"choices":[],"output_text":"x"})") << empty;
    QTest::newRow("null choices") << QByteArray(R"({"choices":null,"content":"x"})") << empty;
    QTest::newRow("no choices") << QByteArray(R"({"output_text":"x"})") << empty;
    // When choices is neither a list nor null, top-level content is tried first, then output_text,
    // each trimmed.
    QTest::newRow("choices an object, output text")
        << QByteArray(R"({"choices":{"a":1},"output_text":"  x  "})") << u"answer x"_s;
    QTest::newRow("choices an object, content first")
        << QByteArray(R"({"choices":"odd","content":" c ","output_text":"x"})") << u"answer c"_s;
    // A first choice that is not an object sends the search to the top level, where blank content
    // gives way to output_text.
    QTest::newRow("first choice not an object")
        << QByteArray(R"({"choices":["s"],"content":" ","output_text":"o"})") << u"answer o"_s;
    // A message with no content, and no fallback anywhere, fails as empty.
    QTest::newRow("nothing anywhere") << QByteArray(R"({"choices":[{"message":{}}]})") << empty;
}

// The word look-up's second request to a reasoning model.
QByteArray contentPartsBody()
{
    // Expected second request body. The system and user texts become lists of text parts, the
    // token cap drops to 120 and sits before response_format, and the proxy keys carry WORD and
    // profile 4.
    return QByteArray(R"({"model":"o1-mini","messages":[{"role":"system","content":[{"type":"text","text":"SYS"}]},)"
                      R"({"role":"user","content":[{"type":"text","text":"PROMPT_JSON"}]}],)"
                      R"("temperature":0.2,"max_output_tokens":120,"reasoning":{"effort":"low"},)"
                      R"("response_format":{"type":"text"},"query_type":"WORD","query_text":"run",)"
                      R"("context_text":"a \nb","source_language":"English","target_language":"Chinese",)"
                      R"("profile_id":4})")
        .replace("PROMPT_JSON", kPromptJson);
}

} // namespace

// The chat-completions path the AI services share, against a real HTTP
// server on loopback: both routes, bodies and headers, retries and back-off,
// the answer text and every failure mapping.
class TstAiChatTransport : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    // Built from the rig per test. Its saved token appears on proxied requests, and a proxied 401
    // clears it.
    std::unique_ptr<ApiClient> m_api;
    // Settings backed by the rig's store; routeRules writes the store keys directly and route()
    // picks them up.
    std::unique_ptr<OpenAiConfigService> m_config;
    std::unique_ptr<ChatCompletionsClient> m_chat;
    // What the profile hook returns; init resets it to empty.
    std::optional<qint64> m_profile;
    // When set, the profile hook throws instead of returning m_profile.
    bool m_profileFails = false;
    // Each back-off delay in milliseconds, in the order passed to the fake sleep.
    QList<int> m_sleeps;
    // Each bound passed to the fake jitter; statuses() checks that all of them match the
    // operation.
    QList<int> m_jitterBounds;

    // Rebuilds the client and replaces any earlier one. attemptTimeout is passed through
    // unchanged, and only the timeout tests set it.
    void makeClient(std::optional<std::chrono::milliseconds> attemptTimeout = std::nullopt)
    {
        ChatTransportTuning tuning;
        // Records the delay and completes without suspending, so retry tests pay no real waiting
        // time.
        tuning.sleep = [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
            m_sleeps << int(delay.count());
            co_return;
        };
        // Records the bound and always answers kJitter, so delays are predictable.
        tuning.jitter = [this](int bound) {
            m_jitterBounds << bound;
            return kJitter;
        };
        tuning.attemptTimeout = attemptTimeout;
        // The hook captures this, so it reads m_profile and m_profileFails at call time; body()
        // can therefore set them after init has built the client.
        m_chat = std::make_unique<ChatCompletionsClient>(
            *m_config, *m_api,
            [this]() -> std::optional<qint64> {
                // Simulates an unreadable profile; the body rows expect the request to go on
                // without profile_id.
                if (m_profileFails)
                    throw std::runtime_error("no registry");
                return m_profile;
            },
            std::move(tuning));
    }

    // Switches to the direct route with the given base address and kKey through the config's
    // setters.
    void useDirect(const QString& baseUrl)
    {
        m_config->setUseServerProxy(false);
        m_config->setApiBaseUrl(baseUrl);
        m_config->setApiKey(kKey);
    }

    // The proxied route needs no set-up, because the fresh config from init already reaches the
    // rig server's proxy path.
    void useRoute(bool proxy)
    {
        if (!proxy)
            useDirect(m_rig.server->baseUrl());
    }

    QString path(bool proxy) const { return proxy ? kProxyPath : kDirectPath; }

    // The route is read inside the task, so its refusals come out of it.
    QCoro::Task<QString> ask(ChatQuestion q = question(), QString operation = u"translation"_s)
    {
        // Parameters are taken by value so they stay alive in the coroutine frame across the
        // suspension; the operation name is mapped here.
        auto asking = m_chat->ask(m_chat->route(), std::move(q), operationNamed(operation));
        co_return co_await std::move(asking);
    }

private slots:
    // QTest calls this before each test function and each data row, so every row starts with a new
    // server, client and empty recordings.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_config = std::make_unique<OpenAiConfigService>(*m_rig.store);
        m_profile.reset();
        m_profileFails = false;
        m_sleeps.clear();
        m_jitterBounds.clear();
        // Built last, because the client is constructed from the config and API client just made.
        makeClient();
    }

    void cleanup()
    {
        // Teardown runs in reverse order of construction: the client first, since it was built
        // from the config and API client, then the rig stops.
        m_chat.reset();
        m_config.reset();
        m_api.reset();
        m_rig.stop();
    }

    void body_data() { addBodyRows(); }

    // Sends one question and compares the whole recorded body; the server's ' fine ' also shows
    // that the answer is trimmed.
    void body()
    {
        QFETCH(bool, proxy);
        QFETCH(QString, model);
        QFETCH(std::optional<qint64>, profile);
        QFETCH(bool, profileFails);
        QFETCH(QByteArray, expected);
        m_profile = profile;
        m_profileFails = profileFails;
        useRoute(proxy);
        m_rig.server->on(u"POST"_s, path(proxy), chat(u" fine "_s));
        QCOMPARE(outcomeOf(ask(question(model))), u"answer fine"_s);
        // Exactly one request in every row, including the row whose profile hook throws.
        QCOMPARE(m_rig.server->requestCount(), 1);
        QCOMPARE(m_rig.server->lastRequest().body, expected);
    }

    // A saved session token must not reach the learner's own endpoint. Only the Bearer key is
    // sent, with no signing headers, and no log line shows the key or the Authorization header.
    void directHeadersCarryTheKeyOnly()
    {
        useDirect(m_rig.server->baseUrl());
        m_api->saveToken(u"tok-1"_s);
        m_rig.server->on(u"POST"_s, kDirectPath, chat(u"ok"_s));
        test::LogCapture log;
        QCOMPARE(outcomeOf(ask()), u"answer ok"_s);
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.header("Authorization"), "Bearer " + kKey.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Parlowen-Info"));
        QVERIFY(!request.hasHeader("Signature"));
        // Guards the loop below, which would pass vacuously if nothing were logged.
        QVERIFY(!log.lines().isEmpty());
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(u"secret"_s) && !line.contains(u"Authorization"_s), qPrintable(line));
        }
    }

    // Without a saved token, the proxied request has no Authorization header. With one, it carries
    // Token followed by the token, and Signature is the MD5 of Parlowen-Info, the body and the
    // signing phrase joined in that order.
    void proxyHeadersAreSignedWithTheToken()
    {
        m_rig.server->on(u"POST"_s, kProxyPath, chat(u"ok"_s));
        QCOMPARE(outcomeOf(ask()), u"answer ok"_s);
        RecordedRequest request = m_rig.server->lastRequest();
        QVERIFY(!request.hasHeader("Authorization"));

        m_api->saveToken(u"tok-9"_s);
        QCOMPARE(outcomeOf(ask()), u"answer ok"_s);
        request = m_rig.server->lastRequest();
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok-9"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QString info = QString::fromLatin1(request.header("Parlowen-Info"));
        QVERIFY(!info.isEmpty());
        QCOMPARE(QString::fromLatin1(request.header("Signature")),
                 md5(info + QString::fromUtf8(request.body) + kSigningPhrase));
    }

    void proxiedRetriesAreSignedAgainWithTheCurrentToken()
    {
        m_api->saveToken(u"tok-old"_s);
        // The first handler saves a new token while the request is in flight and answers 503. The
        // retry must carry the new token, so headers are built again for each attempt.
        m_rig.server->onSequence(u"POST"_s, kProxyPath,
                                 QList<test::FakeServer::Handler>{
                                     [this](const RecordedRequest&) {
                                         m_api->saveToken(u"tok-new"_s);
                                         return Response::text("busy", 503);
                                     },
                                     [](const RecordedRequest&) { return chat(u"ok"_s); },
                                 });
        QCOMPARE(outcomeOf(ask()), u"answer ok"_s);
        const QList<RecordedRequest> requests = m_rig.server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Token tok-old"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Token tok-new"));
    }

    void baseAddressNormalisation_data()
    {
        // Suffixes added to the server address, which the test also prefixes with blanks. Blanks
        // and trailing slashes are dropped, and /v1 is added only when the address does not
        // already end in it, so /v1/v1 stays as is and an /openai prefix is kept.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");
        QTest::newRow("bare") << QString() << kDirectPath;
        QTest::newRow("/v1/") << u"/v1/"_s << kDirectPath;
        QTest::newRow("/v1") << u"/v1"_s << kDirectPath;
        QTest::newRow("//") << u"//"_s << kDirectPath;
        QTest::newRow("/v1//") << u"/v1//"_s << kDirectPath;
        QTest::newRow("blanks") << u"/v1/  \t"_s << kDirectPath;
        QTest::newRow("/v1/v1 keeps one") << u"/v1/v1"_s << u"/v1/v1/chat/completions"_s;
        QTest::newRow("a prefix stays") << u"/openai/v1/"_s << u"/openai/v1/chat/completions"_s;
    }

    void baseAddressNormalisation()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, path);
        // Leading blanks are part of every case, so trimming is exercised in all rows.
        useDirect(u"  "_s + m_rig.server->baseUrl() + suffix);
        m_rig.server->on(u"POST"_s, path, chat(u"ok"_s));
        QCOMPARE(outcomeOf(ask()), u"answer ok"_s);
        QCOMPARE(m_rig.server->lastRequest().path, path);
    }

    void statuses_data()
    {
        // Rows for statuses(): route, operation, the responses served in turn, the expected
        // outcome line, request count and recorded waits. Waits minus kJitter double from a base
        // of 400 ms for word and 500 ms otherwise, for example 407, 807, 1607.
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<Response>>("responses");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<int>>("sleeps");

        const Response busy = Response::text("busy", 503);
        const QList<Response> twoBusy{busy, busy, chat(u"done"_s)};
        // A quota answer: error_type names the quota, and detail carries the message a quota
        // failure reports.
        const Response quota = Response::json({{"error_type", "AI_QUOTA_DAILY_REACHED"}, {"detail", "今日已达上限"}},
                                              429);
        // Trace header in capitals with blanks around the value; the outcome expects it matched
        // regardless of case and trimmed to t1.
        const Response traced = Response::text("oops", 500).withHeader("X-PARLOWEN-AI-TRACE", " t1 ");

        // Two 503s are retried and the third answer succeeds: three requests and two waits.
        QTest::newRow("word: 503 503 200")
            << true << u"word"_s << twoBusy << u"answer done"_s << 3 << QList<int>{407, 807};
        QTest::newRow("translation: 503 503 200, direct")
            << false << u"translation"_s << twoBusy << u"answer done"_s << 3 << QList<int>{507, 1007};
        QTest::newRow("word: 503 three times") << true << u"word"_s << QList<Response>{busy} << u"failure AI_HTTP_503"_s
                                               << 3 << QList<int>{407, 807, 1607};
        QTest::newRow("grammar: 503 three times")
            << false << u"grammar"_s << QList<Response>{busy} << u"failure AI_HTTP_503"_s << 3 << QList<int>{507, 1007};
        // A 400 is not retried: one request and no wait.
        QTest::newRow("400 at once") << true << u"word"_s << QList<Response>{Response::text("bad", 400)}
                                     << u"failure AI_HTTP_400"_s << 1 << QList<int>{};
        // A 200 whose body is cut-off JSON fails as invalid JSON, without retry.
        QTest::newRow("malformed JSON") << false << u"translation"_s
                                        << QList<Response>{Response::text("{\"choices\": [", 200, "application/json")}
                                        << u"failure AI_CLIENT_INVALID_JSON"_s << 1 << QList<int>{};
        // Valid JSON that is not an object maps to AI_CLIENT_UNKNOWN.
        QTest::newRow("JSON list") << true << u"translation"_s << QList<Response>{Response::json({1, 2})}
                                   << u"failure AI_CLIENT_UNKNOWN"_s << 1 << QList<int>{};
        QTest::newRow("empty choices") << true << u"translation"_s
                                       << QList<Response>{Response::json(
                                              {{"choices", Json::array()}, {"output_text", "x"}})}
                                       << u"failure AI_EMPTY_RESPONSE"_s << 1 << QList<int>{};
        // On the proxy, a quota error_type yields a quota failure carrying the detail text.
        QTest::newRow("quota on the proxy")
            << true << u"word"_s << QList<Response>{quota} << u"quota 今日已达上限"_s << 1 << QList<int>{};
        // The same body from a direct endpoint is a plain failure whose code is the error_type.
        QTest::newRow("quota marks on a direct answer")
            << false << u"word"_s << QList<Response>{quota} << u"failure AI_QUOTA_DAILY_REACHED"_s << 1 << QList<int>{};
        // A proxied 403 with limit_info also counts as quota and reports its message.
        QTest::newRow("proxy 403 with limit info")
            << true << u"grammar"_s
            << QList<Response>{Response::json({{"message", "limit"}, {"limit_info", {{"daily", 5}}}}, 403)}
            << u"quota limit"_s << 1 << QList<int>{};
        // A 429 is not retried. It becomes a quota failure only when its JSON body carries quota
        // marks.
        QTest::newRow("proxy 429 not JSON") << true << u"word"_s << QList<Response>{Response::text("slow down", 429)}
                                            << u"failure AI_HTTP_429"_s << 1 << QList<int>{};
        QTest::newRow("proxy 429 without quota marks")
            << true << u"word"_s << QList<Response>{Response::json({{"detail", "throttled"}}, 429)}
            << u"failure AI_HTTP_429"_s << 1 << QList<int>{};
        // A 500 is retried like a 503, and the trimmed trace id follows the code after a slash.
        QTest::newRow("trace header any case") << true << u"translation"_s << QList<Response>{traced}
                                               << u"failure AI_HTTP_500/t1"_s << 3 << QList<int>{507, 1007};
        // On a 502, the body's error_type becomes the code and its trace_id wins over the
        // header's.
        QTest::newRow("body trace id wins")
            << true << u"translation"_s
            << QList<Response>{Response::json({{"error_type", "AI_UPSTREAM"}, {"trace_id", "b7"}}, 502)
                                   .withHeader("x-parlowen-ai-trace", "h1")}
            << u"failure AI_UPSTREAM/b7"_s << 3 << QList<int>{507, 1007};
        // A 307 is reported as a failure; its Location is not followed and it is not retried.
        QTest::newRow("redirect not followed")
            << false << u"translation"_s
            << QList<Response>{Response{.status = 307, .headers = {{"Location", "/elsewhere"}}}}
            << u"failure AI_HTTP_307"_s << 1 << QList<int>{};
    }

    // Checks the outcome, the request count and the recorded waits, and requires every jitter
    // bound to be 200 for word and 250 for other operations.
    void statuses()
    {
        QFETCH(bool, proxy);
        QFETCH(QString, operation);
        QFETCH(QList<Response>, responses);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        QFETCH(QList<int>, sleeps);
        useRoute(proxy);
        // A one-item list such as {busy} answers every attempt, as the three-request rows show.
        m_rig.server->onSequence(u"POST"_s, path(proxy), responses);
        QCOMPARE(outcomeOf(ask(question(), operation)), outcome);
        QCOMPARE(m_rig.server->requestCount(), requests);
        QCOMPARE(m_sleeps, sleeps);
        const int bound = operation == u"word" ? 200 : 250;
        for (int b : std::as_const(m_jitterBounds))
            QCOMPARE(b, bound);
    }

    // Reads the failure's fields directly. An empty-choices 200 keeps status 200, a generic detail
    // and the header's trace id; an empty body fails before any status or trace is attached.
    void failureDetails()
    {
        m_rig.server->on(u"POST"_s, kProxyPath,
                         Response::json({{"choices", Json::array()}}).withHeader("X-Parlowen-Ai-Trace", "tr"));
        try {
            awaitTask(ask());
            QFAIL("no failure");
        } catch (const AiRequestFailure& failure) {
            QCOMPARE(failure.code(), u"AI_EMPTY_RESPONSE"_s);
            QCOMPARE(failure.detail(), u"AI request failed"_s);
            QCOMPARE(failure.statusCode(), std::optional(200));
            QCOMPARE(failure.traceId(), std::optional(u"tr"_s));
        }
        m_rig.server->on(u"POST"_s, kProxyPath, Response::text("", 200, "application/json"));
        try {
            awaitTask(ask());
            QFAIL("no failure");
        } catch (const AiRequestFailure& failure) {
            QCOMPARE(failure.code(), u"AI_CLIENT_INVALID_JSON"_s);
            QVERIFY(!failure.detail().isEmpty());
            QCOMPARE(failure.statusCode(), std::optional<int>());
            QCOMPARE(failure.traceId(), std::optional<QString>());
        }
    }

    void slowAnswersTimeOut()
    {
        // With a 60 ms limit per attempt and an answer delayed by 1.5 s, every attempt times out:
        // three requests, then AI_CLIENT_TIMEOUT, with waits on the word base of 400 ms.
        makeClient(60ms);
        m_rig.server->on(u"POST"_s, kProxyPath, chat(u"late"_s).withDelay(1500));
        QCOMPARE(outcomeOf(ask(question(), u"word"_s)), u"failure AI_CLIENT_TIMEOUT"_s);
        QCOMPARE(m_rig.server->requestCount(), 3);
        QCOMPARE(m_sleeps, (QList<int>{407, 807}));
    }

    void aSlowFirstAttemptIsRetried()
    {
        // Only the first answer is delayed past the 1.5 s limit; the retry, after one 507 ms wait,
        // gets the quick answer.
        makeClient(1500ms);
        m_rig.server->onSequence(u"POST"_s, kProxyPath, {chat(u"late"_s).withDelay(5000), chat(u"quick"_s)});
        QCOMPARE(outcomeOf(ask()), u"answer quick"_s);
        QCOMPARE(m_rig.server->requestCount(), 2);
        QCOMPARE(m_sleeps, (QList<int>{507}));
    }

    // A chunked answer has no length to refuse it by: the client stops
    // taking it in at the cap, and does not ask again.
    void chunkedFloodStopsAtTheCap()
    {
        // Sizes: 256 MiB on offer, a 256 KiB client cap, and under 64 MiB allowed out in total.
        const qint64 mb = 1024 * 1024;
        test::StreamingServer flood({.bodyBytes = 256 * mb, .chunked = true});
        QVERIFY(flood.start());
        // The client's thread is busy while the answer pours in.
        flood.stallCallingThreadOnRequest(128 * mb, std::chrono::seconds(1));
        useDirect(flood.baseUrl());
        m_api->setMaxBodyBytes(256 * 1024);
        // Exceeding the cap surfaces as AI_CLIENT_UNKNOWN and is not retried.
        QCOMPARE(outcomeOf(ask()), u"failure AI_CLIENT_UNKNOWN"_s);
        // Past the cap, only what the sockets on either side buffer got out.
        QVERIFY2(flood.bytesWritten() < 64 * mb, qPrintable(QString::number(flood.bytesWritten())));
        QVERIFY(!flood.sentWhole());
        QCOMPARE(flood.requestCount(), 1);
    }

    void droppedConnections()
    {
        useDirect(m_rig.server->baseUrl());
        m_rig.server->on(u"POST"_s, kDirectPath, Response::dropped());
        // Dropped connections map to AI_CLIENT_NETWORK and are retried with the translation waits.
        QCOMPARE(outcomeOf(ask()), u"failure AI_CLIENT_NETWORK"_s);
        // Three attempts, two waits, one POST each: the server may have
        // taken every one of them.
        QCOMPARE(m_sleeps, (QList<int>{507, 1007}));
        // The count is read only after the server has handled every connection, so attempts it is
        // still handling are included.
        QVERIFY(m_rig.server->waitForAnswers());
        QCOMPARE(m_rig.server->requestCount(), 3);

        // A network failure that heals is retried into an answer.
        m_rig.server->clear();
        m_sleeps.clear();
        m_rig.server->onSequence(u"POST"_s, kDirectPath, {Response::dropped(), chat(u"back"_s)});
        QCOMPARE(outcomeOf(ask()), u"answer back"_s);
        QCOMPARE(m_rig.server->requestCount(), 2);
    }

    // A 401 from the proxy clears the saved token and emits unauthorizedEvents, which is polled
    // for since it may arrive later. A 401 from a direct endpoint leaves the token alone.
    void proxied401SignsOut()
    {
        m_api->saveToken(u"tok-1"_s);
        QSignalSpy signedOut(m_api.get(), &ApiClient::unauthorizedEvents);
        m_rig.server->on(u"POST"_s, kProxyPath, Response::json({{"detail", "Invalid token."}}, 401));
        QCOMPARE(outcomeOf(ask()), u"failure AI_HTTP_401"_s);
        QCOMPARE(m_api->loadToken(), std::optional<QString>());
        QTRY_VERIFY_WITH_TIMEOUT(!signedOut.isEmpty(), 15000);

        // A 401 from the learner's own endpoint says nothing about the session.
        m_api->saveToken(u"tok-2"_s);
        useDirect(m_rig.server->baseUrl());
        m_rig.server->on(u"POST"_s, kDirectPath, Response::json({{"error", {{"message", "bad key"}}}}, 401));
        QCOMPARE(outcomeOf(ask()), u"failure AI_HTTP_401"_s);
        QCOMPARE(m_api->loadToken(), std::optional(u"tok-2"_s));
    }

    void routeRules_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("https") << u"https://api.example.com/v1"_s << kKey
                               << u"https://api.example.com/v1/chat/completions"_s;
        QTest::newRow("HTTPS capitals") << u"HTTPS://api.example.com"_s << kKey
                                        << u"https://api.example.com/v1/chat/completions"_s;
        QTest::newRow("http loopback") << u"http://127.0.0.5:8080"_s << kKey
                                       << u"http://127.0.0.5:8080/v1/chat/completions"_s;
        QTest::newRow("http localhost") << u"http://LocalHost:11434/v1"_s << kKey
                                        << u"http://localhost:11434/v1/chat/completions"_s;
        QTest::newRow("http ::1") << u"http://[::1]:8000"_s << kKey << u"http://[::1]:8000/v1/chat/completions"_s;
        QTest::newRow("http elsewhere") << u"http://192.0.2.1"_s << kKey << u"AI_CLIENT_INSECURE_ENDPOINT"_s;
        QTest::newRow("http named host") << u"http://api.example.com/v1"_s << kKey << u"AI_CLIENT_INSECURE_ENDPOINT"_s;
        QTest::newRow("no scheme") << u"api.example.com"_s << kKey << u"AI_CLIENT_INSECURE_ENDPOINT"_s;
        QTest::newRow("other scheme") << u"ftp://127.0.0.1"_s << kKey << u"AI_CLIENT_INSECURE_ENDPOINT"_s;
        QTest::newRow("blank key first") << u"http://192.0.2.1"_s << u"  "_s << u"AI_CLIENT_CONFIG_MISSING"_s;
        QTest::newRow("blank address") << u" "_s << kKey << u"AI_CLIENT_CONFIG_MISSING"_s;
    }

    void routeRules()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, key);
        QFETCH(QString, outcome);
        m_config->setUseServerProxy(false);
        // Writes the raw store values, so route() sees them exactly as given, blanks included.
        m_rig.store->write(u"openai_api_url"_s, baseUrl);
        m_rig.store->write(u"openai_api_key"_s, key);
        try {
            // A row expects either the full address with kKey, or the code of the failure route()
            // throws.
            const ChatRoute route = m_chat->route();
            QVERIFY(!route.viaProxy);
            QCOMPARE(route.address.toString(), outcome);
            QCOMPARE(route.apiKey, kKey);
        } catch (const AiRequestFailure& failure) {
            QCOMPARE(failure.code(), outcome);
        }
    }

    // A refused plain-http address must fail before any connection is made: a catch-all handler is
    // registered, yet the server sees no request and no connection.
    void plainHttpElsewhereSendsNothing()
    {
        useDirect(u"http://192.0.2.1"_s);
        m_rig.server->on(u"*"_s, u"/*"_s, chat(u"never"_s));
        QCOMPARE(outcomeOf(ask()), u"failure AI_CLIENT_INSECURE_ENDPOINT"_s);
        // Lets any pending socket work run before the counts are read, so a late connection would
        // be seen.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_rig.server->requestCount(), 0);
        QCOMPARE(m_rig.server->connectionCount(), 0);
    }

    void answerText_data() { addAnswerTextRows(); }

    // Checks each body twice: through a full proxied request, and through the static extractText
    // on the parsed object. mid(7) strips the answer prefix, and failure rows expect no text.
    void answerText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        m_rig.server->on(u"POST"_s, kProxyPath, Response::text(body, 200, "application/json"));
        QCOMPARE(outcomeOf(ask()), outcome);
        QCOMPARE(ChatCompletionsClient::extractText(*parseJsonObject(body)).value_or(QString()),
                 outcome.startsWith(u"answer "_s) ? outcome.mid(7) : QString());
    }

    // The word look-up on a reasoning model asks again after an empty first answer, this time with
    // content parts, and the second body is compared byte for byte.
    void reasoningModelsAreAskedAgainInParts()
    {
        m_profile = 4;
        m_rig.server->onSequence(u"POST"_s, kProxyPath, {chat(u""_s), chat(u" second "_s)});
        QCOMPARE(outcomeOf(ask(question(u"o1-mini"_s), u"word"_s)), u"answer second"_s);
        const QList<RecordedRequest> requests = m_rig.server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].body, contentPartsBody());
        // Each attempt is signed over its own body.
        const QString info = QString::fromLatin1(requests[1].header("Parlowen-Info"));
        QCOMPARE(QString::fromLatin1(requests[1].header("Signature")),
                 md5(info + QString::fromUtf8(requests[1].body) + kSigningPhrase));
    }

    void secondRequestFailures_data()
    {
        // Limits on the second request: a blank second answer fails as empty after two requests,
        // and a quota answer there is a plain failure. Non-reasoning models and grammar ask only
        // once.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<Response>>("responses");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");
        const Response quota = Response::json({{"error_type", "AI_QUOTA_TOTAL_REACHED"}}, 429);
        QTest::newRow("empty twice") << u"o3"_s << u"word"_s << QList<Response>{chat(u" "_s)}
                                     << u"failure AI_EMPTY_RESPONSE"_s << 2;
        // The quota 429 on the second request is not retried, and outcomeOf reports it as a
        // failure rather than as quota.
        QTest::newRow("quota on the second is a plain failure")
            << u"o3"_s << u"word"_s << QList<Response>{chat(u""_s), quota} << u"failure AI_QUOTA_TOTAL_REACHED"_s << 2;
        QTest::newRow("not a reasoning model")
            << u"gpt-4o"_s << u"word"_s << QList<Response>{chat(u""_s)} << u"failure AI_EMPTY_RESPONSE"_s << 1;
        QTest::newRow("sentence operations ask once")
            << u"o3"_s << u"grammar"_s << QList<Response>{chat(u""_s)} << u"failure AI_EMPTY_RESPONSE"_s << 1;
    }

    void secondRequestFailures()
    {
        QFETCH(QString, model);
        QFETCH(QString, operation);
        QFETCH(QList<Response>, responses);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        m_rig.server->onSequence(u"POST"_s, kProxyPath, responses);
        QCOMPARE(outcomeOf(ask(question(model), operation)), outcome);
        QCOMPARE(m_rig.server->requestCount(), requests);
    }
};

// Runs the tests with a non-GUI application object; the moc include below supplies the Q_OBJECT
// code for this file's class.
QTEST_GUILESS_MAIN(TstAiChatTransport)
#include "tst_ai_chat_transport.moc"
