// The account road in the real application window: the root view over the
// real providers (a fresh home, the server a FakeServer on loopback that
// the test starts), walked with the mouse and the keyboard from the
// signed-out library: sign in, create a second profile, switch to it and
// see its empty library, sign out and see the signed-out library again.
//
// It runs on a private Xvfb (xcb platform, never a real display) so that
// dialogs are real windows; every screen is grabbed, in the light and the
// dark theme, and must show content. With PARLOWEN_SCREENSHOT_DIR set the
// grabs are left there as road_<theme>_<screen>.png.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/application/user_profiles.h"
#include "features/library/domain/study_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/settings_providers.h"
#include "shared/navigation/navigator.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/account_road.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/profiles_server.h"
#include "support/screen_shot.h"
#include "support/xvfb_display.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::onScreen;
using test::screenShot;
using test::showsContent;

class TstAccountRoadGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("no private X server (Xvfb) here");
    }

    void signInSwitchAndSignOut_data() { test::addThemeRows(); }

    void signInSwitchAndSignOut()
    {
        QFETCH(bool, dark);
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        env.insert(test::makeLibraryVideo(u"a"_s, u"My own video"_s));
        test::ProfilesOnServer profiles(*env.server, {test::profileJson(1, u"Main"_s, true)});
        test::AccountRoad::serveSession(*env.server);
        // The new profile's list is known to be empty: a list that failed
        // would show the failure, not the empty library.
        env.server->on(u"GET"_s, StudyRepository::kVideosPath, test::Response::json(nlohmann::ordered_json::array()));
        if (dark)
            env.providers->read(themeModeNotifierProvider).setDark();
        else
            env.providers->read(themeModeNotifierProvider).setLight();
        test::RouteLog routeLog;
        AppRouter::setProviders(env.providers.get());
        auto app = std::make_unique<ParlowenApp>(rootViewDependencies(*env.providers, &routeLog));
        const auto teardown = qScopeGuard([&app] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && top != app.get())
                    top->close();
            }
            app.reset();
            AppRouter::setProviders(nullptr);
            (void)test::drainEventLoop();
        });
        app->resize(600, 780);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        Navigator* navigator = app->navigator();
        VideoLibraryPage* library = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((library = qobject_cast<VideoLibraryPage*>(navigator->currentPage())), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(library->isFirstLoadDone(), 5000);

        const QString theme = dark ? u"dark"_s : u"light"_s;
        QStringList grabbed;
        const auto grab = [&](const QString& screen) {
            QVERIFY(test::waitForRest()); // slides and fades end
            const QImage shot = screenShot(app.get(), u"road_%1_%2.png"_s.arg(theme, screen));
            QVERIFY2(showsContent(shot, onScreen(app.get())), qPrintable(screen));
            grabbed << screen;
        };
        test::AccountRoad road(*navigator, *library, env.session());
        road.atScreen = grab;

        // Signed out: one's own library.
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"My own video"_s});
        grab(u"signed_out_library"_s);

        road.signIn();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(library->resolveDrawerProfile(), 5000);
        grab(u"signed_in_library"_s);

        road.createProfile(u"Second"_s);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(env.providers->read(userProfilesProvider).value().profiles.size(), 2, 5000);
        const qint64 second = profiles.named(u"Second"_s).id;

        road.switchTo(second);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(env.current().value(), std::optional<qint64>(second));
        QTRY_COMPARE(library->bodyState(), u"empty"_s);
        QCOMPARE(library->resolveDrawerProfile()->displayName, u"Second"_s);
        grab(u"second_profile_library"_s);

        road.signOut();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!env.session().state().isSignedIn());
        QTRY_COMPARE(test::rowTitles(library), QStringList{u"My own video"_s});
        QVERIFY(!library->resolveDrawerProfile());
        grab(u"signed_out_again"_s);

        for (const QString& screen : {u"drawer"_s, u"switcher"_s, u"profile_edit"_s, u"profile_actions"_s})
            QVERIFY2(grabbed.contains(screen), qPrintable(screen));
        if (!road.substituted.isEmpty())
            qWarning("account road: not yet walked on its own screens: %s", qPrintable(road.substituted.join(u", ")));
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstAccountRoadGl)

#include "tst_account_road_gl.moc"
