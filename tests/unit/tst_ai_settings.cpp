/*
 * Tests three parts of the study feature's AI support. The first is the config service, which
 * reads and writes the key, address, model and proxy flag through a SecureStoreImpl over the
 * sandboxed PreferencesStore. The second is the pair of failure types, AiRequestFailure and
 * AiQuotaLimitFailure, checked through their text forms. The third is TokenBucketRateLimiter,
 * driven by a clock moved by hand. init builds the sandbox before the store and cleanup tears them
 * down in reverse, so each test starts from the fresh-install state that freshInstallUsesTheProxy
 * checks.
 */
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/data/open_ai_config_service.h"
#include "features/study/domain/ai_failures.h"
#include "support/service_sandbox.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Returns a typed empty optional; QTest checks each row value against its column's type, and a
// bare std::nullopt would be a nullopt_t, not a std::optional<QString>.
std::optional<QString> none()
{
    return std::nullopt;
}

// A steady clock the test moves by hand.
struct ManualClock {
    // Starts at an arbitrary point far from the clock's epoch, which the tests then move forward
    // in whole seconds and minutes.
    TokenBucketRateLimiter::TimePoint now{std::chrono::hours(100)};

    TokenBucketRateLimiter::Now source()
    {
        // The lambda captures this and reads now on every call, so the limiter sees each change to
        // now at once; the clock must therefore outlive any limiter built from it.
        return [this] { return now; };
    }
};

} // namespace

// Registers std::optional<QString> with the meta-type system so it can be a QTest column type and
// be read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

// The AI settings in the protected store, the two failure types, and the
// client-side limiter.
class TstAiSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<SecureStoreImpl> m_store;

