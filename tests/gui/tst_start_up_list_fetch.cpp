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
#include "support/ann_on_server.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::AnnOnServer;
using test::Response;

namespace {

// The same account as a server that names no default profile sends it.
const QByteArray kAccountWithoutDefault = R"({"token":"tok-ann","user":{"id":7,"username":"ann"}})";

// Both tests' world: ann's profiles Kid (3, her default) and Teen (5) and
// one video of hers on the server, which answers her sign-in and her
// account with `account` and the list of profiles with `listStatus`; the
// home screen of a later start.
struct StartUp {
    explicit StartUp(const QByteArray& account, int listStatus = 200)
        : ann(env, test::videoListAnswer({{"s", "From the server"}}), account, account)
    {
        ann.profiles.add(test::profileJson(5, u"Teen"_s));
        ann.profiles.setListStatus(listStatus);
    }

    // The last run: signed in, the account cached, maybe profile `choice`
    // chosen. Then the next start, with a fresh request log: the home
    // screen shown, the early initialisation and the account's refresh
    // ended. Callers check QTest::currentTestFailed() afterwards.
    void startAfterSignIn(std::optional<qint64> choice)
    {
        signedInLastRun(choice);
        if (QTest::currentTestFailed())
            return;
        openHome();
        if (QTest::currentTestFailed())
            return;
        awaitStart();
    }

    // The last run, then a restart with a fresh request log.
    void signedInLastRun(std::optional<qint64> choice)
    {
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());
        if (choice)
            env.providers->read(profilePrefsServiceProvider).saveForUser(*choice, env.session().state().userMap());
        env.restart();
        env.server->clear();
    }

    void openHome()
    {
        library = home.open(env, {600, 780});
        QVERIFY(library);
    }

    // The early initialisation and the account's refresh have ended.
    void awaitStart()
    {
        auto* bootstrapper = home.app()->findChild<AppBootstrapper*>();
        QVERIFY(bootstrapper);
        QTRY_VERIFY_WITH_TIMEOUT(bootstrapper->isEarlyInitFinished(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);
    }

    // The profiles the videos were asked for, in order.
    QStringList askedProfiles() const
    {
        QStringList asked;
        for (const test::RecordedRequest& request : env.server->requests(u"GET"_s, StudyRepository::kVideosPath))
            asked << request.queryItem(u"profile"_s);
        return asked;
    }

    // Whatever the start sent has been answered and read, and whatever that
    // led to too.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QVERIFY(env.server->waitForAnswers());
            QVERIFY(test::drainEventLoop());
            env.roundTrip();
            QTRY_VERIFY_WITH_TIMEOUT(!library->isSyncingRemote(), 10000);
        }
    }

    test::LibraryTestEnv env;
    AnnOnServer ann;
    test::LibraryHomeApp home;
    VideoLibraryPage* library = nullptr;
};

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
        StartUp world(AnnOnServer::kAccount);
        world.startAfterSignIn(savedChoice ? std::optional<qint64>(expectedProfile) : std::nullopt);
        if (QTest::currentTestFailed())
            return;
        test::LibraryTestEnv& env = world.env;
        VideoLibraryPage* library = world.library;
        // Everything the start-up began has ended: the early initialisation
        // and the account's refresh (above), and every list fetch of the
        // home screen.
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote() && !library->isSyncingRemote(), 10000);
        QCOMPARE(library->remoteProfileId(), std::optional<qint64>(expectedProfile));
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"From the server"_s});

        const QList<test::RecordedRequest> lists = env.server->requests(u"GET"_s, StudyRepository::kVideosPath);
        QStringList asked;
        for (const test::RecordedRequest& request : lists)
            asked << request.queryItem(u"profile"_s);
        QCOMPARE(asked, QStringList{QString::number(expectedProfile)});
    }

    // The server fails the list at start, and that failure is in before
    // the account's refresh is answered: the list is asked for once,
    // however many parts of the start want it (the home screen, the
    // account's refresh and its new state, the profile), and again only
    // when a later refresh of the account finds the server answering.
    void aListFailingAtStartIsAskedForOnce_data()
    {
        QTest::addColumn<bool>("savedChoice");
        QTest::addColumn<qint64>("expectedProfile");
        QTest::newRow("the account's default profile") << false << qint64(3);
        QTest::newRow("the profile chosen in the last run") << true << qint64(5);
    }

    void aListFailingAtStartIsAskedForOnce()
    {
        QFETCH(bool, savedChoice);
        QFETCH(qint64, expectedProfile);
        StartUp world(AnnOnServer::kAccount);
        test::LibraryTestEnv& env = world.env;
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, Response::text("{\"detail\":\"busy\"}", 500));
        world.signedInLastRun(savedChoice ? std::optional<qint64>(expectedProfile) : std::nullopt);
        if (QTest::currentTestFailed())
            return;
        // Only the list is answered until its failure shows.
        env.server->holdAnswers();
        world.openHome();
        if (QTest::currentTestFailed())
            return;
        VideoLibraryPage* library = world.library;
        QTRY_VERIFY_WITH_TIMEOUT(!env.server->requests(u"GET"_s, SessionRepository::kMePath).isEmpty()
                                     && !world.askedProfiles().isEmpty(),
                                 10000);
        env.server->releaseAnswers(u"GET"_s, StudyRepository::kVideosPath);
        QTRY_VERIFY_WITH_TIMEOUT(library->bodyState() == u"error"_s && !library->isSyncingRemote(), 10000);
        QVERIFY(env.session().isRefreshing());
        QCOMPARE(world.askedProfiles(), QStringList{QString::number(expectedProfile)});

        // The account's refresh is answered after the failure was read.
        env.server->releaseAnswers();
        world.awaitStart();
        world.settle();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!library->hasFetchedRemote());
        QCOMPARE(library->bodyState(), u"error"_s);
        QCOMPARE(world.askedProfiles(), QStringList{QString::number(expectedProfile)});

        // The server answers again; the next refresh of the account asks once.
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, test::videoListAnswer({{"s", "From the server"}}));
        env.server->clear();
        test::awaitTask(env.session().refreshMe(true));
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote() && !library->isSyncingRemote(), 10000);
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"From the server"_s});
        world.settle();
        QCOMPARE(world.askedProfiles(), QStringList{QString::number(expectedProfile)});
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
        QTest::newRow("a choice of the last run") << true << AnnOnServer::kAccount << 200;
        QTest::newRow("the account's default") << false << AnnOnServer::kAccount << 200;
        QTest::newRow("no default named") << false << kAccountWithoutDefault << 200;
        QTest::newRow("the list answers 500") << false << AnnOnServer::kAccount << 500;
        QTest::newRow("the list answers 500, a choice of the last run") << true << AnnOnServer::kAccount << 500;
    }

    void theProfileListIsFetchedOnceAtStartUp()
    {
        QFETCH(bool, savedChoice);
        QFETCH(QByteArray, account);
        QFETCH(int, listStatus);
        StartUp world(account, listStatus);
        world.startAfterSignIn(savedChoice ? std::optional<qint64>(5) : std::nullopt);
        if (QTest::currentTestFailed())
            return;
        test::LibraryTestEnv& env = world.env;
        VideoLibraryPage* library = world.library;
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
