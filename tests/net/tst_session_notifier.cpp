// The session state, its notifier and the session cache against the fake
// server: visible and silent refresh, offline behaviour with and without a
// cache, the periodic and reconnection refreshes, 401 handling, sign-in,
// logout and deletion.

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/network/api_client.h"
#include "core/network/network_info.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/recorders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::Response;

namespace {

// Connectivity the test decides.
class FakeNetworkInfo final : public NetworkInfo {
public:
    // Reports whatever `connected` holds when asked and counts each query in `checks`; the
    // coroutine returns without suspending, so an awaiting refresh resumes immediately with the
    // test's answer.
    QCoro::Task<bool> isConnected() override
    {
        ++checks;
        co_return bool(connected);
    }
    // Stores the value before emitting, so a slot that reacts to the signal by calling
    // isConnected() sees the new connectivity and not the old one.
    void report(bool value)
    {
        connected = value;
        Q_EMIT onConnectivityChanged(value);
    }

    // Starts connected so that tests not about offline behaviour send their requests; offline
    // tests set it to false before calling refresh.
    bool connected = true;
    int checks = 0;
};

// Shorthand used for every JSON literal below; the texts passed in are all well-formed, so no test
// depends on how a parse failure behaves.
Json parse(const char* text)
{
    return Json::parse(text);
}

// The one account body the fake server hands out for sign-in and refresh: token tok-1, user 42
// named amy, has_password true, default profile 9; many assertions below compare against exactly
// these values.
const char* const kAccount = "{\"token\":\"tok-1\",\"user\":{\"id\":42,\"username\":\"amy\",\"email\":\"a@x.org\"},"
                             "\"has_password\":true,\"default_profile_id\":9}";

// Wraps a task so a test can start it, go on without awaiting it, and later check `done` to learn
// whether it has finished; the bool must outlive the task, which it does because the tests keep
// both as locals until they return.
QCoro::Task<> markDone(QCoro::Task<> task, bool* done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace

// Every slot gets a fresh rig, client, repository, fake network, manual clock, cache and notifier
// from init() and loses them in cleanup(), so no state passes from one test to the next.
class TstSessionNotifier : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    // Owned here; the repository, the notifier and the 401 tests all use this one client, so a
    // token saved or removed through it is seen by all of them.
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<SessionRepository> m_repo;
    std::unique_ptr<FakeNetworkInfo> m_network;
    // Gives the cache its time stamps, so the written stamp is a known value that only moves when
    // a test advances it.
    std::unique_ptr<test::ManualClock> m_clock;
    std::unique_ptr<SessionCacheService> m_cache;
    // The preferences file as a run after a restart reads it.
    std::unique_ptr<PreferencesStore> m_preferencesOfTheNextRun;
    // Holds references to the repository, network, cache and client, so it must be destroyed
    // before any of them; cleanup() resets it first for that reason.
    std::unique_ptr<SessionNotifier> m_notifier;

    // Resetting before constructing means the old notifier, with its timer and signal connections,
    // is gone before the new one exists, so only one notifier answers ticks, reconnections and 401
    // events; a short interval lets the timer tests see several ticks in real time.
    void makeNotifier(std::chrono::milliseconds interval = SessionNotifier::kDefaultRefreshInterval)
    {
        m_notifier.reset();
        m_notifier = std::make_unique<SessionNotifier>(*m_repo, *m_network, *m_cache, *m_api,
                                                       PreferencesStore::instance(), interval);
    }

    // Counts only GET requests to the account path, so sign-in, logout or other traffic recorded
    // by the server does not inflate refresh counts.
    int meRequests() const { return int(m_rig.server->requests(u"GET"_s, SessionRepository::kMePath).size()); }

    // Sets the answer for every later GET of the account path until replaced; tests call it before
    // triggering a refresh.
    void answerMe(Response response) { m_rig.server->on(u"GET"_s, SessionRepository::kMePath, std::move(response)); }

    // Signs in through the server so the state holds the account.
    void signIn()
    {
        // The server answers the username login with kAccount, so afterwards the state holds
        // tok-1, the client stores tok-1 and the cache holds the account.
        m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath, Response::json(parse(kAccount)));
        awaitTask(m_notifier->login(u"amy"_s, u"pw"_s));
        QVERIFY(m_notifier->state().isSignedIn());
        // Clears what the server recorded so that request counts and lastRequest() in the calling
        // test start after the sign-in.
        m_rig.server->clear();
    }

