// Learner profiles: reading a profile, the profiles endpoints, sorting, the
// list for the screens, the once-per-run cache, and the current profile as
// it follows the signed-in user.

#include "features/study/application/favorites_callbacks.h"
#include "core/di/core_providers.h"
#include "features/accounts/accounts_providers.h"
#include "features/study/study_providers.h"
#include "features/auth/auth_providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/storage/secure_store.h"
#include "domain/video.h"
#include "features/auth/application/current_profile.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/service_sandbox.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::FakeServer;
using test::Response;

// Registers ProfileUpdate with Qt's meta-type system so QTest::addColumn<ProfileUpdate> and QFETCH
// can carry it through the update rows.
Q_DECLARE_METATYPE(ProfileUpdate)

namespace {

// Reports the device as always connected; init installs it in place of networkInfoProvider, so
// every check read through that provider answers true.
class FakeNetworkInfo final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// Goes through std::string because Json::parse takes standard text; the record tests feed it their
// raw rows.
Json parse(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

// Fills only id, name and the default flag; every other field keeps what a default-constructed
// ProfileItem holds.
ProfileItem profile(qint64 id, const QString& name = {}, bool isDefault = false)
{
    ProfileItem item;
    item.id = id;
    item.displayName = name;
    item.isDefault = isDefault;
    return item;
}

QStringList names(const QList<ProfileItem>& profiles)
{
    QStringList out;
    for (const ProfileItem& p : profiles)
        out << p.displayName;
    return out;
}

QList<qint64> ids(const QList<ProfileItem>& profiles)
{
    QList<qint64> out;
    for (const ProfileItem& p : profiles)
        out << p.id;
    return out;
}

// Builds the body the login and refresh routes answer with, by plain concatenation with nothing
// escaped, so callers pass only plain names and tokens: account(42, "amy", "tok-a") gives
// {"token":"tok-a","user":{"id":42,"username":"amy"}}.
QByteArray account(int userId, const char* name, const char* token)
{
    return QByteArray("{\"token\":\"") + token + "\",\"user\":{\"id\":" + QByteArray::number(userId)
        + ",\"username\":\"" + name + "\"}}";
}

} // namespace

// Each test gets a fresh sandbox, loopback server and provider set from init, so tokens, cached
// lists and the current profile never leak from one test to the next.
class TstProfiles : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Providers> m_providers;

    // The client here is the one init's override builds, so every repository call goes to the
    // loopback server.
    ApiClient& api() { return m_providers->read(apiClientProvider); }
    ProfilesRepository& repo() { return m_providers->read(profilesRepositoryProvider); }
    SessionNotifier& session() { return m_providers->read(sessionNotifierProvider); }
    CurrentProfileId& current() { return m_providers->read(currentProfileIdProvider); }

    // Tests call this again to change what the list route gives from then on; the last answer
    // registered for the route is the one served.
    void answerProfiles(const QByteArray& body, int status = 200)
    {
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::text(body, status, "application/json"));
    }

    // Registers the login answer before logging in, so the session ends up signed in with that
    // account's token and later list requests carry it.
    void signInAs(int userId, const char* name, const char* token)
    {
        m_server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                     Response::text(account(userId, name, token), 200, "application/json"));
        awaitTask(session().login(QString::fromLatin1(name), u"pw"_s));
        QVERIFY(session().state().isSignedIn());
    }

