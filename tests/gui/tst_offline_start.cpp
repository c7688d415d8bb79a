// A signed-in learner starts the application while the server is down
// (connections refused) or hangs (takes requests and does not answer): the
// home screen shows that learner's library at once, the account entry leads
// to the account page and not to the sign-in page. When the server answers
// (the held answers, or the next refresh once it is back) the session goes
// on and the library syncs the learner's videos, still with no sign-in page.

#include "core/navigation/route_names.h"
#include "core/network/api_client.h"
#include "core/di/core_providers.h"
#include "core/config/app_config_service.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/data/session_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/domain/study_repository.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "support/ann_on_server.h"
#include "support/await_task.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"

#include <QAbstractButton>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

constexpr qint64 kProfile = test::AnnOnServer::kProfile;

// How the server treats the restarted application.
enum class Outage {
    Refused,            // down: connections refused
    HangingThenAnswers, // takes every request and answers only later
    HangingPastLimit,   // takes every request and answers none within the time limit
};

} // namespace

Q_DECLARE_METATYPE(Outage)

class TstOfflineStart : public QObject {
    Q_OBJECT

private slots:
    void signedInLearnerStartsWithTheServerDown_data()
    {
        QTest::addColumn<Outage>("outage");
        QTest::newRow("refused") << Outage::Refused;
        QTest::newRow("hanging, then answering") << Outage::HangingThenAnswers;
        QTest::newRow("hanging past the time limit") << Outage::HangingPastLimit;
    }

    void signedInLearnerStartsWithTheServerDown()
    {
        QFETCH(Outage, outage);
        test::LibraryTestEnv env;
        const test::AnnOnServer ann(env, Response::json(nlohmann::ordered_json::array()));
        env.insert(test::makeLibraryVideo(u"k"_s, u"Kid's video"_s, DataSpace::forProfile(kProfile)));
        env.insert(test::makeLibraryVideo(u"g"_s, u"Guest video"_s));

        // The last run: signed in, the account cached.
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());

