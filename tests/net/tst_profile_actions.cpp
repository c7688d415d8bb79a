// Selecting and deleting profiles as the account page and the home screen
// do, over the real session, preferences and profiles client on a loopback
// server, and the profile cache fetched again after a change.

#include "core/di/core_providers.h"
#include "core/errors/app_error.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/profile_actions.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::Response;

namespace {

ProfileItem profile(qint64 id, const QString& name)
{
    ProfileItem item;
    item.id = id;
    item.displayName = name;
    return item;
}

QList<qint64> ids(const QList<ProfileItem>& profiles)
{
    QList<qint64> out;
    for (const ProfileItem& p : profiles)
        out << p.id;
    return out;
}

QByteArray profilesBody(const QList<qint64>& profileIds)
{
    QByteArray items;
    for (qint64 id : profileIds) {
        if (!items.isEmpty())
            items += ',';
        items += "{\"id\":" + QByteArray::number(id) + ",\"display_name\":\"p" + QByteArray::number(id) + "\"}";
    }
    return "{\"profiles\":[" + items + "]}";
}

} // namespace

class TstProfileActions : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;

    ProfileActions& actions() { return m_env->providers->read(profileActionsProvider); }
    ProfilePreferencesService& prefs() { return m_env->providers->read(profilePrefsServiceProvider); }
    std::optional<qint64> savedChoice() { return prefs().getForUser(m_env->session().state().userMap()); }
    int profileFetches() const
    {
        return int(m_env->server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size());
    }

