// A signed-in learner starts the application while the server is down
// (connections refused): the home screen shows that learner's library, the
// account entry leads to the account page and not to the sign-in page. Once
// the server is back, the next refresh continues the session and the library
// asks the server for the learner's videos again, still with no sign-in page.

#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "features/study/application/study_repository.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "support/await_task.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"

#include <QAbstractButton>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

constexpr qint64 kProfile = 3;
const QByteArray kAccount = R"({"token":"tok-ann","user":{"id":7,"username":"ann"},"default_profile_id":3})";

} // namespace

class TstOfflineStart : public QObject {
    Q_OBJECT

private slots:
    void signedInLearnerStartsWithTheServerDown()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        test::ProfilesOnServer profiles(*env.server, {test::profileJson(kProfile, u"Kid"_s, true)});
        env.server->on(u"POST"_s, SessionRepository::kLoginUsernamePath,
                       Response::text(kAccount, 200, "application/json"));
        env.server->on(u"GET"_s, SessionRepository::kMePath, Response::text(kAccount, 200, "application/json"));
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, Response::json(nlohmann::ordered_json::array()));
        env.insert(test::makeLibraryVideo(u"k"_s, u"Kid's video"_s, DataSpace::forProfile(kProfile)));
        env.insert(test::makeLibraryVideo(u"g"_s, u"Guest video"_s));

        // The last run: signed in, the account cached.
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());

        // The server goes down, and the application starts again.
        const quint16 port = env.server->port();
        env.restart(); // the new scope takes the server's address while it has one
        env.server->stop();
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780}, &routeLog);
        QVERIFY(library);
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().state().loading, 10000);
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

        // The server is back: the next refresh (as the timer makes it) goes on
        // with the stored token, and the library fetches the learner's videos.
        QVERIFY(env.server->start(QHostAddress::LocalHost, port));
        env.server->clear();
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
};

QTEST_MAIN(TstOfflineStart)
#include "tst_offline_start.moc"