private slots:
    // The sandbox comes first and the server is started before its base URL is read; both
    // overrides are in place before any test reads a provider.
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        m_providers = std::make_unique<Providers>();
        const QString base = m_server->baseUrl();
        // The client gets the real device-info and secure-store providers but the loopback
        // server's base URL.
        m_providers->overrideWith(apiClientProvider, [base](Providers& p) {
            return std::make_shared<ApiClient>(p.read(deviceInfoServiceProvider), p.read(secureStoreProvider), base);
        });
        m_providers->overrideWith(networkInfoProvider, [](Providers&) -> std::shared_ptr<NetworkInfo> {
            return std::make_shared<FakeNetworkInfo>();
        });
    }

    // Waiting for answers before draining lets requests a test started and never awaited finish;
    // the providers go before the server, so the client never outlives what it talks to.
    void cleanup()
    {
        // Requests started without waiting end first.
        if (m_server)
            QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        m_providers.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // ---- the record ----------------------------------------------------------------

    void profileFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("expected"); // id|name|url|avatar|status|created|default
        // The expected string shows the defaults: an id alone reads as empty name, URL and avatar,
        // status 1, created 0 and not default.
        QTest::newRow("only id") << QByteArray("{\"id\":3}") << true << u"3||||1|0|false"_s;
        // Explicit nulls give the same record as absent keys.
        QTest::newRow("nulls are absent")
            << QByteArray("{\"id\":3,\"display_name\":null,\"status\":null,\"is_default\":null}") << true
            << u"3||||1|0|false"_s;
        // An unknown key ("extra") is ignored, not an error.
        QTest::newRow("everything") << QByteArray(
            "{\"id\":8,\"display_name\":\"小明\",\"avatar_url\":\"https://a/b.png\","
            "\"avatar_builtin_id\":\"fox\",\"status\":2,\"created_ts\":1700000000,"
            "\"is_default\":true,\"extra\":1}")
                                    << true << u"8|小明|https://a/b.png|fox|2|1700000000|true"_s;
        QTest::newRow("no id") << QByteArray("{\"display_name\":\"A\"}") << false << QString();
        // A wrong JSON type throws AppError rather than being converted; even 3.0 is refused as an
        // id.
        QTest::newRow("id a text") << QByteArray("{\"id\":\"3\"}") << false << QString();
        QTest::newRow("id a fraction") << QByteArray("{\"id\":3.0}") << false << QString();
        QTest::newRow("name a number") << QByteArray("{\"id\":3,\"display_name\":5}") << false << QString();
        QTest::newRow("status a text") << QByteArray("{\"id\":3,\"status\":\"1\"}") << false << QString();
        QTest::newRow("default a number") << QByteArray("{\"id\":3,\"is_default\":1}") << false << QString();
    }

    void profileFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        QFETCH(QString, expected);
        if (!usable) {
            QVERIFY_THROWS_EXCEPTION(AppError, ProfileItem::fromJson(parse(json)));
            return;
        }
        const ProfileItem p = ProfileItem::fromJson(parse(json));
        // Seven fields joined with '|' in the column's order, so one comparison checks them all.
        const QString actual = QStringList{QString::number(p.id),
                                           p.displayName,
                                           p.avatarUrl,
                                           p.avatarBuiltinId,
                                           QString::number(p.status),
                                           QString::number(p.createdTs),
                                           p.isDefault ? u"true"_s : u"false"_s}
                                   .join(u'|');
        QCOMPARE(actual, expected);
        // Frozen means status 2; of the usable rows, only "everything" has that status.
        QCOMPARE(p.isFrozen(), p.status == 2);
    }

    void sorting_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        // Ordering goes by code unit, not by language rules: 'A' (0x41) sorts before 'a' (0x61).
        QTest::newRow("capital first") << QStringList{u"amy"_s, u"Amy"_s} << QStringList{u"Amy"_s, u"amy"_s};
        // 'Z' (0x5A) is below 'a' (0x61), so "Zed" leads.
        QTest::newRow("Z before a") << QStringList{u"anna"_s, u"Zed"_s, u"bo"_s}
                                    << QStringList{u"Zed"_s, u"anna"_s, u"bo"_s};
        // A prefix sorts before what extends it, and the empty name before everything.
        QTest::newRow("prefix first") << QStringList{u"ab"_s, u"a"_s, u""_s} << QStringList{u""_s, u"a"_s, u"ab"_s};
        // UTF-16 units: a surrogate (D83D) sorts before U+FFFD.
        QTest::newRow("code units") << QStringList{u"\uFFFD"_s, u"\U0001F600"_s}
                                    << QStringList{u"\U0001F600"_s, u"\uFFFD"_s};
    }

    void sorting()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        QList<ProfileItem> profiles;
        // Ids 1, 2, 3 follow input order, so rows can be told apart if names tie.
        for (const QString& name : input)
            profiles.append(profile(profiles.size() + 1, name));
        sortProfilesByDisplayName(profiles);
        QCOMPARE(names(profiles), sorted);
    }

    void equalNamesKeepTheServerOrder()
    {
        // The sort is stable: both A's (ids 2, 4) and then both B's (ids 1, 3) keep the order the
        // server gave.
        QList<ProfileItem> profiles{profile(1, u"B"_s), profile(2, u"A"_s), profile(3, u"B"_s), profile(4, u"A"_s)};
        sortProfilesByDisplayName(profiles);
        QCOMPARE(ids(profiles), (QList<qint64>{2, 4, 1, 3}));
    }

    void dataSpaceFollowsTheProfile()
    {
        QCOMPARE(DataSpace::anon, u"anon"_s);
        QCOMPARE(DataSpace::forProfile(12), u"profile:12"_s);
    }

    void defaultProfile_data()
    {
        QTest::addColumn<QList<ProfileItem>>("profiles");
        QTest::addColumn<qint64>("expected"); // 0: none
        // The first profile marked default wins (2 over 3); with none marked, the first listed is
        // chosen, and an empty list gives none.
        QTest::newRow("A, B default, C default")
            << QList<ProfileItem>{profile(1), profile(2, {}, true), profile(3, {}, true)} << qint64(2);
        QTest::newRow("A, B") << QList<ProfileItem>{profile(1), profile(2)} << qint64(1);
        QTest::newRow("only A, not default") << QList<ProfileItem>{profile(1)} << qint64(1);
        QTest::newRow("none") << QList<ProfileItem>{} << qint64(0);
    }

    void defaultProfile()
    {
        QFETCH(QList<ProfileItem>, profiles);
        QFETCH(qint64, expected);
        // The column's 0 becomes nullopt before comparing.
        QCOMPARE(chooseDefaultProfileId(profiles), expected ? std::optional<qint64>(expected) : std::nullopt);
    }

    // ---- the endpoints ---------------------------------------------------------------

    void fetchProfiles_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QList<qint64>>("expected");
        // A null or missing list is the empty list, not an error.
        QTest::newRow("null list") << 200 << QByteArray("{\"profiles\":null}") << true << QList<qint64>{};
        QTest::newRow("no list") << 200 << QByteArray("{}") << true << QList<qint64>{};
        // Entries that are not objects are skipped; the objects keep their order, giving 7 then 2.
        QTest::newRow("objects only, in order")
            << 200 << QByteArray("{\"profiles\":[1,\"x\",{\"id\":7},null,{\"id\":2}]}") << true << QList<qint64>{7, 2};
        // A refusal or a web page under an error status gives the empty list; a 200 whose body is
        // malformed throws.
        QTest::newRow("refused") << 500 << QByteArray("{\"profiles\":[{\"id\":7}]}") << true << QList<qint64>{};
        QTest::newRow("not found, web page") << 404 << QByteArray("<html/>") << true << QList<qint64>{};
        QTest::newRow("body a list") << 200 << QByteArray("[{\"id\":1}]") << false << QList<qint64>{};
        QTest::newRow("body no JSON") << 200 << QByteArray("<html/>") << false << QList<qint64>{};
        QTest::newRow("profiles a text") << 200 << QByteArray("{\"profiles\":\"a\"}") << false << QList<qint64>{};
        QTest::newRow("profile without id")
            << 200 << QByteArray("{\"profiles\":[{\"display_name\":\"A\"}]}") << false << QList<qint64>{};
    }

    void fetchProfiles()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, usable);
        QFETCH(QList<qint64>, expected);
        // Saving the token first is what the Authorization check ("Token tok") relies on.
        api().saveToken(u"tok"_s);
        answerProfiles(body, status);
        if (!usable) {
            QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(repo().fetchProfiles()));
            return;
        }
        QCOMPARE(ids(awaitTask(repo().fetchProfiles())), expected);
        QCOMPARE(m_server->lastRequest().method, u"GET"_s);
        QCOMPARE(m_server->lastRequest().header("Authorization"), QByteArray("Token tok"));
    }

    void fetchWithoutAnAnswerThrows()
    {
        // A dropped connection throws ApiTransportError, unlike the error statuses above, which
        // give the empty list.
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped());
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(repo().fetchProfiles()));
    }

    void createProfile_data()
    {
        QTest::addColumn<QString>("avatar"); // "<none>": not given
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("created");
        // The display name is sent as given, spaces included; is_default is always sent.
        QTest::newRow("with avatar")
            << u"fox"_s << true << 201
            << QByteArray("{\"display_name\":\" Kid \",\"avatar_builtin_id\":\"fox\",\"is_default\":true}") << true;
        // An empty avatar is sent as an empty string, while an absent one leaves the key out.
        QTest::newRow("empty avatar sent")
            << u""_s << false << 201
            << QByteArray("{\"display_name\":\" Kid \",\"avatar_builtin_id\":\"\",\"is_default\":false}") << true;
        QTest::newRow("no avatar") << u"<none>"_s << false << 201
                                   << QByteArray("{\"display_name\":\" Kid \",\"is_default\":false}") << true;
        // Only 201 counts as created: a 200 with the same profile body gives nullopt.
        QTest::newRow("200 is not created")
            << u"<none>"_s << false << 200 << QByteArray("{\"display_name\":\" Kid \",\"is_default\":false}") << false;
    }

    void createProfile()
    {
        QFETCH(QString, avatar);
        QFETCH(bool, isDefault);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, created);
        m_server->on(u"POST"_s, ProfilesRepository::kProfilesPath,
                     Response::text("{\"id\":31,\"display_name\":\"Kid\"}", status, "application/json"));
        const std::optional<QString> avatarArg = avatar == u"<none>" ? std::nullopt : std::optional<QString>(avatar);
        const std::optional<ProfileItem> item = awaitTask(repo().createProfile(u" Kid "_s, avatarArg, isDefault));
        QCOMPARE(m_server->lastRequest().body, body);
        QCOMPARE(item.has_value(), created);
        if (created)
            QCOMPARE(item->id, qint64(31));
    }

    void updateProfile_data()
    {
        QTest::addColumn<ProfileUpdate>("update");
        QTest::addColumn<QByteArray>("body");
        // Only the fields that are set are sent, in the order name, avatar, default; an empty
        // update sends {}.
        QTest::newRow("name only") << ProfileUpdate{.displayName = u"New"_s}
                                   << QByteArray("{\"display_name\":\"New\"}");
        QTest::newRow("not default") << ProfileUpdate{.isDefault = false} << QByteArray("{\"is_default\":false}");
        QTest::newRow("nothing") << ProfileUpdate{} << QByteArray("{}");
        QTest::newRow("all, in order")
            << ProfileUpdate{.displayName = u"N"_s, .avatarBuiltinId = u"owl"_s, .isDefault = true}
            << QByteArray("{\"display_name\":\"N\",\"avatar_builtin_id\":\"owl\",\"is_default\":true}");
    }

    void updateProfile()
    {
        QFETCH(ProfileUpdate, update);
        QFETCH(QByteArray, body);
        m_server->on(u"PATCH"_s, u"/api/accounts/profiles/31/"_s,
                     Response::text("{\"id\":31,\"display_name\":\"N\"}", 200, "application/json"));
        const std::optional<ProfileItem> item = awaitTask(repo().updateProfile(31, update));
        QCOMPARE(m_server->lastRequest().method, u"PATCH"_s);
        QCOMPARE(m_server->lastRequest().path, u"/api/accounts/profiles/31/"_s);
        QCOMPARE(m_server->lastRequest().body, body);
        QVERIFY(item.has_value());

        // Re-registering the route with a 400 shows a refused edit gives nullopt rather than
        // throwing.
        m_server->on(u"PATCH"_s, u"/api/accounts/profiles/31/"_s, Response::json({{"detail", "no"}}, 400));
        QCOMPARE(awaitTask(repo().updateProfile(31, update)), std::nullopt);
    }

    void deleteProfile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleted");
        // Only 200 counts as deleted; 204 and 404 both give false.
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("404") << 404 << false;
    }

    void deleteProfile()
    {
        QFETCH(int, status);
        QFETCH(bool, deleted);
        m_server->on(u"DELETE"_s, u"/api/accounts/profiles/5/"_s, Response::json({}, status));
        QCOMPARE(awaitTask(repo().deleteProfile(5)), deleted);
        QCOMPARE(m_server->lastRequest().method, u"DELETE"_s);
    }

    // ---- the list for the screens ---------------------------------------------------------

    void signedOutGivesTheEmptyListWithoutARequest_data()
    {
        QTest::addColumn<QString>("token"); // "<none>": no token
        QTest::newRow("no token") << u"<none>"_s;
        QTest::newRow("empty token") << u""_s;
    }

    // A user is present but the token is absent or empty, so the token alone decides signed-out;
    // both paths give the empty list and the server sees no request at all.
    void signedOutGivesTheEmptyListWithoutARequest()
    {
        QFETCH(QString, token);
        SessionState s;
        if (token != u"<none>")
            s.token = token;
        s.user = Json{{"id", 1}};
        answerProfiles("{\"profiles\":[{\"id\":1}]}");
        QCOMPARE(awaitTask(UserProfiles::compute(s, repo())), QList<ProfileItem>());
        QCOMPARE(awaitTask(m_providers->read(userProfilesProvider).profiles()), QList<ProfileItem>());
        QCOMPARE(m_server->requestCount(), 0);
    }

    // Before anyone signs in, the watched list settles to empty; after sign-in it holds the sorted
    // names ("Al" before "bo", since 'A' is below 'b').
    void watchedListFollowsTheSession()
    {
        UserProfiles& list = m_providers->read(userProfilesProvider);
        answerProfiles("{\"profiles\":[{\"id\":1,\"display_name\":\"bo\"},{\"id\":2,\"display_name\":\"Al\"}]}");
        UserProfiles::Watch watch = list.watch();
        QTRY_VERIFY(list.value().hasValue && !list.value().loading);
        QCOMPARE(list.value().profiles, QList<ProfileItem>());

        signInAs(42, "amy", "tok-a");
        QTRY_COMPARE(names(list.value().profiles), (QStringList{u"Al"_s, u"bo"_s}));
        QCOMPARE(list.value().error, std::nullopt);

        // A screen asks again after a change.
        m_server->clear();
        answerProfiles("{\"profiles\":[{\"id\":3,\"display_name\":\"Cy\"}]}");
        // The cleared server counts just this refetch, so invalidate costs exactly one request.
        list.invalidate();
        QTRY_COMPARE(names(list.value().profiles), QStringList{u"Cy"_s});
        QCOMPARE(m_server->requestCount(), 1);

        // A failure becomes the value's error.
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped());
        // After a dropped connection the error sits in the value, and profiles() rethrows it as
        // AppError.
        list.invalidate();
        QTRY_VERIFY(list.value().error.has_value());
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(list.profiles()));
    }

    void unwatchedListIsDropped()
    {
        signInAs(42, "amy", "tok-a");
        UserProfiles& list = m_providers->read(userProfilesProvider);
        answerProfiles("{\"profiles\":[{\"id\":1}]}");
        // Clearing after the sign-in lets the later count see only requests from the watch onward.
        m_server->clear();
        {
            UserProfiles::Watch watch = list.watch();
            QTRY_VERIFY(list.value().hasValue && !list.value().loading);
        }
        // Once the last Watch is destroyed the list has no watchers and forgets its value.
        QCOMPARE(list.watcherCount(), 0);
        QVERIFY(!list.value().hasValue);
        QCOMPARE(m_server->requestCount(), 1);

        // Session changes while nobody watches fetch nothing.
        awaitTask(session().refreshMe(true));
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size(), 1);

        // The next watcher fetches anew.
        QCOMPARE(ids(awaitTask(list.profiles())), QList<qint64>{1});
        QCOMPARE(m_server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size(), 2);
    }

    // The list is the signed-in account's: a refresh of the same account (its
    // loading, its answer, a repeated token) asks for it no more; a sign-in
    // as another account does.
    void aRefreshOfTheSameAccountFetchesNothing()
    {
        signInAs(42, "amy", "tok-a");
        answerProfiles("{\"profiles\":[{\"id\":1,\"display_name\":\"Al\"}]}");
        m_server->on(u"GET"_s, SessionRepository::kMePath,
                     Response::text(account(42, "amy", "tok-a"), 200, "application/json"));
        UserProfiles& list = m_providers->read(userProfilesProvider);
        UserProfiles::Watch watch = list.watch();
        QTRY_VERIFY(list.value().hasValue && !list.value().loading);
        const auto lists = [this] { return m_server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size(); };
        QCOMPARE(lists(), 1);

        // Two refreshes returning the same account and token, then waiting and draining, still
        // leave one list request, the old names and no loading flag.
        awaitTask(session().refreshMe());
        awaitTask(session().refreshMe(true));
        QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(lists(), 1);
        QCOMPARE(names(list.value().profiles), QStringList{u"Al"_s});
        QVERIFY(!list.value().loading);

        // Signing in as another account makes the watched list fetch again: the count goes to 2.
        signInAs(43, "bob", "tok-b");
        QTRY_COMPARE(lists(), 2);
    }

    // Asks for the list while one is out share it; a create, edit or delete
    // sent since, or another token, makes the next ask a request of its own.
    // A finished list serves only the default-profile lookups, and only
    // until something changes.
    void asksShareTheListOnItsWay()
    {
        api().saveToken(u"tok-a"_s);
        // The 200 ms delay keeps the first list request out while the next two asks are made, so
        // all three share it.
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                     Response::text("{\"profiles\":[{\"id\":4}]}", 200, "application/json").withDelay(200));
        m_server->on(u"PATCH"_s, ProfilesRepository::profilePath(4),
                     Response::text("{\"id\":4}", 200, "application/json"));
        const auto lists = [this] {
            return int(m_server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size());
        };

        auto first = repo().fetchProfiles();
        auto second = repo().fetchProfiles();
        auto third = repo().latestProfiles();
        QCOMPARE(ids(awaitTask(std::move(first))), QList<qint64>{4});
        QCOMPARE(ids(awaitTask(std::move(second))), QList<qint64>{4});
        QCOMPARE(ids(awaitTask(std::move(third))), QList<qint64>{4});
        QCOMPARE(lists(), 1);

        // Answered: a lookup takes it, a fresh ask does not.
        QCOMPARE(ids(awaitTask(repo().latestProfiles())), QList<qint64>{4});
        QCOMPARE(lists(), 1);
        QCOMPARE(ids(awaitTask(repo().fetchProfiles())), QList<qint64>{4});
        QCOMPARE(lists(), 2);

        // A write since: its change may be missing from what was asked before.
        auto beforeTheEdit = repo().fetchProfiles();
        QVERIFY(awaitTask(repo().updateProfile(4, ProfileUpdate{.displayName = u"x"_s})));
        auto afterTheEdit = repo().fetchProfiles();
        awaitTask(std::move(beforeTheEdit));
        awaitTask(std::move(afterTheEdit));
        QCOMPARE(lists(), 4);
        QCOMPARE(ids(awaitTask(repo().latestProfiles())), QList<qint64>{4});
        QCOMPARE(lists(), 4);

        // Another session's token: nothing asked before stands for it.
        api().saveToken(u"tok-b"_s);
        QCOMPARE(ids(awaitTask(repo().latestProfiles())), QList<qint64>{4});
        QCOMPARE(lists(), 5);

        // A refused list serves no lookup.
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::json({{"detail", "busy"}}, 500));
        // Under a 500, fetchProfiles gives the empty list (request 6) and fetchListedProfiles
        // gives nullopt (request 7); the refused answers serve no lookup, so latestProfiles asks
        // again (request 8).
        QCOMPARE(awaitTask(repo().fetchProfiles()), QList<ProfileItem>());
        QCOMPARE(awaitTask(repo().fetchListedProfiles()), std::nullopt);
        QCOMPARE(lists(), 7);
        QCOMPARE(awaitTask(repo().latestProfiles()), QList<ProfileItem>());
        QCOMPARE(lists(), 8);
    }

    // ---- the once-per-run cache -------------------------------------------------------------

    void cacheRefresherFetchesOncePerRun()
    {
        api().saveToken(u"tok"_s);
        answerProfiles("{\"profiles\":[{\"id\":4},{\"id\":5}]}");
        ProfilesCacheRefresher& refresher = m_providers->read(profilesCacheRefresherProvider);
        ProfilesCache& cache = m_providers->read(profilesCacheProvider);
        QVERIFY(cache.value().isEmpty());
        // The first result() fetches and fills the cache; the second, after the answer changed,
        // returns the same run's outcome, so the cache keeps 4, 5 and only one request was made.
        awaitTask(refresher.result());
        QCOMPARE(ids(cache.value()), (QList<qint64>{4, 5}));
        answerProfiles("{\"profiles\":[{\"id\":6}]}");
        awaitTask(refresher.result());
        QCOMPARE(ids(cache.value()), (QList<qint64>{4, 5}));
        QCOMPARE(m_server->requestCount(), 1);
    }

    void cacheRefresherSwallowsFailures()
    {
        ProfilesCache& cache = m_providers->read(profilesCacheProvider);
        // A failed fetch leaves an earlier cache value in place, and result() finishes without
        // throwing.
        cache.set({profile(9)});
        m_server->on(u"GET"_s, ProfilesRepository::kProfilesPath, Response::dropped());
        awaitTask(m_providers->read(profilesCacheRefresherProvider).result());
        QCOMPARE(ids(cache.value()), QList<qint64>{9});
    }

    // ---- the current profile -------------------------------------------------------------------

    void currentProfileStartsAsNone() { QCOMPARE(current().value(), std::nullopt); }

    // The profile chosen for one user never carries over to the next; the
    // saved choice of each user stays.
    void currentProfileFollowsTheUser()
    {
        ProfilePreferencesService& prefs = m_providers->read(profilePrefsServiceProvider);
        signInAs(42, "amy", "tok-a");
        // The choice is both made current and saved for amy, so later steps can tell the two
        // apart.
        current().set(5);
        prefs.saveForUser(5, session().state().userMap());

        // The same user again (a refresh) keeps the profile.
        m_server->on(u"GET"_s, SessionRepository::kMePath,
                     Response::text(account(42, "amy", "tok-a2"), 200, "application/json"));
        awaitTask(session().refreshMe());
        QCOMPARE(current().value(), std::optional<qint64>(5));

        // Another user: no profile.
        signInAs(77, "bob", "tok-b");
        QCOMPARE(current().value(), std::nullopt);
        current().set(8);

        // Signed out by a rejected token: no profile either.
        answerProfiles("{\"detail\":\"expired\"}", 401);
        awaitTask(repo().fetchProfiles());
        QTRY_VERIFY(session().state() == SessionState{});
        QCOMPARE(current().value(), std::nullopt);

        // amy's saved choice of 5 outlives bob's sign-in and the sign-out.
        QVariantMap amy{{u"id"_s, 42}, {u"username"_s, u"amy"_s}};
        QCOMPARE(prefs.getForUser(amy), std::optional<qint64>(5));
    }

    void favoritesCallbacksReadTheSession()
    {
        // The callbacks read the session when called, so hasAuth turns true after sign-in without
        // being built again.
        const FavoritesCallbacks callbacks = makeFavoritesCallbacks(favoritesCallbackSourcesFrom(*m_providers));
        QVERIFY(!callbacks.hasAuth());
        signInAs(42, "amy", "tok-a");
        QVERIFY(callbacks.hasAuth());
        answerProfiles("{\"profiles\":[{\"id\":4},{\"id\":9,\"is_default\":true}]}");
        // With no current profile, resolving picks the profile marked default (9, not the
        // first-listed 4), makes it current and saves it for the signed-in user.
        QCOMPARE(awaitTask(callbacks.resolveEffectiveProfileId()), std::optional<qint64>(9));
        QCOMPARE(current().value(), std::optional<qint64>(9));
        QCOMPARE(m_providers->read(profilePrefsServiceProvider).getForUser(session().state().userMap()),
                 std::optional<qint64>(9));
    }
};

// Runs under QCoreApplication with no GUI; the tests need only an event loop and the network.
QTEST_GUILESS_MAIN(TstProfiles)
#include "tst_profiles.moc"