private slots:
    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_env->server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                          Response::text(profilesBody({3, 5}), 200, "application/json"));
        m_env->signIn("tok-1");
    }

    void cleanup() { m_env.reset(); }

    // The chosen profile becomes current and is saved for the user; the
    // watched list and the cache are fetched again.
    void selectSavesTheChoiceAndFetchesTheListsAgain()
    {
        UserProfiles& list = m_env->providers->read(userProfilesProvider);
        UserProfiles::Watch watch = list.watch();
        QTRY_VERIFY(list.value().hasValue);
        const int before = profileFetches();

        actions().select(profile(5, u"p5"_s));

        QCOMPARE(m_env->current().value(), std::optional<qint64>(5));
        QCOMPARE(savedChoice(), std::optional<qint64>(5));
        // The watched list and the cache share one request.
        QTRY_COMPARE(profileFetches(), before + 1);
        QTRY_COMPARE(ids(m_env->providers->read(profilesCacheProvider).value()), (QList<qint64>{3, 5}));
    }

    void remove_data()
    {
        QTest::addColumn<qint64>("deleted");
        QTest::addColumn<int>("status");           // 0: no answer
        QTest::addColumn<QByteArray>("listAfter"); // what the server lists after a lost answer; empty: nothing
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<std::optional<qint64>>("currentAfter");
        QTest::addColumn<std::optional<qint64>>("savedAfter");
        const QByteArray none;
        QTest::newRow("the current one, accepted")
            << qint64(5) << 200 << none << true << std::optional<qint64>() << std::optional<qint64>();
        QTest::newRow("another one, accepted")
            << qint64(3) << 200 << none << true << std::optional<qint64>(5) << std::optional<qint64>(5);
        QTest::newRow("refused") << qint64(5) << 403 << none << false << std::optional<qint64>(5)
                                 << std::optional<qint64>(5);
        QTest::newRow("not found") << qint64(5) << 404 << none << false << std::optional<qint64>(5)
                                   << std::optional<qint64>(5);
        // A lost answer is settled by the server's list.
        QTest::newRow("no answer, still listed")
            << qint64(5) << 0 << profilesBody({3, 5}) << false << std::optional<qint64>(5) << std::optional<qint64>(5);
        QTest::newRow("no answer, gone from the list")
            << qint64(5) << 0 << profilesBody({3}) << true << std::optional<qint64>() << std::optional<qint64>();
        QTest::newRow("no answer, nor a list")
            << qint64(5) << 0 << none << false << std::optional<qint64>(5) << std::optional<qint64>(5);
    }

    void remove()
    {
        QFETCH(qint64, deleted);
        QFETCH(int, status);
        QFETCH(QByteArray, listAfter);
        QFETCH(bool, accepted);
        QFETCH(std::optional<qint64>, currentAfter);
        QFETCH(std::optional<qint64>, savedAfter);
        actions().select(profile(5, u"p5"_s));
        QTRY_VERIFY(m_env->providers->read(profilesCacheRefresherProvider).isDone());
        const QString path = ProfilesRepository::profilePath(deleted);
        test::FakeServer* server = m_env->server.get();
        if (status != 0) {
            server->on(u"DELETE"_s, path, Response::text("{}", status, "application/json"));
        } else {
            // The list the server gives once the deletion's answer is lost.
            server->on(u"DELETE"_s, path, [server, listAfter](const test::RecordedRequest&) {
                server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                           listAfter.isEmpty() ? Response::dropped()
                                               : Response::text(listAfter, 200, "application/json"));
                return Response::dropped();
            });
        }
        const int fetchesBefore = profileFetches();

        if (status == 0 && listAfter.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(actions().remove(profile(deleted, u"x"_s))));
        } else {
            QCOMPARE(awaitTask(actions().remove(profile(deleted, u"x"_s))), accepted);
        }

        // One DELETE, also when its answer is lost.
        QCOMPARE(m_env->server->requests(u"DELETE"_s, path).size(), 1);
        QCOMPARE(m_env->current().value(), currentAfter);
        QCOMPARE(savedChoice(), savedAfter);
        // An accepted deletion fetches the lists again, and a lost answer
        // looks at the list: one request either way; a refusal fetches
        // nothing. (A list read that is cut may be sent again by the network
        // layer itself.)
        if (status == 0 && listAfter.isEmpty())
            return;
        const int fetches = status == 0 || accepted ? 1 : 0;
        QTRY_COMPARE(profileFetches(), fetchesBefore + fetches);
        QVERIFY(m_env->server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(profileFetches(), fetchesBefore + fetches);
    }

    // refresh() fetches even after a finished run; of two overlapping runs
    // the older answer, arriving last, does not replace the newer one. (The
    // second run is asked for after a change to the profiles, so that the
    // first run's list, sent before it, cannot serve it.)
    void cacheRefreshKeepsTheNewestAnswer()
    {
        ProfilesCacheRefresher& refresher = m_env->providers->read(profilesCacheRefresherProvider);
        ProfilesCache& cache = m_env->providers->read(profilesCacheProvider);
        awaitTask(refresher.result());
        QCOMPARE(ids(cache.value()), (QList<qint64>{3, 5}));
        const int first = profileFetches();

        m_env->server->onSequence(u"GET"_s, ProfilesRepository::kProfilesPath,
                                  {Response::text(profilesBody({1}), 200, "application/json").withDelay(400),
                                   Response::text(profilesBody({2}), 200, "application/json")});
        refresher.refresh();
        QTRY_COMPARE(profileFetches(), first + 1); // the slow one is on its way
        m_env->server->on(u"DELETE"_s, ProfilesRepository::profilePath(9), Response::json({{"ok", true}}));
        QVERIFY(awaitTask(m_env->providers->read(profilesRepositoryProvider).deleteProfile(9)));
        refresher.refresh();
        awaitTask(refresher.result());
        QCOMPARE(profileFetches(), first + 2);
        QCOMPARE(ids(cache.value()), QList<qint64>{2});
        QVERIFY(refresher.isDone());

        QVERIFY(m_env->server->waitForAnswers()); // the older answer has been sent
        // The client reads it on its network thread and marks nothing when it
        // drops it: a short bounded wait.
        QTest::qWait(100);
        QCOMPARE(ids(cache.value()), QList<qint64>{2});
    }
};

QTEST_GUILESS_MAIN(TstProfileActions)
#include "tst_profile_actions.moc"
