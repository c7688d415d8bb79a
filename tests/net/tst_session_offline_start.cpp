// A signed-in learner starting while the server cannot answer keeps the
// session from the cache (token stored, account cached) whatever went wrong,
// and it goes on once the server answers again; only the server refusing the
// token (401) signs out.

#include "core/network/network_info.h"
#include "core/preferences/preferences_store.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/data/session_repository.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/recorders.h"

#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::Response;

namespace {

// A NetworkInfo whose isConnected always yields true, so the notifier always goes on to ask the
// server; each offline case comes only from how the fake server behaves.
class Online final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// Saved in init and expected to survive every failure row; it is also the token the revived
// session must send as "Token tok-stored".
const QString kStoredToken = u"tok-stored"_s;

} // namespace

class TstSessionOfflineStart : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    // Rebuilt in init and released in cleanup; the notifier is built from references to the
    // repository, network, cache and client, so cleanup destroys it before any of them.
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<SessionRepository> m_repo;
    std::unique_ptr<Online> m_network;
    std::unique_ptr<test::ManualClock> m_clock;
    std::unique_ptr<SessionCacheService> m_cache;
    std::unique_ptr<SessionNotifier> m_notifier;

    // Routes GET on kMePath of the fake server to the given response; startWithoutAnAnswer calls
    // it a second time to give the revival answer after the failure.
    void answerMe(Response response) { m_rig.server->on(u"GET"_s, SessionRepository::kMePath, std::move(response)); }

    // Checks all three places that hold the session: the notifier state, the client's token store
    // and the cache. Id 42, username amy and profile 9 are the values init wrote.
    void expectCachedSession()
    {
        const SessionState& s = m_notifier->state();
        QVERIFY(s.isSignedIn());
        QCOMPARE(s.token, std::optional<QString>(kStoredToken));
        QVERIFY(s.user == Json::parse(R"({"id":42,"username":"amy"})"));
        QCOMPARE(s.defaultProfileId, std::optional<qint64>(9));
        QCOMPARE(m_api->loadToken(), std::optional<QString>(kStoredToken));
        QVERIFY(m_cache->loadSessionData().has_value());
    }

