/*
 * Tests two things: how the start-up configuration text is parsed into InitData, and how
 * AppConfigService fetches, caches and reloads it. The parsing tests pass raw JSON text to
 * parseInitDataFromRawJson and check the known fields, the extra keys, the group settings and the
 * defaults. The service tests run AppConfigService against the rig's local server and secure
 * store, with failing answers made by the server's routes. The last test takes the start-up path
 * through Providers, which gets its address and signing phrase from environment variables, and
 * checks the signature header and that the cached value outlasts the providers.
 */
#include "core/di/core_providers.h"
#include "core/config/app_config_service.h"
#include "core/config/init_data.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/scoped_env.h"

#include <QCryptographicHash>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::closedPort;
using test::kSigningPhrase;
using test::Response;
using test::ScopedEnv;

class TstAppConfig : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;

private slots:
    // Qt Test calls init before each test function and each of its data rows, so every row starts
    // with a freshly started rig.
    void init() { QVERIFY(m_rig.start()); }

    void cleanup() { m_rig.stop(); }

    // ---- InitData -----------------------------------------------------------------

    void forceUpdate_data()
    {
        // The rows pin the rule: a bool is kept as it is, the text "true" in any case or "1" is
        // true, and any nonzero number is true (-2 and 0.5 count). Everything else is false,
        // including " true" with a space, "yes", null, an object and a missing key.
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("bool true") << uR"({"enable_force_update":true})"_s << true;
        QTest::newRow("bool false") << uR"({"enable_force_update":false})"_s << false;
        QTest::newRow("text true") << uR"({"enable_force_update":"true"})"_s << true;
        QTest::newRow("text TrUe") << uR"({"enable_force_update":"TrUe"})"_s << true;
        QTest::newRow("text 1") << uR"({"enable_force_update":"1"})"_s << true;
        QTest::newRow("number 1") << uR"({"enable_force_update":1})"_s << true;
        QTest::newRow("number -2") << uR"({"enable_force_update":-2})"_s << true;
        QTest::newRow("number 0.5") << uR"({"enable_force_update":0.5})"_s << true;
        QTest::newRow("number 0") << uR"({"enable_force_update":0})"_s << false;
        QTest::newRow("text 0") << uR"({"enable_force_update":"0"})"_s << false;
        QTest::newRow("text yes") << uR"({"enable_force_update":"yes"})"_s << false;
        QTest::newRow("text with spaces") << uR"({"enable_force_update":" true"})"_s << false;
        QTest::newRow("null") << uR"({"enable_force_update":null})"_s << false;
        QTest::newRow("object") << uR"({"enable_force_update":{}})"_s << false;
        QTest::newRow("absent") << u"{}"_s << false;
    }
    void forceUpdate()
    {
        QFETCH(QString, json);
        QFETCH(bool, expected);
        // The field is parsed from text rather than from a ready Json value, so each row tests the
        // conversion of a raw server answer.
        QCOMPARE(parseInitDataFromRawJson(json).enableForceUpdate, expected);
    }

    void newestVersion_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // Text is trimmed, so " 1.21.0\n" gives "1.21.0". Numbers become their text form, and null
        // or a missing key gives a null QString.
        QTest::newRow("text trimmed") << uR"({"newest_version":" 1.21.0\n"})"_s << u"1.21.0"_s;
        QTest::newRow("integer") << uR"({"newest_version":2})"_s << u"2"_s;
        QTest::newRow("double") << uR"({"newest_version":1.5})"_s << u"1.5"_s;
        QTest::newRow("null") << uR"({"newest_version":null})"_s << QString();
        QTest::newRow("absent") << u"{}"_s << QString();
    }
    void newestVersion()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(parseInitDataFromRawJson(json).newestVersion, expected);
    }

    void extraKeysKeepTheirOrderAndValues()
    {
        // Keys other than the two known ones go into extra in the order they arrived, and 1.0
        // stays 1.0 rather than becoming 1.
        const InitData data = parseInitDataFromRawJson(
            uR"({"z":1,"enable_force_update":"1","a":[1.0,"x"],"newest_version":"2.0","m":{"k":null}})"_s);
        QCOMPARE(QString::fromUtf8(dumpCompact(data.extra)), uR"({"z":1,"a":[1.0,"x"],"m":{"k":null}})"_s);
        // toJson writes the known keys first, with "1" normalized to true, and then the extras in
        // their original order.
        QCOMPARE(QString::fromUtf8(dumpCompact(data.toJson())),
                 uR"({"enable_force_update":true,"newest_version":"2.0","z":1,"a":[1.0,"x"],"m":{"k":null}})"_s);
        // Converting with toJson and back with fromJson gives an equal value, so equality also
        // covers extra.
        QCOMPARE(InitData::fromJson(data.toJson()), data);
    }

    void notAnObjectGivesTheDefault_data()
    {
        QTest::addColumn<QString>("text");
        // None of these texts is a JSON object (empty, not JSON at all, an array, a bare string),
        // and each must give the default InitData rather than fail.
        QTest::newRow("empty") << QString();
        QTest::newRow("garbage") << u"<html>"_s;
        QTest::newRow("array") << u"[]"_s;
        QTest::newRow("string") << uR"("x")"_s;
    }
    void notAnObjectGivesTheDefault()
    {
        QFETCH(QString, text);
        const InitData data = parseInitDataFromRawJson(text);
        QCOMPARE(data, InitData());
        QVERIFY(!data.enableForceUpdate);
        QCOMPARE(data.newestVersion, QString());
    }

    void groupSettings_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("fromServer");
        // qgConfigs is expected to return the server's value unchanged only when qg_configs holds
        // an object. A missing key, a string or an array falls back to defaultQgConfigs.
        QTest::newRow("object") << uR"({"qg_configs":{"webUrl":"w","qr_code_str":"q","id":"1"}})"_s << true;
        QTest::newRow("absent") << u"{}"_s << false;
        QTest::newRow("not an object") << uR"({"qg_configs":"x"})"_s << false;
        QTest::newRow("array") << uR"({"qg_configs":[]})"_s << false;
    }
    void groupSettings()
    {
        QFETCH(QString, json);
        QFETCH(bool, fromServer);
        const Json configs = parseInitDataFromRawJson(json).qgConfigs();
        if (fromServer) {
            QCOMPARE(QString::fromUtf8(dumpCompact(configs)), uR"({"webUrl":"w","qr_code_str":"q","id":"1"})"_s);
        } else {
            QVERIFY(configs == InitData::defaultQgConfigs());
            QVERIFY(configs.contains("webUrl") && configs.contains("qr_code_str") && configs.contains("id"));
        }
    }

    // Without a group from the server: the join page of the built-in group's
    // settings, its keys percent-encoded, and the group's number.
    void theBuiltInGroupComesFromTheSettings()
    {
        // The built-in group's settings are read from these variables, so they are set before
        // qgConfigs is called.
        test::ScopedEnv host("PARLOWEN_COMMUNITY_GROUP_HOST", "https://join.example");
        test::ScopedEnv number("PARLOWEN_COMMUNITY_GROUP_NUMBER", "123456789");
        test::ScopedEnv key("PARLOWEN_COMMUNITY_GROUP_KEY", "AbCdEfGhIjKlMnOpQrStUvWxYz01-_23");
        test::ScopedEnv qrKey("PARLOWEN_COMMUNITY_GROUP_QR_KEY", "zYxWvUtSrQpOnMlKjIhGfEdCbA98_-76");
        test::ScopedEnv authKey("PARLOWEN_COMMUNITY_GROUP_AUTH_KEY",
                                "aB+/cD0123456789aB+/cD0123456789aB+/cD0123456789aB+/cD012345678=");
        const Json configs = parseInitDataFromRawJson(u"{}"_s).qgConfigs();
        QVERIFY(configs == InitData::defaultQgConfigs());
        // The join link is the host, then "/cgi-bin/qm/qr?k=" with the key, "&jump_from=webapi",
        // and "&authKey=" with the auth key percent-encoded. In the auth key "+" becomes %2B, "/"
        // becomes %2F and "=" becomes %3D, while "-" and "_" in the plain key stay as they are.
        QCOMPARE(QString::fromStdString(configs["webUrl"].get<std::string>()),
                 u"https://join.example/cgi-bin/qm/qr?k=AbCdEfGhIjKlMnOpQrStUvWxYz01-_23&jump_from=webapi&authKey="
                 "aB%2B%2FcD0123456789aB%2B%2FcD0123456789aB%2B%2FcD0123456789aB%2B%2FcD012345678%3D"_s);
        // The QR string uses the QR key and ends in "&qr=1" instead of an authKey.
        QCOMPARE(QString::fromStdString(configs["qr_code_str"].get<std::string>()),
                 u"https://join.example/cgi-bin/qm/qr?k=zYxWvUtSrQpOnMlKjIhGfEdCbA98_-76&jump_from=webapi&qr=1"_s);
        QCOMPARE(QString::fromStdString(configs["id"].get<std::string>()), u"123456789"_s);
    }

    // ---- AppConfigService ---------------------------------------------------------------

    void fetchOn200CachesTheTextUnchanged()
    {
        // The spacing, the newline, the numeric flag and the non-ASCII key make sure that the
        // cached text is compared against the bytes exactly as they arrived, not against a
        // re-serialized form.
        const QByteArray raw = "{ \"newest_version\" : \"1.30.0\",\n \"enable_force_update\": 1, \"名\": \"值\" }";
        m_rig.server->on(u"GET"_s, u"/api/init/"_s,
                         Response{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = raw});
        // A token is saved on purpose, so the missing Authorization header shows that this fetch
        // leaves it out.
        auto api = m_rig.clientFor(m_rig.server->baseUrl() + u'/');
        api->saveToken(u"tok"_s);
        AppConfigService config(*m_rig.store);
        const InitData data = awaitTask(config.fetchAndSave(*api));
        QCOMPARE(data.newestVersion, u"1.30.0"_s);
        QVERIFY(data.enableForceUpdate);
        QCOMPARE(m_rig.store->read(SecureStoreKeys::initDataRawJson), std::optional<QString>(QString::fromUtf8(raw)));
        // load parses the cached text again and must give the same InitData as the fetch.
        QCOMPARE(config.load(), data);
        // Fetched without authentication.
        QVERIFY(!m_rig.server->lastRequest().hasHeader("Authorization"));
    }

    void fetchFailuresFallBackToTheCache_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("500") << u"500"_s;
        QTest::newRow("404") << u"404"_s;
        QTest::newRow("dropped") << u"dropped"_s;
        QTest::newRow("refused") << u"refused"_s;
        QTest::newRow("200 cut short") << u"cut"_s;
        QTest::newRow("200 chunked, cut between chunks") << u"chunkcut"_s;
        QTest::newRow("200 not json") << u"notjson"_s;
        QTest::newRow("200 json but no object") << u"array"_s;
        QTest::newRow("200 silent") << u"silent"_s;
    }
    void fetchFailuresFallBackToTheCache()
    {
        QFETCH(QString, failure);
        const auto fail = [&] {
            // "500" and "404" go through toInt into the status. Every other name replaces the
            // answer in one of the branches below, except "refused", whose route is never reached
            // because its client points at a closed port.
            Response answer = Response::text("oops", failure.toInt());
            if (failure == u"dropped")
                answer = Response::dropped();
            else if (failure == u"cut") // the connection ends 10 bytes into 100
                answer = Response::text(R"({"newest_")", 200, "application/json")
                             .withHeader("Content-Length", "100")
                             .withHeader("Connection", "close");
            else if (failure == u"chunkcut") // no final chunk before the close
                answer = Response::text("a\r\n{\"newest_v\r\n", 200, "application/json")
                             .withHeader("Transfer-Encoding", "chunked")
                             .withHeader("Connection", "close");
            else if (failure == u"notjson")
                answer = Response::text("<html>maintenance</html>", 200, "text/html");
            else if (failure == u"array")
                answer = Response::text("[1,2]", 200, "application/json");
            else if (failure == u"silent")
                answer = Response::json({{"newest_version", "never"}}).withDelay(20000);
            m_rig.server->on(u"GET"_s, u"/api/init/"_s, answer);
        };
        const auto client = [&] {
            auto api = m_rig.clientFor(failure == u"refused" ? u"http://127.0.0.1:%1/"_s.arg(closedPort())
                                                             : m_rig.server->baseUrl() + u'/');
            // The 300 ms transfer timeout ends the "silent" case long before the server's 20 s
            // delay.
            api->setTransferTimeout(std::chrono::milliseconds(300));
            return api;
        };
        AppConfigService config(*m_rig.store);

        // First start without a good answer: the default, which demands no update.
        fail();
        // With no cache yet, each failure returns the default InitData and stores nothing, so a
        // partial or non-object body never reaches the cache.
        QCOMPARE(awaitTask(config.fetchAndSave(*client())), InitData());
        QCOMPARE(m_rig.store->read(SecureStoreKeys::initDataRawJson), std::nullopt);

        // A good start, then a failing one: the previous configuration.
        m_rig.server->on(u"GET"_s, u"/api/init/"_s, Response::json({{"newest_version", "1.40.0"}}));
        // The good fetch uses the rig's normal client, because the failing client may point at the
        // closed port.
        auto good = m_rig.client();
        QCOMPARE(awaitTask(config.fetchAndSave(*good)).newestVersion, u"1.40.0"_s);
        fail();
        // After a failure the service returns the previously cached configuration, and the stored
        // text stays the last good answer.
        const InitData after = awaitTask(config.fetchAndSave(*client()));
        QCOMPARE(after.newestVersion, u"1.40.0"_s);
        QCOMPARE(m_rig.store->read(SecureStoreKeys::initDataRawJson),
                 std::optional<QString>(uR"({"newest_version":"1.40.0"})"_s));
    }

    void loadWithNothingOrEmptyCached()
    {
        AppConfigService config(*m_rig.store);
        // Nothing stored and an empty stored string both load as the default.
        QCOMPARE(config.load(), InitData());
        m_rig.store->write(SecureStoreKeys::initDataRawJson, QString());
        QCOMPARE(config.load(), InitData());
        // Cached text goes through the same parsing as a fresh answer, so the text "true" still
        // turns the flag on.
        m_rig.store->write(SecureStoreKeys::initDataRawJson, uR"({"enable_force_update":"true"})"_s);
        QVERIFY(config.load().enableForceUpdate);
    }

    // The start-up path: the providers' client at the configured address.
    void startUpFetchReachesTheConfiguredServer()
    {
        m_rig.server->on(u"GET"_s, u"/api/init/"_s, Response::json({{"newest_version", "9.9.9"}}));
        // Both variables must be set before Providers is built, because it creates its client and
        // service from them.
        ScopedEnv base("PARLOWEN_SERVER_BASE_URL", (m_rig.server->baseUrl() + u'/').toUtf8());
        ScopedEnv phrase("PARLOWEN_SIGNING_PHRASE", kSigningPhrase.toUtf8());
        {
            // The inner block destroys these providers before the checks, so the later read from
            // nextRun can only see what this run saved.
            Providers providers;
            AppConfigService& config = providers.read(appConfigServiceProvider);
            const InitData data = awaitTask(config.fetchAndSave(providers.read(apiClientProvider)));
            QCOMPARE(data.newestVersion, u"9.9.9"_s);
        }
        // Exactly one request: the start-up fetch goes out once.
        QCOMPARE(m_rig.server->requestCount(), 1);
        const auto request = m_rig.server->lastRequest();
        QCOMPARE(request.path, u"/api/init/"_s);
        const QString info = QString::fromLatin1(request.header("Parlowen-Info"));
        // The expected Signature is the hex MD5 of the Parlowen-Info header value followed by the
        // signing phrase.
        QCOMPARE(QString::fromLatin1(request.header("Signature")),
                 QString::fromLatin1(
                     QCryptographicHash::hash((info + kSigningPhrase).toUtf8(), QCryptographicHash::Md5).toHex()));
        // Cached in the protected store of the next run.
        Providers nextRun;
        // A fresh Providers loads "9.9.9" without fetching, so the value comes from what the
        // previous one stored.
        QCOMPARE(nextRun.read(appConfigServiceProvider).load().newestVersion, u"9.9.9"_s);
    }
};

// The main runs without a GUI application object. The moc include is needed because this Q_OBJECT
// class is declared in the .cpp file.
QTEST_GUILESS_MAIN(TstAppConfig)
#include "tst_app_config.moc"
