// The server refuses the token of a signed-in learner in the middle of a
// session (401): the home screen turns to the signed-out library and says
// that the session ended and the learner must sign in again, once, whichever
// request was refused; a refused list refresh says nothing of its own.

#include "core/di/core_providers.h"
#include "core/network/api_client.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/domain/study_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/ann_on_server.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::Response;

namespace {

// Checks that a 401 in the middle of a signed-in session signs the learner out, turns the library
// to the guest rows and shows the expired-session notice exactly once. The data-driven case
// refuses either the video list fetched on F5 or the account refresh. Both start from a login
// saved before a restart, so the home screen opens already signed in with the profile's list. A
// spy on the snack bar overlay records every shown text through texts(), and the case drains the
// server and the event loop before it checks that only kExpired was shown.
const QString kExpired = u"登录已过期，请重新登录"_s;

// Returns the first argument of each snackBarShown emission as text, in the order shown; the list
// is empty if nothing was shown.
QStringList texts(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& shown : spy)
        out << shown.at(0).toString();
    return out;
}

} // namespace

class TstSessionExpiredNotice : public QObject {
    Q_OBJECT

private slots:
    void refusedTokenSaysTheSessionEnded_data()
    {
        QTest::addColumn<bool>("onF5"); // else the session's own refresh
        QTest::newRow("list refreshed with F5") << true;
        QTest::newRow("account refreshed") << false;
    }

    void refusedTokenSaysTheSessionEnded()
    {
        QFETCH(bool, onF5);
        test::LibraryTestEnv env;
        const test::AnnOnServer ann(env, test::videoListAnswer({{"k", "Kid's video"}}));
        env.insert(
            test::makeLibraryVideo(u"k"_s, u"Kid's video"_s, DataSpace::forProfile(test::AnnOnServer::kProfile)));
        env.insert(test::makeLibraryVideo(u"g"_s, u"Guest video"_s));
        // The login is saved and then the app is restarted, so the new start reads the stored
        // session back and opens signed in.
        test::awaitTask(env.session().login(u"ann"_s, u"pw"_s));
        env.restart();
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        // These waits let the startup list fetch and account refresh finish before the 401 route
        // is installed, so that only a later request is refused.
        QTRY_VERIFY_WITH_TIMEOUT(library->hasFetchedRemote(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!env.session().isRefreshing() && !env.session().state().loading, 10000);
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Kid's video"_s});
        QVERIFY(env.session().state().isSignedIn());

        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(library);
        // Scales snack bar timing by 0.01 so shown bars leave quickly and the wait for an empty
        // queue below can end.
        snacks->setTimeScale(0.01);
        QSignalSpy shown(snacks, &SnackBarOverlay::snackBarShown);
        const Response refused = Response::json({{"detail", "Invalid token."}}, 401);
        if (onF5) {
            env.server->on(u"GET"_s, StudyRepository::kVideosPath, refused);
            QTest::keyClick(library, Qt::Key_F5);
        } else {
            env.server->on(u"GET"_s, SessionRepository::kMePath, refused);
            test::awaitTask(env.session().refreshMe(true));
        }
        QTRY_VERIFY(!env.session().state().isSignedIn());
        QTRY_VERIFY(texts(shown).contains(kExpired));
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Guest video"_s});

        // Whatever the refused request still had to say has been said.
        env.roundTrip();
        QVERIFY(test::drainEventLoop());
        QTRY_VERIFY(!snacks->isShowing() && snacks->queuedCount() == 0);
        // This is an exact list: a second notice from the refused list refresh, or from any other
        // request, fails here.
        QCOMPARE(texts(shown), QStringList{kExpired});
        // The expiry is reported only through the notice and is not kept as a session error.
        QCOMPARE(env.session().state().error, std::nullopt);
    }

    // Signing out on purpose is no expired session: nothing is said of one.
    void logoutSaysNothingOfAnExpiredSession()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        env.server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::json({{"ok", true}}));
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, Response::json(nlohmann::ordered_json::array()));
        env.insert(test::makeLibraryVideo(u"g"_s, u"Guest video"_s));
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780});
        QVERIFY(library);
        env.signIn("tok-ann");
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(library);
        snacks->setTimeScale(0.01);
        QSignalSpy shown(snacks, &SnackBarOverlay::snackBarShown);
        test::awaitTask(env.session().logout());
        QVERIFY(!env.session().state().isSignedIn());
        // A straggling request of the ended session is refused too.
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, Response::json({{"detail", "Invalid token."}}, 401));
        (void)test::awaitTask(env.providers->read(apiClientProvider).getJson(StudyRepository::kVideosPath, true));
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"Guest video"_s});
        QVERIFY(test::drainEventLoop());
        // Only the absence of kExpired is checked, because other notices may still be shown after
        // the sign-out.
        QVERIFY(!texts(shown).contains(kExpired));
    }
};

QTEST_MAIN(TstSessionExpiredNotice)
#include "tst_session_expired_notice.moc"
