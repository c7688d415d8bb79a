// Merging the signed-out videos into an account, in the real application
// window: the root view over the real providers (a fresh home, the server a
// FakeServer on loopback with the study server model), three signed-out
// videos with their working subtitles and favorites. Signing in from the
// drawer and opening the account page offers the merge dialog; starting it
// moves the videos into the chosen profile's library. The rows are read off
// the home screen; the working copies, the local favorites and what reached
// the server are read through the same stores the screens use.
//
// It runs on a private Xvfb (xcb platform, never a real display) so that the
// dialog is a real window; every screen is grabbed in the light and the dark
// theme and must show content. With PARLOWEN_SCREENSHOT_DIR set the grabs
// are left there as merge_<theme>_<screen>.png.

#include "app/parlowen_app.h"
#include "core/navigation/route_names.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "features/library/presentation/video_library_page.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/settings_providers.h"
#include "infra/db/database_service.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/account_road.h"
#include "support/anonymous_merge_world.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/screen_shot.h"
#include "support/xvfb_display.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::onScreen;
using test::screenShot;
using test::showsContent;

namespace {

QStringList sortedRows(const VideoLibraryPage* library)
{
    QStringList titles = test::rowTitles(library);
    titles.sort();
    return titles;
}

} // namespace

class TstAnonymousMergeGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("no private X server (Xvfb) here");
    }

    void signInAndMerge_data() { test::addThemeRows(); }

    void signInAndMerge()
    {
        QFETCH(bool, dark);
        constexpr qint64 kProfile = 21;
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        const QString media = env.home.root() + u"/media"_s;
        DatabaseService& database = env.providers->read(databaseServiceProvider);
        test::seedMergeFixture(env.repository(), database, media);
        test::StudyServerModel model(*env.server);
        model.addProfile(kProfile, u"Main"_s, true);
        test::AccountRoad::serveSession(*env.server);
        if (dark)
            env.providers->read(themeModeNotifierProvider).setDark();
        else
            env.providers->read(themeModeNotifierProvider).setLight();
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, {600, 780}, &routeLog);
        QVERIFY(library);
        ParlowenApp* app = home.app();
        Navigator* navigator = home.navigator();

        const QString theme = dark ? u"dark"_s : u"light"_s;
        const auto grab = [&](const QString& screen) {
            QVERIFY(test::waitForRest()); // slides and fades end
            const QImage shot = screenShot(app, u"merge_%1_%2.png"_s.arg(theme, screen));
            QVERIFY2(showsContent(shot, onScreen(app)), qPrintable(screen));
        };
        const QStringList signedOut{u"Title a1"_s, u"Title a2"_s, u"Title a3"_s};
        QTRY_COMPARE(sortedRows(library), signedOut);
        grab(u"signed_out_library"_s);

        test::AccountRoad road(*navigator, *library, env.session());
        road.signIn();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(library->resolveDrawerProfile(), 5000);

        // The account page offers the merge at once.
        road.openUserInfo();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(navigator->currentRoute() && navigator->currentRoute()->name == routes::userInfo);
        AnonymousMergeDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(dialog->window()));
        QCOMPARE(dialog->targetProfileId(), std::optional<qint64>(kProfile));
        QCOMPARE(dialog->selectedIds().size(), 3);
        QVERIFY(test::waitForRest());
        const QImage dialogShot = screenShot(dialog->window(), u"merge_%1_dialog.png"_s.arg(theme));
        QVERIFY(showsContent(dialogShot, onScreen(dialog->window())));
        auto* start = dialog->findChild<QPushButton*>(u"startButton"_s);
        QVERIFY(start && start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<AnonymousMergeDialog>());

        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(navigator->currentPage());
        QTRY_COMPARE_WITH_TIMEOUT(snacks->currentText(), u"已上传 3 个视频和 3 条收藏到云端"_s, 10000);
        grab(u"account_page_merged"_s);

        // Back home, the profile's library holds the three videos.
        navigator->pop();
        QTRY_VERIFY(road.onHome());
        QTRY_COMPARE_WITH_TIMEOUT(sortedRows(library), signedOut, 5000);
        grab(u"profile_library"_s);
        const int anonLeft = int(test::awaitTask(env.repository().getAllVideos(DataSpace::anon)).size());
        QCOMPARE(anonLeft, 0);
        const QStringList losses = test::mergeLosses(env.repository(), database, media, kProfile);
        QVERIFY2(losses.isEmpty(), qPrintable(losses.join(u"; ")));
        const QStringList server = test::mergeServerProblems(model, media, kProfile);
        QVERIFY2(server.isEmpty(), qPrintable(server.join(u"; ")));
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstAnonymousMergeGl)

#include "tst_anonymous_merge_gl.moc"
#include "infra/db/database_providers.h"