private slots:
    void init()
    {
        // The sandbox receives AppLogService::resetForTests as a hook and provides the home
        // directory checked on the next line.
        m_sandbox = std::make_unique<test::ServiceSandbox>(&AppLogService::resetForTests);
        QVERIFY(m_sandbox->home().isValid());
        // Built only after the sandbox exists, so PreferencesStore::instance() is taken inside the
        // sandboxed home.
        m_store = std::make_unique<SecureStoreImpl>(PreferencesStore::instance());
    }

    void cleanup()
    {
        // The store is reset first because it holds the preferences of the sandbox that is reset
        // next.
        m_store.reset();
        m_sandbox.reset();
    }

    // ---- settings --------------------------------------------------------------

    void freshInstallUsesTheProxy()
    {
        const OpenAiConfigService config(*m_store);
        // With nothing stored, the proxy flag reads as on and the address and key as absent, while
        // the model falls back to a fixed default instead of being absent.
        QVERIFY(config.getUseServerProxy());
        QCOMPARE(config.getApiBaseUrl(), none());
        QCOMPARE(config.getApiKey(), none());
        QCOMPARE(config.getModel(), u"gpt-4o-mini"_s);
    }

    void settersTrimAndTheFlagReadsStrictly()
    {
        OpenAiConfigService config(*m_store);
        // Each setter trims its input, including a leading ideographic space U+3000 and a trailing
        // newline, and the trimmed value is what lands in the store, as the raw read shows.
        config.setModel(u"  gpt-4o \t"_s);
        config.setApiBaseUrl(u" https://api.example.com/v1/ "_s);
        config.setApiKey(u"\u3000sk-abc\n"_s);
        QCOMPARE(m_store->read(u"openai_model"_s), std::optional(u"gpt-4o"_s));
        QCOMPARE(config.getModel(), u"gpt-4o"_s);
        QCOMPARE(config.getApiBaseUrl(), std::optional(u"https://api.example.com/v1/"_s));
        QCOMPARE(config.getApiKey(), std::optional(u"sk-abc"_s));

        config.setUseServerProxy(false);
        // The flag is stored as the text "0" or "1".
        QCOMPARE(m_store->read(u"openai_use_server_proxy"_s), std::optional(u"0"_s));
        QVERIFY(!config.getUseServerProxy());
        config.setUseServerProxy(true);
        QCOMPARE(m_store->read(u"openai_use_server_proxy"_s), std::optional(u"1"_s));
        QVERIFY(config.getUseServerProxy());
        // Only "1" means on.
        m_store->write(u"openai_use_server_proxy"_s, u"true"_s);
        // Any other text, even "true", reads as off.
        QVERIFY(!config.getUseServerProxy());

        // A stored empty model stays empty; only an absent one is the default.
        config.setModel(u"   "_s);
        QCOMPARE(config.getModel(), QString());
        m_store->remove(u"openai_model"_s);
        QCOMPARE(config.getModel(), u"gpt-4o-mini"_s);

        // The values outlive the service.
        const OpenAiConfigService again(*m_store);
        QCOMPARE(again.getApiKey(), std::optional(u"sk-abc"_s));
    }

    void validate_data()
    {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<bool>("valid");
        // Only a key and an address are required; the model may be absent, but a key, address or
        // model that is present and blank after trimming makes the set invalid.
        const std::optional<QString> key = u"sk-1"_s;
        const std::optional<QString> url = u"https://a.example"_s;
        QTest::newRow("key and address") << key << url << none() << true;
        QTest::newRow("with a model") << key << url << std::optional(u"gpt-4o"_s) << true;
        QTest::newRow("blank model") << key << url << std::optional(u"  "_s) << false;
        QTest::newRow("blank key") << std::optional(u" \t"_s) << url << none() << false;
        QTest::newRow("blank address") << key << std::optional(QString()) << none() << false;
        QTest::newRow("no key") << none() << url << none() << false;
        QTest::newRow("no address") << key << none() << std::optional(u"m"_s) << false;
    }

    void validate()
    {
        QFETCH(std::optional<QString>, key);
        QFETCH(std::optional<QString>, url);
        QFETCH(std::optional<QString>, model);
        QFETCH(bool, valid);
        QCOMPARE(OpenAiConfigService::validate(key, url, model), valid);
    }

    // ---- failures --------------------------------------------------------------

    void displayCode_data()
    {
        QTest::addColumn<std::optional<QString>>("traceId");
        QTest::addColumn<QString>("expected");
        // displayCode appends a slash and the trimmed trace id to the code; an absent or blank id
        // leaves just the code.
        QTest::newRow("trace id") << std::optional(u"  abc "_s) << u"AI_HTTP_502/abc"_s;
        QTest::newRow("no trace id") << none() << u"AI_HTTP_502"_s;
        QTest::newRow("blank trace id") << std::optional(u" \t "_s) << u"AI_HTTP_502"_s;
    }

    void displayCode()
    {
        QFETCH(std::optional<QString>, traceId);
        QFETCH(QString, expected);
        QCOMPARE(AiRequestFailure(u"AI_HTTP_502"_s, u"bad gateway"_s, 502, traceId).displayCode(), expected);
    }

    void failureFromErrorBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("camel-case keys")
            << QByteArray(R"({"errorType":"X","message":"m"})")
            << u"AiRequestFailure(code: X, detail: m, statusCode: 400, traceId: fallback)"_s;
        // With no usable members, fromErrorBody uses the fallback code, the fixed default detail
        // and the fallback trace id it was given; the status code always comes from the caller.
        QTest::newRow("empty object") << QByteArray("{}")
                                      << u"AiRequestFailure(code: AI_HTTP_400, detail: AI request failed, "
                                         "statusCode: 400, traceId: fallback)"_s;
        // When both spellings are present, snake-case error_type wins over errorType and detail
        // wins over message; a number such as 42 is turned into its text, and trace_id supplies
        // the trace id.
        QTest::newRow("snake case wins, values as text")
            << QByteArray(R"({"errorType":"Y","error_type":"Q","detail":42,"message":"m","trace_id":"t9"})")
            << u"AiRequestFailure(code: Q, detail: 42, statusCode: 400, traceId: t9)"_s;
        // A JSON null counts as missing, so error_type falls through to errorType, and detail,
        // with no message present, falls through to the default detail; camel-case traceId is read
        // too.
        QTest::newRow("null members fall through")
            << QByteArray(R"({"error_type":null,"errorType":"Z","detail":null,"traceId":"t2"})")
            << u"AiRequestFailure(code: Z, detail: AI request failed, statusCode: 400, traceId: t2)"_s;
    }

    void failureFromErrorBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // parseJsonObject is dereferenced without a check, so every row's body must parse as a
        // JSON object.
        const AiRequestFailure failure = AiRequestFailure::fromErrorBody(*parseJsonObject(body), u"AI_HTTP_400"_s, 400,
                                                                         u"fallback"_s);
        QCOMPARE(failure.toString(), text);
        // message() is expected to return the same text as toString().
        QCOMPARE(failure.message(), text);
        QCOMPARE(failure.statusCode(), std::optional(400));
    }

    void clientFailures()
    {
        const AiRequestFailure missing = AiRequestFailure::configMissing();
        // Client-side failures carry no status code or trace id, and toString prints both as null.
        QCOMPARE(missing.toString(),
                 u"AiRequestFailure(code: AI_CLIENT_CONFIG_MISSING, detail: AI configuration "
                 "missing or invalid, statusCode: null, traceId: null)"_s);
        QCOMPARE(missing.displayCode(), u"AI_CLIENT_CONFIG_MISSING"_s);
        QCOMPARE(AiRequestFailure::rateLimited().detail(), u"Client-side rate limiter blocked this request"_s);
        QCOMPARE(AiRequestFailure::insecureEndpoint().code(), u"AI_CLIENT_INSECURE_ENDPOINT"_s);
        QCOMPARE(AiRequestFailure::insecureEndpoint().detail(),
                 u"直连地址必须使用 HTTPS（本机地址除外），否则密钥会以明文传输"_s);
        // httpStatus builds the code as AI_HTTP_ followed by the status, so 503 gives AI_HTTP_503,
        // and keeps the status as statusCode.
        const AiRequestFailure http = AiRequestFailure::httpStatus(503);
        QCOMPARE(http.code(), u"AI_HTTP_503"_s);
        QCOMPARE(http.detail(), u"AI request failed with HTTP 503"_s);
        QCOMPARE(http.statusCode(), std::optional(503));
    }

    void quotaFailure_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << QByteArray("{}") << u"云查询已达上限"_s
                                  << u"AiQuotaLimitFailure(detail: 云查询已达上限, limitInfo: null)"_s;
        // limit_info is kept only when it is a JSON object, so an array such as [1,2] is dropped
        // and printed as null; message supplies the detail when detail is missing.
        QTest::newRow("message, list dropped") << QByteArray(R"({"message":"quota","limit_info":[1,2]})") << u"quota"_s
                                               << u"AiQuotaLimitFailure(detail: quota, limitInfo: null)"_s;
        // detail wins over message, and a kept limit_info is printed as compact JSON with no
        // spaces.
        QTest::newRow("detail and limit info")
            << QByteArray(R"({"detail":"今日已用完","message":"m","limit_info":{"daily":20,"used":20}})")
            << u"今日已用完"_s << uR"(AiQuotaLimitFailure(detail: 今日已用完, limitInfo: {"daily":20,"used":20}))"_s;
    }

    void quotaFailure()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        const AiQuotaLimitFailure failure = AiQuotaLimitFailure::fromBody(*parseJsonObject(body));
        QCOMPARE(failure.detail(), detail);
        QCOMPARE(failure.toString(), text);
        QCOMPARE(failure.message(), text);
        // A default-constructed quota failure has the same default detail as one built from an
        // empty body.
        QCOMPARE(AiQuotaLimitFailure().detail(), u"云查询已达上限"_s);
    }

    // ---- limiter ---------------------------------------------------------------

    void tenAnswersEmptyOnlyTheirKind()
    {
        // Each key has a bucket of 10 tokens: ten checks and records a second apart empty the word
        // look-up bucket and leave the other two keys full.
        ManualClock clock;
        TokenBucketRateLimiter limiter(clock.source());
        for (int i = 0; i < 10; ++i) {
            QVERIFY2(limiter.canMakeRequest(RateLimitKeys::wordLookup), qPrintable(QString::number(i)));
            limiter.recordRequest(RateLimitKeys::wordLookup);
            clock.now += 1s;
        }
        QVERIFY(!limiter.canMakeRequest(RateLimitKeys::wordLookup));
        QCOMPARE(limiter.tokens(RateLimitKeys::wordLookup), std::optional(0));
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::sentenceGrammar));
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::sentenceTranslate));
        // Asking never takes a token.
        QCOMPARE(limiter.tokens(RateLimitKeys::sentenceGrammar), std::optional(10));

        // A minute after the first check (its last refill) one more.
        clock.now += 50s;
        // After the loop the clock is 10s past the first check; 50s more make exactly one whole
        // minute, which refills one token.
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        limiter.recordRequest(RateLimitKeys::wordLookup);
        QVERIFY(!limiter.canMakeRequest(RateLimitKeys::wordLookup));

        // Ten idle minutes fill the bucket, and no more.
        clock.now += 10min;
        // Ten minutes add ten tokens and reach the cap of 10; the extra hour that follows adds
        // nothing beyond it.
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        QCOMPARE(limiter.tokens(RateLimitKeys::wordLookup), std::optional(10));
        clock.now += 60min;
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        QCOMPARE(limiter.tokens(RateLimitKeys::wordLookup), std::optional(10));
    }

    void wholeMinutesCountFromTheLastRefill()
    {
        ManualClock clock; // 12:00:00
        TokenBucketRateLimiter limiter(clock.source());
        const QString key = RateLimitKeys::sentenceTranslate;
        // This first check, at 12:00:00, starts the refill timing; the ten records that follow
        // bring the bucket to 0 with no further check.
        QVERIFY(limiter.canMakeRequest(key));
        for (int i = 0; i < 10; ++i)
            limiter.recordRequest(key);
        QCOMPARE(limiter.tokens(key), std::optional(0));

        clock.now += 59s; // 12:00:59: nothing yet
        QVERIFY(!limiter.canMakeRequest(key));
        clock.now += 31s; // 12:01:30: one token, the next minute counts from here
        QVERIFY(limiter.canMakeRequest(key));
        QCOMPARE(limiter.tokens(key), std::optional(1));
        limiter.recordRequest(key);
        clock.now += 30s; // 12:02:00: not yet
        // Only 30s have passed since the refill at 12:01:30; the half-minute before that refill
        // was not carried over.
        QVERIFY(!limiter.canMakeRequest(key));
        clock.now += 30s; // 12:02:30
        QVERIFY(limiter.canMakeRequest(key));
        QCOMPARE(limiter.tokens(key), std::optional(1));
    }

    void unknownKindAndIdleFullBucket()
    {
        ManualClock clock;
        TokenBucketRateLimiter limiter(clock.source());
        // Recording a key that was never checked creates no bucket, so tokens() stays empty
        // instead of reporting a count.
        limiter.recordRequest(u"never_asked"_s);
        QCOMPARE(limiter.tokens(u"never_asked"_s), std::optional<int>());
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        clock.now += 5min;
        // A full bucket stays at 10 after five idle minutes, because refills never go past the
        // cap.
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        QCOMPARE(limiter.tokens(RateLimitKeys::wordLookup), std::optional(10));
    }

    void realClockByDefault()
    {
        // Without a clock source the limiter reads real time; the test ends well within a minute,
        // so no refill hides the one token spent.
        TokenBucketRateLimiter limiter;
        QVERIFY(limiter.canMakeRequest(RateLimitKeys::wordLookup));
        limiter.recordRequest(RateLimitKeys::wordLookup);
        QCOMPARE(limiter.tokens(RateLimitKeys::wordLookup), std::optional(9));
    }
};

QTEST_GUILESS_MAIN(TstAiSettings)
#include "tst_ai_settings.moc"
