// The server's account answer ("me/") need not carry a token: a signed-in
// learner whose account answer comes without one, at start or on a later
// refresh, stays signed in with the token the requests carry. The home
// screen keeps the learner's library and syncs it, the drawer shows the
// profile, the account entry opens the account page (not the sign-in page),
// and F5 refreshes the list instead of dropping it.

#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/domain/study_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/ann_on_server.h"
#include "support/await_task.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

constexpr qint64 kProfile = test::AnnOnServer::kProfile;

// The account answer as the server may give it: the same account, its token
// absent or null.
QByteArray accountWithoutToken(const QString& token)
{
    const QByteArray rest = R"("user":{"id":7,"username":"ann"},"has_password":true,"default_profile_id":3})";
    if (token == u"absent")
        return "{" + rest;
    return "{\"token\":null," + rest;
}

QStringList sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

} // namespace

class TstSessionWithoutToken : public QObject {
    Q_OBJECT

    // The learner's state as the home screen shows it: signed in with the
    // stored token, her profile's videos with the server's, her profile in
    // the drawer, and the account entry leading to the account page.
    void verifyStillSignedIn(test::LibraryTestEnv& env, test::LibraryHomeApp& home, VideoLibraryPage* library,
                             const test::RouteLog& routeLog)
    {
        QVERIFY(env.session().state().isSignedIn());
        QCOMPARE(env.session().state().token, std::optional<QString>(u"tok-ann"_s));
        QVERIFY(env.session().state().user);
        QCOMPARE(env.current().value(), std::optional<qint64>(kProfile));
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
        QTRY_COMPARE(sorted(test::rowTitles(library)), (QStringList{u"From the server"_s, u"Kid's video"_s}));

        Drawer* drawer = home.openDrawer();
        QVERIFY(drawer);
        auto* header = drawer->findChild<QAbstractButton*>(u"drawerProfileHeader"_s);
        QVERIFY(header);
        QTRY_VERIFY(header->isVisible());
        QTRY_COMPARE(drawer->findChild<QLabel*>(u"drawerProfileName"_s)->text(), u"Kid"_s);
        QAbstractButton* account = test::LibraryHomeApp::drawerEntry(drawer, 0);
        QVERIFY(account);
        QTest::mouseClick(account, Qt::LeftButton);
        QTRY_VERIFY(home.navigator()->currentRoute() && home.navigator()->currentRoute()->name == routes::userInfo);
        // What the account page does on opening has run.
        env.roundTrip();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(home.navigator()->currentRoute()->name, routes::userInfo);
        QVERIFY(!routeLog.names().contains(routes::login));
        home.navigator()->pop();
        QTRY_VERIFY(home.navigator()->currentPage() == library);

        // F5: the list is fetched again and kept.
        const qsizetype listed = env.server->requests(u"GET"_s, StudyRepository::kVideosPath).size();
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(library);
        snacks->setTimeScale(0.01);
        QSignalSpy shown(snacks, &SnackBarOverlay::snackBarShown);
        QTest::keyClick(library, Qt::Key_F5);
        QTRY_VERIFY(env.server->requests(u"GET"_s, StudyRepository::kVideosPath).size() > listed);
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().at(0).toString(), CloudLibrarySync::kRefreshedText);
        QCOMPARE(sorted(test::rowTitles(library)), (QStringList{u"From the server"_s, u"Kid's video"_s}));
        const test::RecordedRequest last = env.server->requests(u"GET"_s, StudyRepository::kVideosPath).last();
        QCOMPARE(last.header("Authorization"), QByteArray("Token tok-ann"));
        QCOMPARE(last.queryItem(u"profile"_s), QString::number(kProfile));
        QVERIFY(env.session().state().isSignedIn());
        QVERIFY(!routeLog.names().contains(routes::login));
    }

private slots:
    void accountAnswerWithoutTokenKeepsTheSession_data()
    {
        QTest::addColumn<bool>("atStart"); // else on a later refresh
        QTest::addColumn<QString>("token");
        QTest::newRow("at start, token absent") << true << u"absent"_s;
        QTest::newRow("at start, token null") << true << u"null"_s;
        QTest::newRow("on refresh, token absent") << false << u"absent"_s;
        QTest::newRow("on refresh, token null") << false << u"null"_s;
    }

    void accountAnswerWithoutTokenKeepsTheSession()
    {
        QFETCH(bool, atStart);
        QFETCH(QString, token);
        test::LibraryTestEnv env;
        const test::AnnOnServer ann(env, test::videoListAnswer({{"k", "Kid's video"}, {"s", "From the server"}}),
                                    atStart ? accountWithoutToken(token) : test::AnnOnServer::kAccount);
        const Response withoutToken = Response::text(accountWithoutToken(token), 200, "application/json");
        env.insert(test::makeLibraryVideo(u"k"_s, u"Kid's video"_s, DataSpace::forProfile(kProfile)));
        env.insert(test::makeLibraryVideo(u"g"_s, u"Guest video"_s));

        // The last run: signed in, the account cached; then a new start.
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        QVERIFY(env.session().state().isSignedIn());
        env.restart();
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780}, &routeLog);
        QVERIFY(library);
        QTRY_VERIFY(!env.server->requests(u"GET"_s, SessionRepository::kMePath).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);

        if (!atStart) {
            QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
            // The periodic refresh, as the timer makes it, answered without a token.
            env.server->on(u"GET"_s, SessionRepository::kMePath, withoutToken);
            const qsizetype asked = env.server->requests(u"GET"_s, SessionRepository::kMePath).size();
            test::awaitTask(env.session().refreshMe(true));
            QCOMPARE(env.server->requests(u"GET"_s, SessionRepository::kMePath).size(), asked + 1);
            // What the session's listeners started has run.
            env.roundTrip();
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(env.session().state().error, std::nullopt);
        verifyStillSignedIn(env, home, library, routeLog);
        if (QTest::currentTestFailed())
            return;

        // The refresh keeps going on its timer: a user is set.
        QVERIFY(env.session().refreshTimer().isActive());
        const qsizetype asked = env.server->requests(u"GET"_s, SessionRepository::kMePath).size();
        test::awaitTask(env.session().refreshMe(true));
        QCOMPARE(env.server->requests(u"GET"_s, SessionRepository::kMePath).size(), asked + 1);
        QCOMPARE(env.server->requests(u"GET"_s, SessionRepository::kMePath).last().header("Authorization"),
                 QByteArray("Token tok-ann"));
        QVERIFY(env.session().state().isSignedIn());
    }
};

QTEST_MAIN(TstSessionWithoutToken)
#include "tst_session_without_token.moc"
