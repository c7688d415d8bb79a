// A signed-in learner starts the application: the session comes from the
// cache, the profile is chosen, the account is refreshed and the home screen
// loads, and each of them wants the learner's list of videos from the
// server, and some the account's list of profiles. Each list is asked for
// once, the videos for the profile in use.

#include "app/app_bootstrapper.h"
#include "core/di/core_providers.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/domain/study_repository.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

const QByteArray kAccount = R"({"token":"tok-ann","user":{"id":7,"username":"ann"},"default_profile_id":3})";
// The same account as a server that names no default profile sends it.
const QByteArray kAccountWithoutDefault = R"({"token":"tok-ann","user":{"id":7,"username":"ann"}})";

} // namespace

class TstStartUpListFetch : public QObject {
    Q_OBJECT

private slots:
    void theListIsFetchedOnceAtStartUp_data()
    {
        QTest::addColumn<bool>("savedChoice");
        QTest::addColumn<qint64>("expectedProfile");
        QTest::newRow("the account's default profile") << false << qint64(3);
        QTest::newRow("the profile chosen in the last run") << true << qint64(5);
    }

    void theListIsFetchedOnceAtStartUp()
    {
        QFETCH(bool, savedChoice);
        QFETCH(qint64, expectedProfile);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        test::ProfilesOnServer profiles(*env.server,
                                        {test::profileJson(3, u"Kid"_s, true), test::profileJson(5, u"Teen"_s)});
        env.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                       Response::text(kAccount, 200, "application/json"));
        env.server->on(u"GET"_s, SessionRepository::kMePath, Response::text(kAccount, 200, "application/json"));
        env.server->on(u"GET"_s, StudyRepository::kVideosPath,
                       Response::json({{{"id", "s"}, {"title", "From the server"}, {"file_name", "s.mp4"}}}));

        // The last run: signed in, the account cached, maybe a profile chosen.
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());
        if (savedChoice)
            env.providers->read(profilePrefsServiceProvider)
                .saveForUser(expectedProfile, env.session().state().userMap());

        env.restart();
        env.server->clear();
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        auto* bootstrapper = home.app()->findChild<AppBootstrapper*>();
        QVERIFY(bootstrapper);

        // Everything the start-up began has ended: the early initialisation,
        // the account's refresh and every list fetch of the home screen.
        QTRY_VERIFY_WITH_TIMEOUT(bootstrapper->isEarlyInitFinished(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote() && !library->isSyncingRemote(), 10000);
        QCOMPARE(library->remoteProfileId(), std::optional<qint64>(expectedProfile));
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"From the server"_s});

        const QList<test::RecordedRequest> lists = env.server->requests(u"GET"_s, StudyRepository::kVideosPath);
        QStringList asked;
        for (const test::RecordedRequest& request : lists)
            asked << request.queryItem(u"profile"_s);
        QCOMPARE(asked, QStringList{QString::number(expectedProfile)});
    }

    // However many parts of the start want the account's profiles (the
    // home screen's header, the choice of a profile, the library's default
    // profile), they share one request, and a list the server refuses is
    // not asked for again in the same start.
    void theProfileListIsFetchedOnceAtStartUp_data()
    {
        QTest::addColumn<bool>("savedChoice");
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<int>("listStatus");
        QTest::newRow("a choice of the last run") << true << kAccount << 200;
        QTest::newRow("the account's default") << false << kAccount << 200;
        QTest::newRow("no default named") << false << kAccountWithoutDefault << 200;
        QTest::newRow("the list answers 500") << false << kAccount << 500;
        QTest::newRow("the list answers 500, a choice of the last run") << true << kAccount << 500;
    }

    void theProfileListIsFetchedOnceAtStartUp()
    {
        QFETCH(bool, savedChoice);
        QFETCH(QByteArray, account);
        QFETCH(int, listStatus);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        test::ProfilesOnServer profiles(*env.server,
                                        {test::profileJson(3, u"Kid"_s, true), test::profileJson(5, u"Teen"_s)});
        if (listStatus != 200)
            env.server->on(u"GET"_s, ProfilesRepository::kProfilesPath,
                           Response::json({{"detail", "busy"}}, listStatus));
        env.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                       Response::text(account, 200, "application/json"));
        env.server->on(u"GET"_s, SessionRepository::kMePath, Response::text(account, 200, "application/json"));
        env.server->on(u"GET"_s, StudyRepository::kVideosPath,
                       Response::json({{{"id", "s"}, {"title", "From the server"}, {"file_name", "s.mp4"}}}));
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());
        if (savedChoice)
            env.providers->read(profilePrefsServiceProvider).saveForUser(5, env.session().state().userMap());

        env.restart();
        env.server->clear();
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        auto* bootstrapper = home.app()->findChild<AppBootstrapper*>();
        QVERIFY(bootstrapper);
        QTRY_VERIFY_WITH_TIMEOUT(bootstrapper->isEarlyInitFinished(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);
        const UserProfiles& shown = env.providers->read(userProfilesProvider);
        QTRY_VERIFY_WITH_TIMEOUT(shown.value().hasValue && !shown.value().loading, 10000);
        // Whatever the start sent has been answered and read, the library's
        // sync (which may want the default profile) included.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(env.server->waitForAnswers());
            QVERIFY(test::drainEventLoop());
            env.roundTrip();
            QTRY_VERIFY_WITH_TIMEOUT(!library->isSyncingRemote(), 10000);
        }

        QCOMPARE(env.server->requests(u"GET"_s, ProfilesRepository::kProfilesPath).size(), 1);
    }
};

QTEST_MAIN(TstStartUpListFetch)
#include "tst_start_up_list_fetch.moc"