    // Reads the raw text under a key of the rig's secure store, the same store the cache and the
    // client write to; nullopt means the key is absent.
    std::optional<QString> stored(const QString& key) { return m_rig.store->read(key); }

private slots:
    // The order follows the dependencies: the client needs the running rig, the repository needs
    // the client, the cache needs the store and the clock, and the notifier needs all of them, so
    // it comes last.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_repo = std::make_unique<SessionRepository>(*m_api);
        m_network = std::make_unique<FakeNetworkInfo>();
        m_clock = std::make_unique<test::ManualClock>();
        m_cache = std::make_unique<SessionCacheService>(*m_rig.store, *m_clock);
        makeNotifier();
    }

    void cleanup()
    {
        // Let a refresh still awaiting the server finish before its
        // repository and client go.
        m_notifier->dispose();
        // QTRY_VERIFY keeps running the event loop until the check holds, so a refresh still
        // awaiting the server can finish while its repository and client still exist.
        QTRY_VERIFY(!m_notifier->isRefreshing());
        // The remaining resets run in reverse order of creation, so nothing is destroyed while
        // another object still holds a reference to it.
        m_notifier.reset();
        m_preferencesOfTheNextRun.reset();
        m_cache.reset();
        m_clock.reset();
        m_network.reset();
        m_repo.reset();
        m_api.reset();
        m_rig.stop();
    }

    // ---- state ----------------------------------------------------------------------

    void copyWithRules()
    {
        SessionState s;
        s.token = u"t"_s;
        s.user = parse("{\"id\":1}");
        s.hasPassword = false;
        s.defaultProfileId = 3;
        s.error = u"old"_s;
        // Only `loading` is given, yet the error becomes nullopt: copyWith does not carry an error
        // over, while token, user, hasPassword and defaultProfileId are kept.
        const SessionState loading = s.copyWith({.loading = true});
        QVERIFY(loading.loading);
        QCOMPARE(loading.error, std::nullopt);
        QCOMPARE(loading.token, s.token);
        QVERIFY(loading.user == s.user);
        QCOMPARE(loading.hasPassword, s.hasPassword);
        QCOMPARE(loading.defaultProfileId, std::optional<qint64>(3));
        // An explicitly given empty optional clears defaultProfileId, which is different from
        // leaving the field out; `loading` is not given and stays true from the source.
        const SessionState cleared = loading.copyWith({.defaultProfileId = std::optional<qint64>(), .error = u"e"_s});
        QVERIFY(cleared.loading);
        QCOMPARE(cleared.defaultProfileId, std::nullopt);
        QCOMPARE(cleared.error, std::optional<QString>(u"e"_s));
        QVERIFY(SessionState{} == SessionState{});
        QVERIFY(!SessionState{}.isSignedIn());
        // An empty token with a user is still not signed in: isSignedIn() needs a non-empty token
        // as well as the user.
        SessionState emptyToken;
        emptyToken.token = u""_s;
        emptyToken.user = parse("{\"id\":1}");
        QVERIFY(!emptyToken.isSignedIn());
    }

    // ---- the cache --------------------------------------------------------------------

    void cacheWritesTheFourKeys()
    {
        // The user carries a non-ASCII name and a score of 1.0, and the stored text matches the
        // input character for character, so neither the characters are escaped nor 1.0 written as
        // 1.
        m_cache->saveSessionData(parse("{\"id\":42,\"username\":\"小明\",\"score\":1.0}"), true, 12);
        QCOMPARE(stored(SessionCacheService::kUserKey),
                 std::optional<QString>(u"{\"id\":42,\"username\":\"小明\",\"score\":1.0}"_s));
        QCOMPARE(stored(SessionCacheService::kHasPasswordKey), std::optional<QString>(u"true"_s));
        QCOMPARE(stored(SessionCacheService::kDefaultProfileIdKey), std::optional<QString>(u"12"_s));
        // The stamp is the manual clock's current time in milliseconds, stored as decimal text.
        QCOMPARE(stored(SessionCacheService::kTimestampKey), std::optional<QString>(u"1735689600000"_s));

        // Values not given keep their keys; the time stamp moves on.
        m_clock->advance(1500);
        // After advance(1500) the stamp is 1735689600000 + 1500 = 1735689601500; nullopt for
        // hasPassword and the default profile leaves their stored "true" and "12" in place while
        // the user is replaced.
        m_cache->saveSessionData(parse("{\"id\":43}"), std::nullopt, std::nullopt);
        QCOMPARE(stored(SessionCacheService::kUserKey), std::optional<QString>(u"{\"id\":43}"_s));
        QCOMPARE(stored(SessionCacheService::kHasPasswordKey), std::optional<QString>(u"true"_s));
        QCOMPARE(stored(SessionCacheService::kDefaultProfileIdKey), std::optional<QString>(u"12"_s));
        QCOMPARE(stored(SessionCacheService::kTimestampKey), std::optional<QString>(u"1735689601500"_s));

        // Clearing removes all four keys, and loading afterwards finds nothing because the user
        // key is gone.
        m_cache->clearCache();
        for (const QString& key : {SessionCacheService::kUserKey, SessionCacheService::kHasPasswordKey,
                                   SessionCacheService::kDefaultProfileIdKey, SessionCacheService::kTimestampKey})
            QCOMPARE(stored(key), std::nullopt);
        QCOMPARE(m_cache->loadSessionData(), std::nullopt);
    }

    // Rows write keys straight into the store and check how the cache reads them back; "<absent>"
    // and -1 stand for a key that is not written and a value that is expected to be missing.
    void cacheReading_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("hasPassword");      // "<absent>" leaves the key out
        QTest::addColumn<QString>("defaultProfileId"); // likewise
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("expectedHasPassword"); // -1 none, 0 false, 1 true
        QTest::addColumn<qint64>("expectedDefault");  // -1 none
        const QString absent = u"<absent>"_s;
        QTest::newRow("all present") << u"{\"id\":1}"_s << u"true"_s << u"7"_s << true << 1 << qint64(7);
        // Only the exact lowercase text "true" reads as true; "TRUE" reads as false, not as
        // missing.
        QTest::newRow("capital TRUE is false") << u"{\"id\":1}"_s << u"TRUE"_s << u"7"_s << true << 0 << qint64(7);
        QTest::newRow("false") << u"{\"id\":1}"_s << u"false"_s << u"-3"_s << true << 0 << qint64(-3);
        QTest::newRow("flags absent") << u"{\"id\":1}"_s << absent << absent << true << -1 << qint64(-1);
        // An id that is not an integer text, such as "abc" or "1.5", gives no default profile
        // while the rest of the session is still found.
        QTest::newRow("id not a number") << u"{\"id\":1}"_s << u"true"_s << u"abc"_s << true << 1 << qint64(-1);
        QTest::newRow("id a fraction") << u"{\"id\":1}"_s << u"true"_s << u"1.5"_s << true << 1 << qint64(-1);
        // The user decides whether anything is found: missing, malformed JSON or a JSON array all
        // give nullopt, whatever the flags hold.
        QTest::newRow("no user") << absent << u"true"_s << u"7"_s << false << -1 << qint64(-1);
        QTest::newRow("user not JSON") << u"{id:1"_s << u"true"_s << u"7"_s << false << -1 << qint64(-1);
        QTest::newRow("user a list") << u"[1]"_s << u"true"_s << u"7"_s << false << -1 << qint64(-1);
    }

    void cacheReading()
    {
        QFETCH(QString, user);
        QFETCH(QString, hasPassword);
        QFETCH(QString, defaultProfileId);
        QFETCH(bool, found);
        QFETCH(int, expectedHasPassword);
        QFETCH(qint64, expectedDefault);
        const QString absent = u"<absent>"_s;
        // No time stamp is written in any row, so the found rows show that loading does not
        // require the stamp key.
        if (user != absent)
            m_rig.store->write(SessionCacheService::kUserKey, user);
        if (hasPassword != absent)
            m_rig.store->write(SessionCacheService::kHasPasswordKey, hasPassword);
        if (defaultProfileId != absent)
            m_rig.store->write(SessionCacheService::kDefaultProfileIdKey, defaultProfileId);
        const std::optional<CachedSessionData> data = m_cache->loadSessionData();
        QCOMPARE(data.has_value(), found);
        if (!found)
            return;
        // A found session's user equals the stored text parsed as JSON.
        QVERIFY(data->user == Json::parse(user.toStdString()));
        QCOMPARE(data->hasPassword,
                 expectedHasPassword < 0 ? std::nullopt : std::optional<bool>(expectedHasPassword == 1));
        QCOMPARE(data->defaultProfileId, expectedDefault == -1 ? std::nullopt : std::optional<qint64>(expectedDefault));
    }

    // ---- loading the cache -------------------------------------------------------------

    void loadCachedSessionKeepsTheToken()
    {
        // Written before the sign-in so the cache holds an older account, which the sign-in then
        // overwrites with the server's account.
        m_cache->saveSessionData(parse("{\"id\":42}"), false, 5);
        signIn(); // token tok-1; the cache now holds the server's account
        // A second save with a different username, so the load below can only have taken the user
        // from the cache and not from the sign-in.
        m_cache->saveSessionData(parse("{\"id\":42,\"username\":\"cached\"}"), false, 5);
        // Loading replaces user, hasPassword and default profile with the cached values but keeps
        // the state's token tok-1, and leaves loading off and no error.
        m_notifier->loadCachedSession();
        const SessionState& s = m_notifier->state();
        QCOMPARE(s.token, std::optional<QString>(u"tok-1"_s));
        QCOMPARE(QString::fromStdString((*s.user)["username"].get<std::string>()), u"cached"_s);
        QCOMPARE(s.hasPassword, std::optional<bool>(false));
        QCOMPARE(s.defaultProfileId, std::optional<qint64>(5));
        QVERIFY(!s.loading);
        QCOMPARE(s.error, std::nullopt);
    }

    void loadCachedSessionWithoutCacheChangesNothing()
    {
        // With an empty cache the load emits no stateChanged at all and the state stays the
        // default.
        QSignalSpy changes(m_notifier.get(), &SessionNotifier::stateChanged);
        m_notifier->loadCachedSession();
        QCOMPARE(changes.count(), 0);
        QVERIFY(m_notifier->state() == SessionState{});
    }

    // ---- refresh ------------------------------------------------------------------------

    void visibleRefreshShowsLoadingThenTheAccount()
    {
        // The request is sent with the stored token "stored", while the answer brings tok-1; the
        // state then takes the answered token.
        m_api->saveToken(u"stored"_s);
        // The 50 ms delay keeps the request out long enough for the loading state to be emitted
        // before the account arrives.
        answerMe(Response::json(parse(kAccount)).withDelay(50));
        QList<SessionState> seen;
        connect(m_notifier.get(), &SessionNotifier::stateChanged,
                [&seen](const SessionState&, const SessionState& next) { seen.append(next); });
        awaitTask(m_notifier->refreshMe());
        // Exactly two changes: the first with loading set, the second with the account and loading
        // cleared.
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].loading);
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        QCOMPARE(s.token, std::optional<QString>(u"tok-1"_s));
        QVERIFY(s.user == parse("{\"id\":42,\"username\":\"amy\",\"email\":\"a@x.org\"}"));
        QCOMPARE(s.hasPassword, std::optional<bool>(true));
        QCOMPARE(s.defaultProfileId, std::optional<qint64>(9));
        // The client sends the stored token as "Token <value>" in the Authorization header.
        QCOMPARE(m_rig.server->lastRequest().header("Authorization"), QByteArray("Token stored"));
        // The account is cached.
        QCOMPARE(stored(SessionCacheService::kUserKey),
                 std::optional<QString>(u"{\"id\":42,\"username\":\"amy\",\"email\":\"a@x.org\"}"_s));
        QCOMPARE(stored(SessionCacheService::kHasPasswordKey), std::optional<QString>(u"true"_s));
        QCOMPARE(stored(SessionCacheService::kDefaultProfileIdKey), std::optional<QString>(u"9"_s));
    }

    // A refused refresh answers 500 with an error text; a dropped one gets no answer; an empty
    // expectedError means any non-empty text will do.
    void refusedOrFailedRefresh_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("expectError");
        QTest::addColumn<QString>("expectedError"); // empty: any non-empty text
        QTest::newRow("silent, refused") << true << false << false << QString();
        QTest::newRow("visible, refused") << false << false << true << u"Server busy"_s;
        QTest::newRow("silent, no answer") << true << true << false << QString();
        QTest::newRow("visible, no answer") << false << true << true << QString();
    }

    void refusedOrFailedRefresh()
    {
        QFETCH(bool, silent);
        QFETCH(bool, dropped);
        QFETCH(bool, expectError);
        QFETCH(QString, expectedError);
        signIn();
        // An old error is cleared by the refresh in every case.
        m_rig.server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::json({}, 500));
        awaitTask(m_notifier->logout());
        QCOMPARE(m_notifier->state().error, std::optional<QString>(SessionNotifier::kLogoutFailedMessage));

        // For a visible refresh the refusal shows the body's "error" text; a silent one shows no
        // error, not even the old one.
        answerMe(dropped ? Response::dropped() : Response::json({{"error", "Server busy"}}, 500));
        awaitTask(m_notifier->refreshMe(silent));
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        // In every row a failed refresh keeps the token and the user, so a refusal or a dropped
        // answer does not sign out.
        QCOMPARE(s.token, std::optional<QString>(u"tok-1"_s));
        QVERIFY(s.user.has_value());
        QCOMPARE(s.error.has_value(), expectError);
        if (expectError && !expectedError.isEmpty())
            QCOMPARE(*s.error, expectedError);
        if (expectError)
            QVERIFY(!s.error->isEmpty());
    }

    void refreshAnswered401SignsOut()
    {
        signIn();
        QVERIFY(stored(SessionCacheService::kUserKey).has_value());
        // A 401 on the account request ends the session rather than showing an error.
        answerMe(Response::json({{"detail", "Invalid token."}}, 401));
        awaitTask(m_notifier->refreshMe());
        // QTRY because the sign-out reaches the notifier after refreshMe() returns; the state then
        // equals the default, the stored token is gone and the cache keys, stamp included, are
        // removed.
        QTRY_VERIFY(m_notifier->state() == SessionState{});
        QCOMPARE(m_api->loadToken(), std::nullopt);
        QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
        QCOMPARE(stored(SessionCacheService::kTimestampKey), std::nullopt);
    }

    // A refused token ends a session that was on: the learner is to be told.
    // While the refusal is on its way to the notifier, a request that failed
    // can tell that it failed for it. A refusal with no one signed in (the
    // start's check of a token without a cached account) tells nothing.
    void refusedTokenOfASessionIsAnEndedSession_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("no session") << false;
    }

    void refusedTokenOfASessionIsAnEndedSession()
    {
        // In the "no session" row a token is stored but the notifier holds no account, so there is
        // no session to end.
        QFETCH(bool, signedIn);
        if (signedIn)
            signIn();
        else
            m_api->saveToken(u"tok-old"_s);
        QVERIFY(!m_notifier->isTokenRefused());
        QSignalSpy expired(m_notifier.get(), &SessionNotifier::sessionExpired);
        // Starts true so the row in which sessionExpired is never emitted still passes the final
        // check.
        bool signedOutFirst = true;
        connect(m_notifier.get(), &SessionNotifier::sessionExpired, this,
                [&] { signedOutFirst = m_notifier->state() == SessionState{}; });
        // Another service's request is refused (the client's 401 rule); the
        // sign-out is queued behind it.
        const QString token = m_api->loadToken().value_or(QString());
        ApiResponse refused;
        refused.statusCode = 401;
        // Simulates another request refused with 401; the header given is the one that request
        // carried, made from the token now stored.
        m_api->handleAuthFailureIfNeeded(refused, true, {{"Authorization", "Token " + token.toUtf8()}});
        // The stored token is removed at once, before the event loop runs; the state is cleared
        // later through the queue.
        QCOMPARE(m_api->loadToken(), std::nullopt);
        // The refused flag is raised only while a session was on, so a request failing in the
        // meantime can tell it failed for that reason.
        QCOMPARE(m_notifier->isTokenRefused(), signedIn);
        QTRY_VERIFY(m_notifier->state() == SessionState{});
        // Runs the queued events so that a late sessionExpired would be counted below.
        QVERIFY(test::drainEventLoop());
        // sessionExpired fires once when a session ended and never when none was on; its slot saw
        // an already cleared state, and the refused flag is lowered afterwards.
        QCOMPARE(expired.count(), signedIn ? 1 : 0);
        QVERIFY(signedOutFirst);
        QVERIFY(!m_notifier->isTokenRefused());
        QCOMPARE(m_notifier->state().error, std::nullopt);
    }

    void offlineVisibleRefreshWithoutCache()
    {
        m_network->connected = false;
        // Offline with no cache: no request is sent, the visible refresh ends with "No network
        // connection" and no user.
        awaitTask(m_notifier->refreshMe());
        QCOMPARE(m_rig.server->requestCount(), 0);
        QVERIFY(!m_notifier->state().loading);
        QCOMPARE(m_notifier->state().error, std::optional<QString>(u"No network connection"_s));
        QCOMPARE(m_notifier->state().user, std::nullopt);
    }

    void offlineVisibleRefreshWithCache()
    {
        // A cached user with password flag and default profile 9, so the offline refresh has
        // something to show.
        m_cache->saveSessionData(parse("{\"id\":42,\"username\":\"amy\"}"), true, 9);
        m_network->connected = false;
        // Offline with a cache: the cached account is shown without an error and without any
        // request.
        awaitTask(m_notifier->refreshMe());
        QCOMPARE(m_rig.server->requestCount(), 0);
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        QCOMPARE(s.error, std::nullopt);
        // No token was stored in this test, and the cache keeps none, so the token stays empty.
        QCOMPARE(s.token, std::nullopt); // none at start-up
        QVERIFY(s.user == parse("{\"id\":42,\"username\":\"amy\"}"));
        QCOMPARE(s.defaultProfileId, std::optional<qint64>(9));
    }

    void offlineSilentRefreshChangesNothing()
    {
        signIn();
        m_network->connected = false;
        QSignalSpy changes(m_notifier.get(), &SessionNotifier::stateChanged);
        // A silent refresh while offline neither changes the state nor sends a request, so the
        // signed-in state stays exactly as it was.
        awaitTask(m_notifier->refreshMe(true));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_rig.server->requestCount(), 0);
    }

    void meWithoutTokenKeepsTheUserAndTheTimer()
    {
        // A 40 ms period lets the test watch the timer keep firing in real time.
        makeNotifier(40ms);
        // The answer has a user but no token, so the state gets a user while the token stays
        // nullopt.
        answerMe(Response::json(parse("{\"user\":{\"id\":42}}")));
        awaitTask(m_notifier->refreshMe());
        QCOMPARE(m_notifier->state().token, std::nullopt);
        QVERIFY(m_notifier->state().user.has_value());
        m_rig.server->clear();
        // After the server's record is cleared, at least two more requests arrive, all of them
        // account requests: the timer goes on refreshing even though the state has no token.
        QVERIFY(m_rig.server->waitForRequests(2, 2000));
        QCOMPARE(meRequests(), m_rig.server->requestCount());
    }

    // A signed-in session whose account answer brings no token goes on with
    // the stored one, the one the request was sent with: after a sign-in in
    // this run and after a start from the cache, visible or silent.
    void signedInAccountAnswerWithoutTokenStaysSignedIn_data()
    {
        // Twelve rows: a token that is absent, null or empty, each after a sign-in in this run or
        // after a new start, each visible or silent.
        QTest::addColumn<bool>("fromCache");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QByteArray>("account");
        const QByteArray rest = "\"user\":{\"id\":42,\"username\":\"amy\"},\"has_password\":false,"
                                "\"default_profile_id\":11}";
        for (const bool fromCache : {false, true}) {
            for (const bool silent : {false, true}) {
                const QByteArray when = QByteArray(fromCache ? "start" : "signed in") + (silent ? ", silent" : "");
                QTest::addRow("%s, token absent", when.constData()) << fromCache << silent << "{" + rest;
                QTest::addRow("%s, token null", when.constData()) << fromCache << silent << "{\"token\":null," + rest;
                QTest::addRow("%s, token empty", when.constData()) << fromCache << silent << "{\"token\":\"\"," + rest;
            }
        }
    }

    void signedInAccountAnswerWithoutTokenStaysSignedIn()
    {
        QFETCH(bool, fromCache);
        QFETCH(bool, silent);
        QFETCH(QByteArray, account);
        signIn();
        if (fromCache) {
            // A new start: the stored token and the cached account.
            makeNotifier();
            m_notifier->loadCachedSession();
            QVERIFY(m_notifier->state().isSignedIn());
        }
        QSignalSpy changes(m_notifier.get(), &SessionNotifier::stateChanged);
        // Sent as raw text with a JSON content type so the absent, null and empty token forms
        // reach the client exactly as written.
        answerMe(Response::text(account, 200, "application/json"));
        awaitTask(m_notifier->refreshMe(silent));
        const SessionState& s = m_notifier->state();
        QVERIFY(s.isSignedIn());
        // The state keeps tok-1 while taking user, has_password false and default profile 11 from
        // the answer.
        QCOMPARE(s.token, std::optional<QString>(u"tok-1"_s));
        QCOMPARE(s.user, std::optional<Json>(parse("{\"id\":42,\"username\":\"amy\"}")));
        QCOMPARE(s.hasPassword, std::optional<bool>(false));
        QCOMPARE(s.defaultProfileId, std::optional<qint64>(11));
        QCOMPARE(s.error, std::nullopt);
        QVERIFY(!s.loading);
        // No change went through a signed-out state.
        for (const QList<QVariant>& change : std::as_const(changes))
            QVERIFY(change.at(1).value<SessionState>().isSignedIn());
        QCOMPARE(stored(SecureStoreKeys::authToken), std::optional<QString>(u"tok-1"_s));
        // The request itself carried tok-1, so the kept token is the one the server accepted.
        QCOMPARE(m_rig.server->requests(u"GET"_s, SessionRepository::kMePath).last().header("Authorization"),
                 QByteArray("Token tok-1"));
        // The periodic refresh is still running after the answer without a token.
        QVERIFY(m_notifier->refreshTimer().isActive());
    }

    // Each body is a 200 answer of the wrong shape; the refresh treats all of them as an invalid
    // response.
    void successOfTheWrongShapeIsNoUsableAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("user a number") << QByteArray("{\"token\":\"t\",\"user\":5}");
        QTest::newRow("has_password a text") << QByteArray("{\"user\":{\"id\":1},\"has_password\":\"yes\"}");
        QTest::newRow("default id a fraction") << QByteArray("{\"user\":{\"id\":1},\"default_profile_id\":2.5}");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void successOfTheWrongShapeIsNoUsableAnswer()
    {
        QFETCH(QByteArray, body);
        answerMe(Response::text(body, 200, "application/json"));
        awaitTask(m_notifier->refreshMe());
        QVERIFY(!m_notifier->state().loading);
        QCOMPARE(m_notifier->state().error, std::optional<QString>(ApiClient::kInvalidResponseMessage));
        // No user is taken from a malformed answer and the error is the client's invalid-response
        // message.
        QCOMPARE(m_notifier->state().user, std::nullopt);
    }

    // A tick, a reconnection or a screen's call while a refresh awaits the
    // server starts nothing.
    void oneRefreshAtATime()
    {
        // A 30 ms period and a 300 ms answer delay mean several ticks fall while the first refresh
        // is still out.
        makeNotifier(30ms);
        signIn();
        answerMe(Response::json(parse(kAccount)).withDelay(300));
        bool firstDone = false;
        // Keeping the task in `first` lets the silent refresh run on while the test checks what
        // happens alongside it.
        auto first = markDone(m_notifier->refreshMe(true), &firstDone);
        QVERIFY(m_rig.server->waitForRequests(1, 2000));
        // The notifier reports a refresh in progress as soon as the request is out.
        QVERIFY(m_notifier->isRefreshing());
        // A reconnection while a refresh is out starts no second refresh.
        m_network->report(true);
        // A visible refresh requested meanwhile returns without waiting for the first and without
        // showing loading.
        awaitTask(m_notifier->refreshMe()); // returns at once
        QVERIFY(!firstDone);
        QVERIFY(!m_notifier->state().loading);
        QTest::qWait(150); // real time: several ticks of the refresh timer
        // After 150 ms of ticks only the first request has reached the server.
        QCOMPARE(meRequests(), 1);
        QTRY_VERIFY(firstDone);
    }

    // ---- periodic refresh and reconnection --------------------------------------------------

    void periodicRefreshDefaultsTo600Seconds()
    {
        // The default interval is 600000 ms, that is 600 s, and the timer runs from construction
        // even before any session exists.
        QCOMPARE(m_notifier->refreshTimer().interval(), 600000);
        QVERIFY(m_notifier->refreshTimer().isActive());
    }

    void periodicRefreshRunsOnlyWithASession()
    {
        // 30 ms ticks with no session send nothing during 150 ms.
        makeNotifier(30ms);
        answerMe(Response::json(parse(kAccount)));
        QTest::qWait(150); // real time: several 30 ms refresh periods
        QCOMPARE(m_rig.server->requestCount(), 0);

        // Only a user is cached; the load makes a session, after which a request goes out within 2
        // s and its answer signs the state in with tok-1.
        m_cache->saveSessionData(parse("{\"id\":42}"), std::nullopt, std::nullopt);
        m_notifier->loadCachedSession();
        QVERIFY(m_rig.server->waitForRequests(1, 2000));
        QTRY_VERIFY(m_notifier->state().isSignedIn());
        // Silent: no loading state was shown.
        QVERIFY(!m_notifier->state().loading);
    }

    // Reconnection refreshes only when there is a session and the report says connected; the other
    // two rows expect no request.
    void reconnectionRefreshes_data()
    {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("requests");
        QTest::newRow("session, connected") << true << true << 1;
        QTest::newRow("session, disconnected") << true << false << 0;
        QTest::newRow("no session, connected") << false << true << 0;
    }

    void reconnectionRefreshes()
    {
        QFETCH(bool, withSession);
        QFETCH(bool, connected);
        QFETCH(int, requests);
        if (withSession)
            signIn();
        answerMe(Response::json(parse(kAccount)));
        QSignalSpy changes(m_notifier.get(), &SessionNotifier::stateChanged);
        // The report is the signal the notifier listens to for reconnection; the flag it sets also
        // answers the notifier's connectivity check.
        m_network->report(connected);
        if (requests > 0) {
            // When a request is expected, wait for it and for the refresh to end, so the spy has
            // seen every change.
            QVERIFY(m_rig.server->waitForRequests(requests, 3000));
            QTRY_VERIFY(!m_notifier->isRefreshing());
        } else {
            // When no request is expected there is nothing to wait for, so the queued events are
            // run instead before counting.
            QVERIFY(test::drainEventLoop());
        }
        QCOMPARE(meRequests(), requests);
        // A silent refresh never shows loading.
        for (const QList<QVariant>& change : changes)
            QVERIFY(!change.at(1).value<SessionState>().loading);
    }

    void disposeStopsEverything()
    {
        makeNotifier(30ms);
        signIn();
        answerMe(Response::json(parse(kAccount)));
        // After dispose the timer stops, and neither a reconnection nor a 401 event from the
        // client changes anything.
        m_notifier->dispose();
        QVERIFY(!m_notifier->refreshTimer().isActive());
        m_network->report(true);
        // Emitting the client's signal directly stands for a token refused by another request.
        Q_EMIT m_api->unauthorizedEvents();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_rig.server->requestCount(), 0);
        // No request went out and the session is still signed in, since the 401 event was ignored.
        QVERIFY(m_notifier->state().isSignedIn());
    }

    // ---- sign-in and account calls -----------------------------------------------------------

    void signInOutcomes_data()
    {
        // "*" accepts any non-empty error; an empty error expects none.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("error"); // "*" any text
        QTest::newRow("login ok") << u"login"_s << 200 << false << true << QString();
        QTest::newRow("login refused") << u"login"_s << 400 << false << false << u"Wrong password"_s;
        QTest::newRow("login without answer") << u"login"_s << 200 << true << false << u"*"_s;
        QTest::newRow("code login ok") << u"loginByEmailCode"_s << 200 << false << true << QString();
        QTest::newRow("register ok") << u"register"_s << 201 << false << true << QString();
        // A registration accepts only 201, so a 200 with an empty object is refused with "Request
        // failed".
        QTest::newRow("register 200 refused") << u"register"_s << 200 << false << false << u"Request failed"_s;
        QTest::newRow("code register ok") << u"registerByEmailCode"_s << 200 << false << true << QString();
    }

    void signInOutcomes()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(bool, dropped);
        QFETCH(bool, signedIn);
        QFETCH(QString, error);
        // Success statuses get the account body; others get an error body whose text the state
        // shows.
        Json body = status == 200 || status == 201 ? parse(kAccount) : Json{{"error", "Wrong password"}};
        if (operation == u"register" && status == 200)
            body = Json::object(); // a success body under the wrong status
        const Response response = dropped ? Response::dropped() : Response::json(body, status);
        // The wildcard path answers the same response for all four sign-in kinds.
        m_rig.server->on(u"POST"_s, u"/api/accounts/*"_s, response);

        QList<bool> loading;
        // Records the loading flag of each new state, to check that each operation shows loading
        // first.
        connect(m_notifier.get(), &SessionNotifier::stateChanged,
                [&loading](const SessionState&, const SessionState& next) { loading.append(next.loading); });
        if (operation == u"login")
            awaitTask(m_notifier->login(u"amy"_s, u"pw"_s));
        else if (operation == u"loginByEmailCode")
            awaitTask(m_notifier->loginByEmailCode(u"a@x.org"_s, u"123456"_s));
        else if (operation == u"register")
            awaitTask(m_notifier->registerAccount(u"amy"_s, u"pw"_s));
        else
            awaitTask(m_notifier->registerByEmailCode(u"a@x.org"_s, u"123456"_s));

        // The first change sets loading, whatever the outcome.
        QVERIFY(!loading.isEmpty() && loading.first());
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        QCOMPARE(s.isSignedIn(), signedIn);
        if (error.isEmpty())
            QCOMPARE(s.error, std::nullopt);
        else if (error == u"*")
            QVERIFY(s.error && !s.error->isEmpty());
        else
            QCOMPARE(s.error, std::optional<QString>(error));
        // The stored token and the cached user exist exactly when the operation signed in.
        QCOMPARE(m_api->loadToken().has_value(), signedIn);
        QCOMPARE(stored(SessionCacheService::kUserKey).has_value(), signedIn);
    }

    // A registration that failed before its request could leave made
    // nothing, and its failure stands. Any other failure may have come
    // after the server made the account, whatever text it shows (a network
    // that went away, a proxy that closed the connection, an unusable
    // answer); one raised on this machine says what it is.
    void whetherARegistrationMayHaveMadeTheAccount_data()
    {
        // A non-negative code builds a transport failure with that network error; -1 builds an
        // AppError whose text is `text`.
        QTest::addColumn<int>("code"); // a transport failure's, or -1: an AppError with `text`
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mayHave");
        // Adds one row for a transport failure with no text, since only the code decides.
        const auto transport = [](const char* name, QNetworkReply::NetworkError code, bool mayHave) {
            QTest::newRow(name) << int(code) << QString() << mayHave;
        };
        // Failures that happen before the request could have left the machine give false: refused
        // or unknown hosts and proxies, a failed secure handshake, redirect trouble.
        transport("connection refused", QNetworkReply::ConnectionRefusedError, false);
        transport("host not found", QNetworkReply::HostNotFoundError, false);
        transport("proxy refused", QNetworkReply::ProxyConnectionRefusedError, false);
        transport("proxy not found", QNetworkReply::ProxyNotFoundError, false);
        transport("no secure connection", QNetworkReply::SslHandshakeFailedError, false);
        transport("too many redirects", QNetworkReply::TooManyRedirectsError, false);
        transport("insecure redirect", QNetworkReply::InsecureRedirectError, false);
        // Failures that may come after the server received the request give true: dropped
        // networks, closed or timed-out connections and unknown errors.
        transport("unknown network error", QNetworkReply::UnknownNetworkError, true);
        transport("network went away", QNetworkReply::TemporaryNetworkFailureError, true);
        transport("network session failed", QNetworkReply::NetworkSessionFailedError, true);
        transport("proxy closed the connection", QNetworkReply::ProxyConnectionClosedError, true);
        transport("proxy timed out", QNetworkReply::ProxyTimeoutError, true);
        transport("unknown proxy error", QNetworkReply::UnknownProxyError, true);
        transport("connection cut", QNetworkReply::RemoteHostClosedError, true);
        transport("no answer in time", QNetworkReply::TimeoutError, true);
        // An unusable answer came from the server, so the account may exist; a token this machine
        // could not keep is a local failure and gives false.
        QTest::newRow("unusable answer") << -1 << ApiClient::kInvalidResponseMessage << true;
        QTest::newRow("token not kept here") << -1 << SessionRepository::kTokenNotSavedMessage << false;
    }

    void whetherARegistrationMayHaveMadeTheAccount()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, mayHave);
        std::exception_ptr failure;
        if (code >= 0)
            failure = std::make_exception_ptr(ApiTransportError(QNetworkReply::NetworkError(code), u"detail"_s));
        else
            failure = std::make_exception_ptr(AppError(text));
        // Static, so the decision depends on the failure alone and not on any notifier state.
        QCOMPARE(SessionNotifier::mayHaveActed(failure), mayHave);
    }

    // After a registration whose answer was lost, the server refuses the
    // next one: when the refusal is about the name it may be about the
    // learner's own new account (settled by signing in); about anything
    // else, it is shown as the server says it.
    void refusalAfterALostRegistration_data()
    {
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<QString>("error");
        // Refusals about the name, given as an error text or as a username field error, give the
        // unsettled-registration message; the password and rate-limit refusals are shown as the
        // server wrote them.
        QTest::newRow("name taken") << QByteArray(R"({"error":"该用户名已被占用","error_code":"refused"})")
                                    << SessionNotifier::kRegistrationUnsettledMessage;
        QTest::newRow("name field") << QByteArray(R"({"field_errors":{"username":["A user with that name exists."]}})")
                                    << SessionNotifier::kRegistrationUnsettledMessage;
        QTest::newRow("weak password") << QByteArray(R"({"field_errors":{"password":["密码过于简单"]}})")
                                       << u"密码过于简单"_s;
        QTest::newRow("too many attempts")
            << QByteArray(R"({"detail":"请求过于频繁，请稍后再试"})") << u"请求过于频繁，请稍后再试"_s;
    }

    void refusalAfterALostRegistration()
    {
        QFETCH(QByteArray, refusal);
        QFETCH(QString, error);
        int registrations = 0;
        // The first registration loses its answer; each later one is refused with the row's body
        // and status 400.
        m_rig.server->on(u"POST"_s, SessionRepository::kRegisterUsernamePath,
                         [&registrations, refusal](const test::RecordedRequest&) {
                             return ++registrations == 1 ? Response::dropped()
                                                         : Response::json(parse(refusal.constData()), 400);
                         });
        // The sign-in that tries to settle a lost registration is always refused here.
        m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                         Response::json(Json{{"error", "用户名或密码错误"}}, 400));
        // After the lost answer the notifier tries a sign-in once, and the failure stays on the
        // state.
        awaitTask(m_notifier->registerAccount(u"amy"_s, u"pw"_s));
        QVERIFY(m_notifier->state().error.has_value());
        QCOMPARE(m_rig.server->requests(u"POST"_s, SessionRepository::kLoginUsernamePath).size(), 1);

        // A second attempt with another password is refused by the server.
        awaitTask(m_notifier->registerAccount(u"amy"_s, u"pw2"_s));
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.isSignedIn());
        QCOMPARE(s.error, std::optional<QString>(error));
        const bool settles = error == SessionNotifier::kRegistrationUnsettledMessage;
        // A refusal about the name makes the notifier try the settling sign-in again, giving 2
        // sign-ins; any other refusal adds none.
        QCOMPARE(m_rig.server->requests(u"POST"_s, SessionRepository::kLoginUsernamePath).size(), settles ? 2 : 1);
    }

    // A registration still out when the run ended (the server made the
    // account; its answer went nowhere): the next run, told that the name or
    // address is taken, settles it as the run that sent it would have. The
    // preferences never hold the password.
    void registrationOutWhenTheRunEnded_data()
    {
        QTest::addColumn<bool>("emailCode");
        QTest::addColumn<bool>("accountOpens");
        QTest::addColumn<QString>("error"); // "": signed in
        QTest::newRow("password, the account opens") << false << true << QString();
        QTest::newRow("password, it does not open") << false << false << SessionNotifier::kRegistrationUnsettledMessage;
        QTest::newRow("e-mail code") << true << false << SessionNotifier::kRegistrationUnsettledMessage;
    }

    void registrationOutWhenTheRunEnded()
    {
        QFETCH(bool, emailCode);
        QFETCH(bool, accountOpens);
        QFETCH(QString, error);
        // The e-mail code registration and the password registration use different paths and
        // answer with different taken texts.
        const QString path = emailCode ? SessionRepository::kEmailCodeAuthPath
                                       : SessionRepository::kRegisterUsernamePath;
        const char* taken = emailCode ? "该邮箱已注册" : "该用户名已被占用";
        int registrations = 0;
        m_rig.server->on(u"POST"_s, path, [&registrations, taken](const test::RecordedRequest&) {
            return ++registrations == 1 ? Response::dropped() : Response::json(Json{{"error", taken}}, 400);
        });
        // Whether the settling sign-in opens the account decides whether the row ends signed in.
        m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                         accountOpens ? Response::json(parse(kAccount))
                                      : Response::json(Json{{"error", "用户名或密码错误"}}, 400));
        const auto registerOnce = [emailCode](SessionNotifier& notifier) {
            return emailCode ? notifier.registerByEmailCode(u"a@x.org"_s, u"123456"_s)
                             : notifier.registerAccount(u"amy"_s, u"pass1234"_s);
        };

        // Answers are held until released, so the first registration is still out when its
        // notifier is destroyed.
        m_rig.server->holdAnswers();
        bool firstEnded = false;
        spawn(u"test.registration"_s, markDone(registerOnce(*m_notifier), &firstEnded));
        QVERIFY(m_rig.server->waitForRequests(1));
        // The notifier is destroyed while its request is unanswered; after the release the first
        // registration's task still ends, with its answer dropped.
        m_notifier.reset(); // the window closed with the request out
        m_rig.server->releaseAnswers();
        QTRY_VERIFY(firstEnded);

        // A fresh store reading the preferences file from disk, standing for the next run; the
        // note about the unsettled registration must have been written to that file.
        m_preferencesOfTheNextRun = std::make_unique<PreferencesStore>(PreferencesStore::defaultFilePath());
        m_notifier = std::make_unique<SessionNotifier>(*m_repo, *m_network, *m_cache, *m_api,
                                                       *m_preferencesOfTheNextRun);
        // The second registration is told the name or address is taken; for the password kind the
        // notifier then signs in, for the e-mail code kind it does not.
        awaitTask(registerOnce(*m_notifier));
        QCOMPARE(registrations, 2);
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        QCOMPARE(s.isSignedIn(), error.isEmpty());
        QCOMPARE(s.error, error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(m_rig.server->requests(u"POST"_s, SessionRepository::kLoginUsernamePath).size(), emailCode ? 0 : 1);
        if (!emailCode) {
            const auto signIn = m_rig.server->requests(u"POST"_s, SessionRepository::kLoginUsernamePath).first().json();
            // The settling sign-in sends this attempt's name and password as the whole body.
            QCOMPARE(QString::fromStdString(signIn.dump()), u"{\"username\":\"amy\",\"password\":\"pass1234\"}"_s);
        }

        // Settled by the sign-in, the note goes; otherwise it stays for the next attempt.
        const PreferencesStore written(PreferencesStore::defaultFilePath());
        // The note holds the name or address while the registration is unsettled and is removed
        // once the sign-in settled it.
        QCOMPARE(written.getString(SessionNotifier::kUnsettledRegistrationKey),
                 error.isEmpty() ? std::nullopt : std::optional<QString>(emailCode ? u"a@x.org"_s : u"amy"_s));
        QFile file(PreferencesStore::defaultFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The password given to the registration appears nowhere in the preferences file.
        QVERIFY(!file.readAll().contains("pass1234"));
    }

    void passThroughCallsGiveTheRepositoryResult()
    {
        m_rig.server->on(u"POST"_s, SessionRepository::kSendEmailVerificationPath,
                         Response::json({{"detail", "Too often"}}, 429));
        // A 429 gives a failure carrying the "detail" text.
        QCOMPARE(awaitTask(m_notifier->sendEmailVerification(u"a@x.org"_s, u"login"_s)),
                 ApiResult::failure(u"Too often"_s));
        m_rig.server->on(u"POST"_s, SessionRepository::kPasswordResetPath, Response::dropped());
        // A dropped answer gives a failure with no text, and neither call touches the session
        // state.
        QCOMPARE(awaitTask(m_notifier->requestPasswordReset(u"a@x.org"_s)), ApiResult::failure(std::nullopt));
        QVERIFY(m_notifier->state() == SessionState{});
    }

    void logoutOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("signedOut");
        // Only a 200 signs out; a 500 or a lost answer keeps the session.
        QTest::newRow("200") << 200 << false << true;
        QTest::newRow("500") << 500 << false << false;
        QTest::newRow("no answer") << 200 << true << false;
    }

    void logoutOutcomes()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);
        QFETCH(bool, signedOut);
        signIn();
        m_rig.server->on(u"POST"_s, SessionRepository::kLogoutPath,
                         dropped ? Response::dropped() : Response::json({}, status));
        awaitTask(m_notifier->logout());
        // A successful logout clears state, cache and stored token; a failed one keeps all three
        // and shows "Logout failed" with loading off.
        if (signedOut) {
            QVERIFY(m_notifier->state() == SessionState{});
            QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
            QCOMPARE(m_api->loadToken(), std::nullopt);
        } else {
            QVERIFY(m_notifier->state().isSignedIn());
            QVERIFY(!m_notifier->state().loading);
            QCOMPARE(m_notifier->state().error, std::optional<QString>(u"Logout failed"_s));
            QVERIFY(stored(SessionCacheService::kUserKey).has_value());
            QCOMPARE(m_api->loadToken(), std::optional<QString>(u"tok-1"_s));
        }
    }

    void deleteAccountOutcomes()
    {
        signIn();
        m_rig.server->on(u"POST"_s, SessionRepository::kDeletePath, Response::json({{"detail", "Not now"}}, 500));
        // A 500 refusal returns a failure carrying the detail text and shows it, while the session
        // stays.
        QCOMPARE(awaitTask(m_notifier->deleteAccount()), ApiResult::failure(u"Not now"_s));
        QCOMPARE(m_notifier->state().error, std::optional<QString>(u"Not now"_s));
        QVERIFY(m_notifier->state().isSignedIn());

        // The answer is lost and the account is still there: the failure.
        answerMe(Response::json(parse(kAccount)));
        m_rig.server->on(u"POST"_s, SessionRepository::kDeletePath, Response::dropped());
        // With the answer lost and the account still present, the call throws the transport
        // failure and the state shows an error, signed in, loading off.
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(m_notifier->deleteAccount()));
        QVERIFY(!m_notifier->state().loading);
        QVERIFY(m_notifier->state().error && !m_notifier->state().error->isEmpty());
        QVERIFY(m_notifier->state().isSignedIn());

        m_rig.server->on(u"POST"_s, SessionRepository::kDeletePath, Response::json({}));
        // A 200 deletion returns ok and clears state, cache and stored token.
        QCOMPARE(awaitTask(m_notifier->deleteAccount()), ApiResult::ok());
        QVERIFY(m_notifier->state() == SessionState{});
        QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    // A deletion whose answer was lost is settled by asking for the account:
    // gone (401, 404) is a deletion, as if answered; when that is not
    // answered either, the outcome is unknown and the session stays.
    void aLostDeletionAsksForTheAccount_data()
    {
        QTest::addColumn<int>("meStatus"); // 0: no answer
        QTest::addColumn<bool>("deleted");
        QTest::newRow("gone, 401") << 401 << true;
        QTest::newRow("gone, 404") << 404 << true;
        QTest::newRow("not known, 500") << 500 << false;
        QTest::newRow("not known, no answer") << 0 << false;
    }

    void aLostDeletionAsksForTheAccount()
    {
        QFETCH(int, meStatus);
        QFETCH(bool, deleted);
        signIn();
        // The account check answers the row's status, or nothing for status 0, after the
        // deletion's own answer is lost.
        answerMe(meStatus == 0 ? Response::dropped() : Response::json({{"detail", "gone"}}, meStatus));
        m_rig.server->on(u"POST"_s, SessionRepository::kDeletePath, Response::dropped());
        if (deleted) {
            QCOMPARE(awaitTask(m_notifier->deleteAccount()), ApiResult::ok());
            QVERIFY(m_notifier->state() == SessionState{});
            QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
            QCOMPARE(m_api->loadToken(), std::nullopt);
        } else {
            // When the check is not answered with 401 or 404 the call throws and the state shows
            // the fixed message while keeping token and session.
            QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(m_notifier->deleteAccount()));
            QVERIFY(m_notifier->state().isSignedIn());
            QVERIFY(!m_notifier->state().loading);
            QCOMPARE(m_notifier->state().error,
                     std::optional<QString>(u"网络中断，无法确认账号是否已删除，请稍后重试"_s));
            QCOMPARE(m_api->loadToken(), std::optional<QString>(u"tok-1"_s));
        }
        // The deletion is posted once and never repeated, while the account is asked at least
        // once.
        QCOMPARE(m_rig.server->requests(u"POST"_s, SessionRepository::kDeletePath).size(), 1);
        QVERIFY(meRequests() >= 1);
    }

    // ---- 401 and the cache ---------------------------------------------------------------------

    // A rejected token clears the cache for good: nothing written for the
    // session before it comes back afterwards.
    void unauthorisedEventClearsTheCacheForGood()
    {
        signIn();
        QVERIFY(stored(SessionCacheService::kUserKey).has_value());
        // A 401 on an unrelated path triggers the client's unauthorized handling.
        m_rig.server->on(u"GET"_s, u"/api/accounts/profiles/"_s, Response::json({{"detail", "expired"}}, 401));
        awaitTask(m_api->getJson(u"/api/accounts/profiles/"_s, true));
        // The sign-out is queued, so both the state and the removed cache are awaited with QTRY.
        QTRY_VERIFY(m_notifier->state() == SessionState{});
        QTRY_COMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
        // Checked again after the wait, so a write landing after the clear would be caught.
        QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
        QCOMPARE(stored(SessionCacheService::kHasPasswordKey), std::nullopt);
        // With the user gone the cache yields nothing at all.
        QCOMPARE(m_cache->loadSessionData(), std::nullopt);
    }

    // ---- answers that arrive after the session changed -------------------------------------------

    // A refresh still waiting for the server when the session ends (or is
    // replaced) must not bring the old account back: not in the state, not
    // in the stored token, not in the cache.
    void sessionChangeWinsOverARefreshInFlight_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("logout") << u"logout"_s;
        QTest::newRow("account deleted") << u"delete"_s;
        QTest::newRow("token rejected elsewhere") << u"401"_s;
        QTest::newRow("another sign-in") << u"signin"_s;
    }
    void sessionChangeWinsOverARefreshInFlight()
    {
        QFETCH(QString, change);
        signIn();
        // A 1000 ms delay keeps the refresh out while the test changes the session.
        answerMe(Response::json(parse(kAccount)).withDelay(1000));
        bool refreshed = false;
        // Started without awaiting, so the session can change while its answer is still pending.
        auto refresh = markDone(m_notifier->refreshMe(), &refreshed);
        QVERIFY(m_rig.server->waitForRequests(1, 2000));

        if (change == u"logout") {
            m_rig.server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::json({}));
            awaitTask(m_notifier->logout());
        } else if (change == u"delete") {
            m_rig.server->on(u"POST"_s, SessionRepository::kDeletePath, Response::json({}));
            awaitTask(m_notifier->deleteAccount());
        } else if (change == u"401") {
            m_rig.server->on(u"GET"_s, u"/api/accounts/profiles/"_s, Response::json({{"detail", "expired"}}, 401));
            awaitTask(m_api->getJson(u"/api/accounts/profiles/"_s, true));
            // The sign-out after a 401 is queued, so the test waits for it before taking the
            // snapshot.
            QTRY_VERIFY(m_notifier->state() == SessionState{});
        } else {
            m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                             Response::json(parse("{\"token\":\"tok-2\",\"user\":{\"id\":7,\"username\":\"bob\"}}")));
            awaitTask(m_notifier->login(u"bob"_s, u"pw"_s));
        }
        // The snapshot of state, stored token and cached user is what must still hold after the
        // refresh's late answer.
        const SessionState after = m_notifier->state();
        const std::optional<QString> tokenAfter = m_api->loadToken();
        const std::optional<QString> cachedAfter = stored(SessionCacheService::kUserKey);
        // The refresh has not ended yet, so the change really happened while it was out.
        QVERIFY(!refreshed);

        // Five seconds covers the 1000 ms delay; the late answer then changes neither the state
        // nor the token nor the cache.
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 5000);
        QVERIFY(test::drainEventLoop());
        QVERIFY(m_notifier->state() == after);
        QVERIFY(!m_notifier->state().loading);
        QCOMPARE(m_api->loadToken(), tokenAfter);
        QCOMPARE(stored(SessionCacheService::kUserKey), cachedAfter);
        // Only another sign-in leaves a token, and it is the new tok-2, not the refresh's tok-1.
        if (change == u"signin")
            QCOMPARE(m_api->loadToken(), std::optional<QString>(u"tok-2"_s));
        else
            QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    // A server that takes the refresh and never answers ends a visible
    // refresh at the transfer limit, with the account kept and an error.
    void silentServerEndsTheVisibleRefresh()
    {
        signIn();
        // A 300 ms transfer limit against a 20000 ms delay ends the visible refresh long before
        // the answer.
        m_api->setTransferTimeout(300ms);
        answerMe(Response::json(parse(kAccount)).withDelay(20000));
        awaitTask(m_notifier->refreshMe());
        const SessionState& s = m_notifier->state();
        QVERIFY(!s.loading);
        // The refresh ends with an error and the account kept, and no refresh is left running.
        QVERIFY(s.error && !s.error->isEmpty());
        QVERIFY(s.user.has_value());
        QVERIFY(!m_notifier->isRefreshing());
    }

    // A sign-in whose token cannot be stored is no sign-in: the next start
    // would not know it. A registration so answered is no lost answer
    // either: the failure is this machine's and is shown as it is.
    void signInFailsWhenTheTokenCannotBeStored_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::newRow("sign-in") << false;
        QTest::newRow("registration") << true;
    }

    void signInFailsWhenTheTokenCannotBeStored()
    {
        QFETCH(bool, registration);
        // The store's folder would have to be made inside a plain file.
        const QString blocker = QDir::tempPath() + u"/not-a-folder"_s;
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Writes to this store fail because the parent of its file is a plain file, while the
        // rig's store, which the cache uses, works normally.
        SecureStoreImpl broken(
            PreferencesStore::instance(),
            std::make_unique<FileSecureStoreBackend>(blocker + u"/secure_store.json"_s, makePlainSecureStoreCodec()));
        // A separate client and repository over the broken store, so only this notifier is
        // affected; the server still answers with the account.
        ApiClient api(*m_rig.device, broken, m_rig.server->baseUrl(), ApiSecurity(test::kSigningPhrase));
        SessionRepository repository(api);
        SessionNotifier notifier(repository, *m_network, *m_cache, api, PreferencesStore::instance());
        m_rig.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath, Response::json(parse(kAccount)));
        m_rig.server->on(u"POST"_s, SessionRepository::kRegisterUsernamePath, Response::json(parse(kAccount), 201));

        if (registration)
            awaitTask(notifier.registerAccount(u"amy"_s, u"pw"_s));
        else
            awaitTask(notifier.login(u"amy"_s, u"pw"_s));
        const SessionState& s = notifier.state();
        // The server accepted the sign-in or registration, yet the state is not signed in, has no
        // token and shows kTokenNotSavedMessage.
        QVERIFY(!s.isSignedIn());
        QVERIFY(!s.loading);
        QCOMPARE(s.token, std::nullopt);
        QCOMPARE(s.error, std::optional<QString>(SessionRepository::kTokenNotSavedMessage));
        // The cache in the rig's store gets no user, since the session never started.
        QCOMPARE(stored(SessionCacheService::kUserKey), std::nullopt);
        // Exactly one request: the registration is not followed by a settling sign-in, as
        // mayHaveActed() gives false for this failure.
        QCOMPARE(m_rig.server->requests().size(), 1);
    }
};

// Runs the tests under a core application without a GUI, which the event loop, timers and network
// replies need.
QTEST_GUILESS_MAIN(TstSessionNotifier)
#include "tst_session_notifier.moc"