        // The server goes down, and the application starts again.
        const quint16 port = env.server->port();
        if (outage == Outage::HangingThenAnswers) {
            // What the library syncs to, once the server answers.
            env.server->on(u"GET"_s, StudyRepository::kVideosPath,
                           test::videoListAnswer({{"k", "Kid's video"}, {"s", "From the server"}}));
        }
        env.restart(); // the new scope takes the server's address while it has one
        if (outage == Outage::Refused)
            env.server->stop();
        else
            env.server->holdAnswers();
        if (outage == Outage::HangingPastLimit)
            env.providers->read(apiClientProvider).setTransferTimeout(std::chrono::milliseconds(500));
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780}, &routeLog);
        QVERIFY(library);
        if (outage == Outage::HangingThenAnswers) {
            // The start-up configuration and the account are asked for and
            // still unanswered.
            QTRY_VERIFY(!env.server->requests(u"GET"_s, AppConfigService::kInitPath).isEmpty());
            QTRY_VERIFY(!env.server->requests(u"GET"_s, SessionRepository::kMePath).isEmpty());
            QVERIFY(env.session().isRefreshing());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!env.session().state().loading, 10000);
        }
        QVERIFY(env.session().state().isSignedIn());
        QTRY_COMPARE(env.current().value(), std::optional<qint64>(kProfile));
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Kid's video"_s});

        // The account entry: the account page, not the sign-in page.
        Drawer* drawer = home.openDrawer();
        QVERIFY(drawer);
        QAbstractButton* account = test::LibraryHomeApp::drawerEntry(drawer, 0);
        QVERIFY(account);
        QTest::mouseClick(account, Qt::LeftButton);
        QTRY_VERIFY(routeLog.names().contains(routes::userInfo));
        QTRY_VERIFY(home.navigator()->currentRoute() && home.navigator()->currentRoute()->name == routes::userInfo);

        if (outage == Outage::HangingThenAnswers) {
            // The answers come: the session goes on, the library syncs, and
            // no sign-in page shows up on the way.
            QVERIFY(!library->hasFetchedRemote());
            env.server->releaseAnswers();
            QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing(), 10000);
            QVERIFY(env.session().state().isSignedIn());
            QCOMPARE(env.session().state().error, std::nullopt);
            QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
            const QList<test::RecordedRequest> videos = env.server->requests(u"GET"_s, StudyRepository::kVideosPath);
            QVERIFY(!videos.isEmpty());
            QCOMPARE(videos.last().header("Authorization"), QByteArray("Token tok-ann"));
            QCOMPARE(videos.last().queryItem(u"profile"_s), QString::number(kProfile));
            QCOMPARE(home.navigator()->currentRoute()->name, routes::userInfo);
            QVERIFY(!routeLog.names().contains(routes::login));
            home.navigator()->pop();
            const auto sortedRows = [library] {
                QStringList rows = test::rowTitles(library);
                rows.sort();
                return rows;
            };
            QTRY_COMPARE(sortedRows(), (QStringList{u"From the server"_s, u"Kid's video"_s}));
            QVERIFY(!routeLog.names().contains(routes::login));
            return;
        }

        // The server is back: the next refresh (as the timer makes it) goes on
        // with the stored token, and the library fetches the learner's videos.
        if (outage == Outage::Refused) {
            QVERIFY(env.server->start(QHostAddress::LocalHost, port));
        } else {
            // What the account page asked for has run out of time too, and
            // so have the library's list requests of the outage.
            QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !library->isSyncingRemote(), 10000);
            env.server->releaseAnswers();
            env.providers->read(apiClientProvider).setTransferTimeout(ApiClient::kDefaultTransferTimeout);
        }
        // The list the sync mirrors holds the learner's video, so the rows
        // end the same whichever answer comes first.
        env.server->clear();
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, test::videoListAnswer({{"k", "Kid's video"}}));
        test::awaitTask(env.session().refreshMe(true));
        QVERIFY(env.session().state().isSignedIn());
        QCOMPARE(env.session().state().error, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!env.server->requests(u"GET"_s, StudyRepository::kVideosPath).isEmpty(), 10000);
        const test::RecordedRequest sync = env.server->requests(u"GET"_s, StudyRepository::kVideosPath).first();
        QCOMPARE(sync.header("Authorization"), QByteArray("Token tok-ann"));
        QCOMPARE(sync.queryItem(u"profile"_s), QString::number(kProfile));
        QCOMPARE(home.navigator()->currentRoute()->name, routes::userInfo);
        QVERIFY(!routeLog.names().contains(routes::login));
        home.navigator()->pop();
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Kid's video"_s});
        QVERIFY(!routeLog.names().contains(routes::login));
    }

    // A stored sign-in without a cached account: until the server answers it
    // is not known whether the learner is signed in. The account entry then
    // waits on the account page instead of sending the learner to sign in;
    // the answer shows the account there.
    void accountEntryWhileTheAccountIsUnknown()
    {
        test::LibraryTestEnv env;
        const test::AnnOnServer ann(env, Response::json(nlohmann::ordered_json::array()));
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());
        env.providers->read(sessionCacheServiceProvider).clearCache();

        env.restart();
        env.server->holdAnswers();
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780}, &routeLog);
        QVERIFY(library);
        QTRY_VERIFY(!env.server->requests(u"GET"_s, SessionRepository::kMePath).isEmpty());
        QTRY_VERIFY(env.session().isRefreshing());
        QVERIFY(!env.session().state().isSignedIn());

        Drawer* drawer = home.openDrawer();
        QVERIFY(drawer);
        QAbstractButton* account = test::LibraryHomeApp::drawerEntry(drawer, 0);
        QVERIFY(account);
        QTest::mouseClick(account, Qt::LeftButton);
        QTRY_VERIFY(home.navigator()->currentRoute() && home.navigator()->currentRoute()->name == routes::userInfo);
        // What the page queued on opening has run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!routeLog.names().contains(routes::login));

        env.server->releaseAnswers();
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing(), 10000);
        QVERIFY(env.session().state().isSignedIn());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(home.navigator()->currentRoute()->name, routes::userInfo);
        QVERIFY(!routeLog.names().contains(routes::login));
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
    }

    // The account answers at start but the learner's list does not: the
    // session's next refresh the server answers fetches the list again,
    // without the learner doing anything.
    void listFailingAtStartIsFetchedOnTheNextRefresh_data()
    {
        QTest::addColumn<QByteArray>("me");
        QTest::newRow("account with its token") << test::AnnOnServer::kAccount;
        QTest::newRow("account without a token")
            << QByteArray(R"({"user":{"id":7,"username":"ann"},"has_password":true,"default_profile_id":3})");
        QTest::newRow("account with a null token")
            << QByteArray(R"({"token":null,"user":{"id":7,"username":"ann"},"default_profile_id":3})");
    }

    void listFailingAtStartIsFetchedOnTheNextRefresh()
    {
        QFETCH(QByteArray, me);
        test::LibraryTestEnv env;
        const test::AnnOnServer ann(env, Response::text("{\"detail\":\"busy\"}", 500), me);
        env.insert(test::makeLibraryVideo(u"k"_s, u"Kid's video"_s, DataSpace::forProfile(kProfile)));
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());

        env.restart();
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        QTRY_VERIFY(!env.server->requests(u"GET"_s, StudyRepository::kVideosPath).isEmpty());
        QTRY_VERIFY(!env.server->requests(u"GET"_s, SessionRepository::kMePath).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Kid's video"_s});
        // The failure has been read: a refresh that began before it came
        // does not ask again.
        QTRY_VERIFY_WITH_TIMEOUT(!library->isSyncingRemote(), 10000);
        QVERIFY(!library->hasFetchedRemote());

        // The list answers again; the periodic refresh (as the timer makes
        // it) is what notices.
        env.server->on(u"GET"_s, StudyRepository::kVideosPath,
                       test::videoListAnswer({{"k", "Kid's video"}, {"s", "From the server"}}));
        env.server->clear();
        test::awaitTask(env.session().refreshMe(true));
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
        // (A fetch the start-up's late profile answer began may come too.)
        const QList<test::RecordedRequest> videos = env.server->requests(u"GET"_s, StudyRepository::kVideosPath);
        QVERIFY(!videos.isEmpty());
        QCOMPARE(videos.last().queryItem(u"profile"_s), QString::number(kProfile));
        const auto sortedRows = [library] {
            QStringList rows = test::rowTitles(library);
            rows.sort();
            return rows;
        };
        QTRY_COMPARE(sortedRows(), (QStringList{u"From the server"_s, u"Kid's video"_s}));

        // In sync: a further refresh leaves the list alone.
        const qsizetype fetched = env.server->requests(u"GET"_s, StudyRepository::kVideosPath).size();
        test::awaitTask(env.session().refreshMe(true));
        QCOMPARE(env.server->requests(u"GET"_s, StudyRepository::kVideosPath).size(), fetched);
    }
};

QTEST_MAIN(TstOfflineStart)
#include "tst_offline_start.moc"