private slots:
    // Runs before each data row, so every row starts with a running server, a stored token and a
    // cached account; the notifier is built only after both are written.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_repo = std::make_unique<SessionRepository>(*m_api);
        m_network = std::make_unique<Online>();
        m_clock = std::make_unique<test::ManualClock>();
        // The cache reads and writes through the rig's store; the manual clock is never advanced
        // in these tests.
        m_cache = std::make_unique<SessionCacheService>(*m_rig.store, *m_clock);
        // What the last run left: the token and the account it showed.
        m_api->saveToken(kStoredToken);
        // The 9 written here is what expectCachedSession reads back as defaultProfileId.
        m_cache->saveSessionData(Json::parse(R"({"id":42,"username":"amy"})"), true, 9);
        m_notifier = std::make_unique<SessionNotifier>(*m_repo, *m_network, *m_cache, *m_api,
                                                       PreferencesStore::instance());
    }

    void cleanup()
    {
        // dispose, then polling the event loop until no refresh is running, keeps a refresh the
        // test started from finishing against objects that the following resets destroy.
        m_notifier->dispose();
        QTRY_VERIFY(!m_notifier->isRefreshing());
        m_notifier.reset();
        m_cache.reset();
        m_clock.reset();
        m_network.reset();
        m_repo.reset();
        m_api.reset();
        // The server stops last, after the client that sends to it has been released.
        m_rig.stop();
    }

    void startWithoutAnAnswer_data()
    {
        // server picks the failure mode: transport failures (refused, hang, drop), error statuses,
        // or 200 answers with an unusable body.
        QTest::addColumn<QString>("server");
        // How the account answer names the token once the server is back.
        QTest::addColumn<QString>("tokenLater");
        QTest::newRow("refused") << u"refused"_s << u"given"_s;
        QTest::newRow("silent past the time limit") << u"hang"_s << u"given"_s;
        QTest::newRow("closes the connection") << u"drop"_s << u"given"_s;
        QTest::newRow("500") << u"500"_s << u"given"_s;
        QTest::newRow("503 with an HTML page") << u"503"_s << u"given"_s;
        QTest::newRow("malformed body") << u"malformed"_s << u"given"_s;
        QTest::newRow("empty body") << u"empty"_s << u"given"_s;
        QTest::newRow("refused, then no token") << u"refused"_s << u"absent"_s;
        QTest::newRow("500, then a null token") << u"500"_s << u"null"_s;
    }
    void startWithoutAnAnswer()
    {
        QFETCH(QString, server);
        QFETCH(QString, tokenLater);
        // Kept because the refused case stops the server and must restart it on the same port, so
        // the client's base URL reaches it again.
        const quint16 port = m_rig.server->port();
        if (server == u"refused")
            m_rig.server->stop();
        else if (server == u"hang") {
            // A short limit for the hang only: other answers must not race it on a busy machine.
            m_api->setTransferTimeout(300ms);
            // The delay is far longer than the 300 ms limit, so the client gives up before any
            // body arrives.
            answerMe(Response::json({{"token", "late"}}).withDelay(10000));
        } else if (server == u"drop")
            answerMe(Response::dropped());
        else if (server == u"500")
            answerMe(Response::json({{"detail", "boom"}}, 500));
        else if (server == u"503")
            answerMe(Response::text("<html>busy</html>", 503, "text/html"));
        else if (server == u"malformed")
            answerMe(Response::text("{\"token\":", 200, "application/json"));
        else
            answerMe(Response::text("", 200, "application/json"));

        // As the start does: the cached account at once, then the server.
        m_notifier->loadCachedSession();
        // Checked before any request, so the cached session is in place without waiting for the
        // network.
        expectCachedSession();
        awaitTask(m_notifier->refreshMe());
        expectCachedSession();
        // A failed QVERIFY inside the helper returns only from the helper, so the failure is
        // checked here to stop the test.
        if (QTest::currentTestFailed())
            return;
        // The failed refresh must still end the loading state.
        QVERIFY(!m_notifier->state().loading);

        // The server answers again: the next refresh continues the session.
        m_api->setTransferTimeout(ApiClient::kDefaultTransferTimeout);
        if (server == u"refused")
            QVERIFY(m_rig.server->start(QHostAddress::LocalHost, port));
        // given yields "token":"tok-stored", and null yields "token":null, while absent adds
        // nothing, so the body starts directly with "user". In every case the session must keep
        // kStoredToken.
        const QByteArray token = tokenLater == u"given" ? R"("token":"tok-stored",)"
            : tokenLater == u"null"                     ? R"("token":null,)"
                                                        : "";
        answerMe(Response::text("{" + token
                                    + R"("user":{"id":42,"username":"amy b"},)"
                                      R"("has_password":true,"default_profile_id":9})",
                                200, "application/json"));
        // Drops the earlier requests from the record, so requestCount sees only the refresh below.
        m_rig.server->clear();
        awaitTask(m_notifier->refreshMe(true));
        QCOMPARE(m_rig.server->requestCount(), 1);
        QCOMPARE(m_rig.server->lastRequest().header("Authorization"), QByteArray("Token tok-stored"));
        const SessionState& s = m_notifier->state();
        QVERIFY(s.isSignedIn());
        QCOMPARE(s.token, std::optional<QString>(kStoredToken));
        // The server sends "amy b" where the cache held "amy", which shows that the live answer
        // replaced the cached account.
        QCOMPARE(QString::fromStdString((*s.user)["username"].get<std::string>()), u"amy b"_s);
        // No error may be left over from the failed refresh.
        QCOMPARE(s.error, std::nullopt);
    }

    void refusedTokenSignsOut()
    {
        // 401 is the one status that must end the session, unlike the failures in
        // startWithoutAnAnswer.
        answerMe(Response::json({{"detail", "Invalid token."}}, 401));
        m_notifier->loadCachedSession();
        expectCachedSession();
        awaitTask(m_notifier->refreshMe());
        // Polled rather than checked once, because the reset may land after the awaited refresh
        // has returned; the empty SessionState means no token, no user and no error.
        QTRY_VERIFY(m_notifier->state() == SessionState{});
        QCOMPARE(m_api->loadToken(), std::nullopt);
        QCOMPARE(m_cache->loadSessionData(), std::nullopt);
    }

    // Without a stored token the cached account is no session.
    void cachedAccountWithoutTokenIsSignedOut()
    {
        // The cache still holds the account from init; only the token is removed.
        m_api->clearToken();
        m_notifier->loadCachedSession();
        QVERIFY(m_notifier->state().user.has_value());
        QVERIFY(!m_notifier->state().isSignedIn());
    }
};

// Runs the tests under a QCoreApplication, with an event loop but no GUI.
QTEST_GUILESS_MAIN(TstSessionOfflineStart)
#include "tst_session_offline_start.moc"
