// The home screen's drawer as a person uses it in the real application
// window: the root view over the real providers (a fresh home, the server a
// FakeServer on loopback), clicked with the mouse through the drawer to the
// settings page, the about dialog and, by five quick taps on its version
// line, the log control centre, and to the discussion group's dialog.
//
// It runs on a private Xvfb (xcb platform, never a real display) so that
// dialogs are real windows; every step's screen is grabbed and must show
// content. With PARLOWEN_SCREENSHOT_DIR set the grabs are left there as
// menu_drawer.png, menu_settings.png, menu_about.png, menu_log_centre.png and
// menu_community_group.png.

#include "core/storage/secure_store.h"
#include "features/library/presentation/about_dialog.h"
#include "features/library/presentation/log_control_center_page.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/community_group_dialog.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/qr_code_view.h"
#include "support/animations.h"
#include "support/library_home_app.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/screen_shot.h"
#include "support/xvfb_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::onScreen;
using test::screenShot;
using test::showsContent;

class TstLibraryMenuGl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("no private X server (Xvfb) here");
    }

    void theDrawerLeadsToEveryShellScreen()
    {
        test::LibraryTestEnv env;
        const test::LoopbackSettings loopback(*env.server);
        // A newer version is announced: the dots show in the shots.
        env.providers->read(secureStoreProvider)
            .write(SecureStoreKeys::initDataRawJson, u"{\"newest_version\":\"99.0.0\"}"_s);
        auto launcher = std::make_shared<test::RecordingUrlLauncher>();
        env.providers->overrideWithValue(urlLauncherProvider, std::shared_ptr<UrlLauncher>(launcher));
        test::RouteLog routeLog;
        test::LibraryHomeApp home;
        VideoLibraryPage* library = home.open(env, QSize(600, 780), &routeLog);
        QVERIFY(library);
        ParlowenApp* app = home.app();
        Navigator* navigator = home.navigator();
        QTRY_VERIFY(library->newVersionNotice().showDrawerButtonDot);

        const auto clickEntry = [&](Drawer* drawer, int index) {
            QAbstractButton* entry = test::LibraryHomeApp::drawerEntry(drawer, index);
            QVERIFY(entry);
            QTest::mouseClick(entry, Qt::LeftButton);
        };

        // The drawer, with the about entry's dot still on.
        Drawer* drawer = home.openDrawer();
        QVERIFY(drawer);
        QVERIFY(!library->newVersionNotice().showDrawerButtonDot);
        QVERIFY(library->newVersionNotice().showAboutEntryDot);
        QImage shot = screenShot(app, u"menu_drawer.png"_s);
        QVERIFY(showsContent(shot, onScreen(drawer->panel())));

        // 设置: the settings route.
        clickEntry(drawer, VideoLibraryPage::settingsEntry);
        QTRY_COMPARE_WITH_TIMEOUT(navigator->currentRoute()->name, routes::settings, 5000);
        QVERIFY(test::waitForRest());
        shot = screenShot(app, u"menu_settings.png"_s);
        QVERIFY(showsContent(shot, onScreen(app)));
        navigator->pop();
        QTRY_COMPARE(navigator->currentPage(), static_cast<QWidget*>(library));

        // 关于, then five quick taps on the version line.
        drawer = home.openDrawer();
        QVERIFY(drawer);
        clickEntry(drawer, VideoLibraryPage::aboutEntry);
        AboutDialog* about = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((about = test::findShown<AboutDialog>()), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QVERIFY(!library->newVersionNotice().showAboutEntryDot);
        QCOMPARE(routeLog.pushed.last().name, VideoLibraryPage::kAboutRoute);
        QVERIFY(about->newestVersionLine());
        QVERIFY(test::waitForRest());
        shot = screenShot(app, u"menu_about.png"_s);
        QVERIFY(showsContent(shot, onScreen(about)));
        QLabel* version = about->versionLine();
        for (int i = 0; i < AboutDialog::kTapsToOpenLogCenter; ++i)
            QTest::mouseClick(version, Qt::LeftButton, {}, version->rect().center());
        LogControlCenterPage* centre = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((centre = qobject_cast<LogControlCenterPage*>(navigator->currentPage())), 5000);
        QCOMPARE(navigator->currentRoute()->name, LogControlCenterPage::kRoute);
        QTRY_VERIFY(!centre->isLoading());
        QVERIFY(!test::findShown<AboutDialog>());
        QVERIFY(test::waitForRest());
        shot = screenShot(app, u"menu_log_centre.png"_s);
        QVERIFY(showsContent(shot, onScreen(app)));
        QTest::mouseClick(centre->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        QTRY_COMPARE(navigator->currentPage(), static_cast<QWidget*>(library));
        QTRY_VERIFY(!library->isLogCenterOpen());

        // 官方讨论群: number, QR code and the join button.
        drawer = home.openDrawer();
        QVERIFY(drawer);
        clickEntry(drawer, VideoLibraryPage::communityGroupEntry);
        CommunityGroupDialog* group = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((group = test::findShown<CommunityGroupDialog>()), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(group));
        QCOMPARE(routeLog.pushed.last().name, CommunityGroupDialog::kLibraryRoute);
        QVERIFY(group->qrCode()->moduleCount() > 0);
        QVERIFY(test::waitForRest());
        shot = screenShot(app, u"menu_community_group.png"_s);
        QVERIFY(showsContent(shot, onScreen(group)));
        QVERIFY(showsContent(shot, onScreen(group->qrCode())));
        QTest::mouseClick(group->joinButton(), Qt::LeftButton);
        QCOMPARE(launcher->urls.size(), 1);
        QTest::mouseClick(group->findChild<QPushButton*>(u"closeButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!test::findShown<CommunityGroupDialog>());

        QStringList seen = routeLog.names();
        seen.removeDuplicates();
        for (const QString& name : {routes::settings, VideoLibraryPage::kAboutRoute, LogControlCenterPage::kRoute,
                                    CommunityGroupDialog::kLibraryRoute})
            QVERIFY2(seen.contains(name), qPrintable(name));
    }
};

PARLOWEN_XVFB_TEST_MAIN(TstLibraryMenuGl)

#include "tst_library_menu_gl.moc"
#include "platform/platform_providers.h"
