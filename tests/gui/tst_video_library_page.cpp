// The library home page over a real database: frame, body states, rows,
// refreshing, opening a video and following the session and the profile.
#include "app/app_router.h"
#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "features/library/library_feature.h"
#include "features/library/library_providers.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/presentation/empty_library_widget.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_item.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "core/async/task.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/navigation_rail.h"
#include "infra/db/database_service.h"
#include "support/navigator_teardown.h"
#include "support/event_loop.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/service_sandbox.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/visual_audit.h"
#include "support/temp_home.h"
#include "db/db_test_support.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <qcorotimer.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::FakeServer;
using test::Response;

namespace {

Video makeVideo(const QString& id, const QString& title, const QString& dataSpace = DataSpace::anon)
{
    return test::makeLibraryVideo(id, title, dataSpace);
}

using test::rowTitles;

// One row painted alone at `width` on `palette`.
QImage paintedRow(const Video& video, int width, const QPalette& palette = QApplication::palette())
{
    VideoListView list;
    list.setPalette(palette);
    list.resize(width, 400);
    list.videoModel()->setVideos({video});
    list.show();
    QCoreApplication::processEvents();
    return list.viewport()->grab(list.visualRect(list.model()->index(0, 0))).toImage();
}

} // namespace

class TstVideoLibraryPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;

    // Shorthands into the environment that init() builds before each test. They are valid only
    // until cleanup() resets m_env, so nothing may keep their references past a test.
    LibraryNotifier& library() { return m_env->library(); }
    SessionNotifier& session() { return m_env->session(); }
    CurrentProfileId& current() { return m_env->current(); }
    void insert(const Video& video) { m_env->insert(video); }
    // The cloud fetch merges nothing and answers the profile it was asked for.
    static VideoLibrarySteps::FetchRemoteVideos recordFetches(QList<std::optional<qint64>>& fetched)
    {
        // The lambda captures `fetched` by reference, so the list must outlive every page built
        // with this step. Each call appends the requested id before answering, and the answer
        // echoes that same id back as the profile the fetch was for.
        return [&fetched](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
            fetched << id;
            co_return RemoteListFetch{id, true};
        };
    }
    // The page's services with `fetch` as its only library step.
    VideoLibraryPageDependencies fetching(VideoLibrarySteps::FetchRemoteVideos fetch)
    {
        // Starts from the real provider-built dependencies and replaces only `steps`. The
        // database, session and profile services stay the environment's own.
        VideoLibraryPageDependencies deps = videoLibraryPageDependenciesFrom(*m_env->providers);
        // `steps` is a factory the page calls with itself. Each call returns a fresh
        // VideoLibrarySteps in which every member other than fetchRemoteVideos keeps its default.
        // An empty `fetch`, as showPage passes by default, leaves that member empty too.
        deps.steps = [fetch = std::move(fetch)](VideoLibraryPage*) {
            VideoLibrarySteps steps;
            steps.fetchRemoteVideos = fetch;
            return steps;
        };
        return deps;
    }
    void signIn(const char* token) { m_env->signIn(token); }

    // A shown page whose first load has ended.
    std::unique_ptr<VideoLibraryPage> showPage(QSize size = {800, 600}, VideoLibrarySteps::FetchRemoteVideos fetch = {})
    {
        // Built from `fetching`, so the page gets no import, demo or dialog steps. Tests that need
        // those go through test::showLibrary instead.
        auto page = std::make_unique<VideoLibraryPage>(fetching(std::move(fetch)));
        // The spy is created before show() so that a first load ending during show() is still
        // recorded.
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->resize(size);
        page->show();
        // Waits only if the first load has not yet ended. If it ended during show(), wait() would
        // block for a second emission that never comes and burn the whole timeout. The wait's
        // result is not checked here, so callers assert bodyState or row titles themselves.
        if (!page->isFirstLoadDone())
            loaded.wait(5000);
        return page;
    }

    // Settles pending loads (each publishes on the UI thread).
    static void settle(const std::function<bool()>& done) { QTRY_VERIFY_WITH_TIMEOUT(done(), 5000); }

private slots:
    // Runs before every test function and every data row, so each row gets its own temporary home,
    // database, session and current profile.
    void init() { m_env = std::make_unique<test::LibraryTestEnv>(); }

    void cleanup()
    {
        // Clears the router's static providers before the environment that owns them is destroyed.
        // This order matters because routerFallsBackToAPlaceholderWithoutProviders relies on no
        // providers being left over from an earlier test.
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    // The rows pin both thresholds. 600 wide gets the long title but 599 gets the short one, so
    // the cut lies between them. Landscape needs width above height: 700x500 qualifies, while the
    // 500x500 square counts as portrait.
    void frameBySize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("landscape");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("menuTooltip");
        QTest::newRow("600x800 portrait, wide title")
            << QSize(600, 800) << false << u"禾风听 | Parlowen"_s << u"打开抽屉"_s;
        QTest::newRow("599x800 narrow title") << QSize(599, 800) << false << u"禾风听"_s << u"打开抽屉"_s;
        QTest::newRow("700x500 landscape") << QSize(700, 500) << true << u"禾风听 | Parlowen"_s << u"切换侧边栏"_s;
        QTest::newRow("square is portrait") << QSize(500, 500) << false << u"禾风听"_s << u"打开抽屉"_s;
    }

    void frameBySize()
    {
        QFETCH(QSize, size);
        QFETCH(bool, landscape);
        QFETCH(QString, title);
        QFETCH(QString, menuTooltip);
        // test::showLibrary returns a holder whose navigator is the window, with the page as its
        // route. Tests resize the navigator, not the page.
        auto shown = test::showLibrary(*m_env, size);
        VideoLibraryPage* page = shown->page;
        QCOMPARE(page->isShowingLandscape(), landscape);
        QCOMPARE(page->titleText(), title);
        // A drawer in portrait only, the rail and its divider in landscape only.
        QCOMPARE(page->drawer() != nullptr, !landscape);
        // Landscape may give either the standard rail or its scrolling fallback, depending on
        // height (see railFormByHeight). Either one counts here.
        QCOMPARE(page->rail() != nullptr || page->railFallback() != nullptr, landscape);
        // The divider stays a child in both orientations and only its visibility follows
        // landscape. This is why findChild can be dereferenced without a null check.
        QCOMPARE(page->findChild<QWidget*>(u"railDivider"_s)->isVisible(), landscape);
        QCOMPARE(page->findChild<QWidget*>(u"menuButton"_s)->toolTip(), menuTooltip);
        QCOMPARE(page->findChild<QWidget*>(u"settingsButton"_s)->toolTip(), u"设置"_s);
        QCOMPARE(page->findChild<QWidget*>(u"importFab"_s)->toolTip(), u"导入视频"_s);
    }

    // At 900 wide both rows are landscape. The switch from the fallback column to the standard
    // rail lies between 500 and 520 high.
    void railFormByHeight_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("500 high: scrolling column") << 500 << true;
        QTest::newRow("520 high: standard rail") << 520 << false;
    }

    void railFormByHeight()
    {
        QFETCH(int, height);
        QFETCH(bool, fallback);
        auto shown = test::showLibrary(*m_env, {900, height});
        VideoLibraryPage* page = shown->page;
        QCOMPARE(page->rail() == nullptr, fallback);
        QCOMPARE(page->railFallback() != nullptr, fallback);
        if (!fallback)
            return;
        // The fallback column starts extended at 240 px. One press of the menu button folds it to
        // 96 px.
        QCOMPARE(page->railFallback()->width(), 240);
        auto* settings = page->railFallback()->findChild<QToolButton*>(u"railEntry3"_s);
        QCOMPARE(settings->text(), u"设置"_s);
        QTest::mouseClick(page->findChild<QAbstractButton*>(u"menuButton"_s), Qt::LeftButton);
        QCOMPARE(page->railFallback()->width(), 96);
        // Looked up again after folding rather than reusing the earlier pointer. In the folded
        // column the entry's label moves into its tooltip.
        settings = page->railFallback()->findChild<QToolButton*>(u"railEntry3"_s);
        QCOMPARE(settings->toolTip(), u"设置"_s);
        // Clicking a folded entry still navigates. Afterwards the column keeps index 3 selected
        // and that entry checked.
        QTest::mouseClick(settings, Qt::LeftButton);
        QTRY_COMPARE(shown->navigator->currentRoute()->name, routes::settings);
        QCOMPARE(page->railSelectedIndex(), 3);
        QVERIFY(page->railFallback()->findChild<QToolButton*>(u"railEntry3"_s)->isChecked());
    }

    void turningTheWindowSwapsDrawerAndRail()
    {
        auto shown = test::showLibrary(*m_env, {600, 800});
        QVERIFY(shown->page->drawer());
        // The window turns from 600x800 to 900x600. QTRY is needed because the drawer-to-rail swap
        // happens only once the resize has been processed.
        shown->navigator->resize(900, 600);
        QTRY_VERIFY(shown->page->rail());
        QVERIFY(!shown->page->drawer());
        // The standard rail has six destinations, and index 3 carries the same label as the
        // settings entry elsewhere.
        QCOMPARE(shown->page->rail()->count(), 6);
        QCOMPARE(shown->page->rail()->label(3), u"设置"_s);
    }

    void menuButtonOpensTheDrawerOrFoldsTheRail()
    {
        auto shown = test::showLibrary(*m_env, {600, 800});
        auto* menu = shown->page->findChild<QAbstractButton*>(u"menuButton"_s);
        // In portrait the menu button opens the drawer.
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(shown->page->drawer()->isOpen());

        // The same `menu` pointer is used after the turn. The button itself survives the swap, and
        // in landscape it folds and unfolds the rail instead.
        shown->navigator->resize(900, 600);
        QTRY_VERIFY(shown->page->rail());
        // The rail appears extended. One click folds it so that destinations show icons with empty
        // labels.
        QVERIFY(shown->page->isRailExtended());
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(!shown->page->isRailExtended());
        QCOMPARE(shown->page->rail()->label(0), QString()); // icons only
    }

    // The drawer header follows the title rule as the window is resized
    // while it stays portrait.
    void drawerHeaderFollowsTheWindowWidth()
    {
        auto shown = test::showLibrary(*m_env, {599, 800});
        // Re-finds the drawer and its header on every call, so each check reads the drawer that
        // exists after the last resize.
        auto header = [&] { return shown->page->drawer()->findChild<QLabel*>(u"drawerHeader"_s)->text(); };
        QCOMPARE(header(), u"禾风听"_s);
        // 650x800 is still portrait, so only the title rule changes. The header then follows the
        // page title, and the drawer stays in place.
        shown->navigator->resize(650, 800);
        QTRY_COMPARE(shown->page->titleText(), u"禾风听 | Parlowen"_s);
        QCOMPARE(header(), u"禾风听 | Parlowen"_s);
        shown->navigator->resize(500, 800);
        QTRY_COMPARE(shown->page->titleText(), u"禾风听"_s);
        QCOMPARE(header(), u"禾风听"_s);
    }

    void drawerEntries_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("route");
        QTest::newRow("用户信息") << 0 << routes::userInfo;
        QTest::newRow("收藏") << 1 << routes::favorites;
        QTest::newRow("测试") << 2 << routes::favoritesTest;
        QTest::newRow("设置") << 3 << routes::settings;
    }

    void drawerEntries()
    {
        QFETCH(int, index);
        QFETCH(QString, route);
        auto shown = test::showLibrary(*m_env, {500, 800});
        Drawer* drawer = shown->page->drawer();
        // A zero duration makes opening and closing immediate, so isOpen() can be checked right
        // after the click without waiting on an animation.
        drawer->setAnimationDuration(0);
        drawer->openDrawer();
        QCOMPARE(drawer->findChild<QLabel*>(u"drawerHeader"_s)->text(), u"禾风听"_s);
        // Entries are named drawerEntry0 to drawerEntry3, matching the indexes in the data rows.
        QTest::mouseClick(drawer->findChild<QAbstractButton*>(u"drawerEntry%1"_s.arg(index)), Qt::LeftButton);
        QTRY_COMPARE(shown->navigator->currentRoute()->name, route);
        // Choosing an entry closes the drawer as well as pushing the route.
        QVERIFY(!drawer->isOpen());
    }

    void railDestinationStaysSelectedAndNavigates()
    {
        auto shown = test::showLibrary(*m_env, {900, 600});
        NavigationRail* rail = shown->page->rail();
        // The rail is one widget that paints its destinations itself. The click therefore goes to
        // the centre of destination 3's rectangle, not to a child button.
        const QRect settings = rail->destinationRect(3);
        QTest::mouseClick(rail, Qt::LeftButton, {}, settings.center());
        // A depth of 2 means the library stays at the bottom and settings was pushed on top of it.
        QTRY_COMPARE(shown->navigator->depth(), 2);
        QCOMPARE(shown->navigator->currentRoute()->name, routes::settings);
        // After popping back to the library, the rail still shows destination 3 as selected.
        shown->navigator->pop();
        QCOMPARE(shown->page->railSelectedIndex(), 3);
    }

    // The third entry appears only when steps provide showYoutubeUrlDialog. The two other entries
    // are always listed, in the same order.
    void importEntrySheet_data()
    {
        QTest::addColumn<bool>("withYoutube");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("without the YouTube step")
            << false << QStringList{u"导入本地视频"_s, u"扫码添加（局域网分享）"_s};
        QTest::newRow("with the YouTube step")
            << true << QStringList{u"导入本地视频"_s, u"扫码添加（局域网分享）"_s, u"导入 YouTube 视频"_s};
    }

    void importEntrySheet()
    {
        QFETCH(bool, withYoutube);
        QFETCH(QStringList, entries);
        int imports = 0;
        VideoLibrarySteps steps;
        // Counts calls so the test can prove the local entry runs this step exactly once.
        steps.openLocalImport = [&imports](QWidget*) -> QCoro::Task<void> {
            ++imports;
            co_return;
        };
        if (withYoutube)
            steps.showYoutubeUrlDialog = [](QWidget*) -> QCoro::Task<void> { co_return; };
        // Passes `steps` in place of the route's own, so only the members set above exist. The
        // boolean argument is passed as the other tests pass it.
        auto shown = test::showLibrary(*m_env, {800, 600}, true, steps);

        QTest::mouseClick(shown->page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
        QWidget* sheet = nullptr;
        // The sheet shows asynchronously and lives outside the page's child tree. It is therefore
        // searched among shown widgets by name, and retried until it appears.
        QTRY_VERIFY((sheet = test::findShown<QWidget>(u"importEntrySheet"_s)));
        QStringList titles;
        for (QLabel* label : sheet->findChildren<QLabel*>(u"entryTitle"_s))
            titles << label->text();
        QCOMPARE(titles, entries);
        // The sheet is pushed as a named route on top of the navigator's stack, so route-based
        // navigation can see and close it.
        QCOMPARE(shown->routes->names().last(), VideoLibraryPage::kImportEntryMenuRoute);

        QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"importLocalEntry"_s), Qt::LeftButton);
        QTRY_COMPARE(imports, 1);
    }

    void emptyViewOpensTheSheetAndOffersTheDemoOnlyWhenGiven()
    {
        // No steps are given here, so the route's own steps apply. With an empty database the body
        // shows the empty state.
        auto shown = test::showLibrary(*m_env);
        QCOMPARE(shown->page->bodyState(), u"empty"_s);
        auto* empty = shown->page->findChild<EmptyLibraryWidget*>();
        // The route gives the demo import; steps without one hide the button.
        QVERIFY(empty->demoButton()->isVisible());
        // Closes the first navigator and its windows before showing another, so later findChild
        // and findShown calls cannot pick up widgets from the old page.
        test::closeNavigatorAndWindows(shown->navigator);
        // Steps with no handleDemoImport leave the demo button hidden. The import button still
        // opens the entry sheet.
        shown = test::showLibrary(*m_env, {800, 600}, true, VideoLibrarySteps{});
        empty = shown->page->findChild<EmptyLibraryWidget*>();
        QVERIFY(!empty->demoButton()->isVisible());
        QTest::mouseClick(empty->importButton(), Qt::LeftButton);
        QTRY_VERIFY(test::findShown<QWidget>(u"importEntrySheet"_s));

        VideoLibrarySteps steps;
        bool demoRunning = false;
        // The demo step sleeps 50 ms so the button's busy label can be observed while the step is
        // still running.
        steps.handleDemoImport = [&demoRunning](QWidget*) -> QCoro::Task<void> {
            demoRunning = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        };
        test::closeNavigatorAndWindows(shown->navigator);
        shown = test::showLibrary(*m_env, {800, 600}, true, steps);
        empty = shown->page->findChild<EmptyLibraryWidget*>();
        QVERIFY(empty->demoButton()->isVisible());
        QCOMPARE(empty->demoButton()->text(), u"使用演示视频"_s);
        QTest::mouseClick(empty->demoButton(), Qt::LeftButton);
        QTRY_VERIFY(demoRunning);
        // While the step runs the button shows the busy text. It returns to its normal label once
        // the coroutine finishes.
        QCOMPARE(empty->demoButton()->text(), u"正在导入演示视频…"_s);
        QTRY_COMPARE(empty->demoButton()->text(), u"使用演示视频"_s);
    }

    void aSecondImportRequestWhileOneIsOpenDoesNothing()
    {
        int opened = 0;
        // Shared so that the coroutine frame keeps the timer alive after the lambda returns. The
        // single-shot timeout stands in for the user closing the dialog 100 ms later.
        auto close = std::make_shared<QTimer>();
        close->setSingleShot(true);
        VideoLibrarySteps steps;
        steps.openLocalImport = [&opened, close](QWidget*) -> QCoro::Task<void> {
            ++opened;
            close->start(100); // the dialog is open until then
            // Suspends until the timer fires. Until then the page treats the import dialog as
            // open.
            co_await *close;
        };
        auto shown = test::showLibrary(*m_env, {800, 600}, true, steps);
        // Two requests are made back to back before any event runs. Only the first reaches
        // openLocalImport.
        spawn(u"test"_s, shown->page->showImportDialog());
        spawn(u"test"_s, shown->page->showImportDialog()); // a double tap
        // The open flag is already set synchronously, before any event processing, which is what
        // lets the second request see it and return.
        QVERIFY(shown->page->isImportDialogOpen());
        QTRY_COMPARE(opened, 1);
        // A request made while the dialog is open is dropped, not queued. This is why `opened` is
        // still 1 after the dialog closes.
        spawn(u"test"_s, shown->page->showImportDialog()); // while it is open
        QTRY_VERIFY(!shown->page->isImportDialogOpen());
        QCOMPARE(opened, 1);
        // Once the first dialog has closed, a new request opens it again.
        spawn(u"test"_s, shown->page->showImportDialog()); // after it closed
        QTRY_COMPARE(opened, 2);
    }

    void exitConfirmation_data()
    {
        // Holds a button's object name, or "escape" to dismiss the dialog with the key.
        QTest::addColumn<QString>("answer"); // button name, or "escape"
        QTest::addColumn<bool>("leaves");
        QTest::newRow("取消 keeps the application") << u"cancelButton"_s << false;
        QTest::newRow("dismissed keeps the application") << u"escape"_s << false;
        QTest::newRow("退出 leaves") << u"exitButton"_s << true;
    }

    void exitConfirmation()
    {
        QFETCH(QString, answer);
        QFETCH(bool, leaves);
        auto shown = test::showLibrary(*m_env);
        std::optional<bool> result;
        // The dialog is awaited inside a spawned coroutine that writes into `result`. The test
        // body can then keep running, find the dialog and answer it, while the awaited call is
        // still pending.
        spawn(u"test"_s, [](VideoLibraryPage* page, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await page->showExitConfirmationDialog();
        }(shown->page, &result));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<QDialog>(u"exitConfirmationDialog"_s)));
        // Like the import sheet, the confirmation is pushed as a named route on top of the stack.
        QCOMPARE(shown->routes->names().last(), VideoLibraryPage::kExitConfirmationRoute);
        if (answer == u"escape"_s)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(answer), Qt::LeftButton);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, leaves);
    }

    void lanScanEntrySignedOutOffersTheLogin_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("topRoute");
        // When signed out, cancel leaves the library on top and the login button pushes the login
        // route. In neither case does the receiver open.
        QTest::newRow("取消") << u"cancelButton"_s << routes::videoLibrary;
        QTest::newRow("去登录") << u"loginButton"_s << routes::login;
    }

    void lanScanEntrySignedOutOffersTheLogin()
    {
        QFETCH(QString, answer);
        QFETCH(QString, topRoute);
        auto shown = test::showLibrary(*m_env);
        // The string names where the tap came from. This test and the next one use two different
        // origins, and the outcome is decided by the sign-in state.
        spawn(u"test"_s, shown->page->handleLanScanEntryTap(u"import_entry_menu"_s));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<QDialog>(u"lanAuthRequiredDialog"_s)));
        QCOMPARE(shown->routes->names().last(), VideoLibraryPage::kLanAuthRequiredRoute);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(answer), Qt::LeftButton);
        QTRY_COMPARE(shown->navigator->currentRoute()->name, topRoute);
        QVERIFY(!shown->routes->names().contains(routes::lanShareReceiver));
    }

    void lanScanEntrySignedInOpensTheReceiver()
    {
        // With a session, the tap goes straight to the receiver route without any dialog.
        signIn("t1");
        auto shown = test::showLibrary(*m_env);
        spawn(u"test"_s, shown->page->handleLanScanEntryTap(u"empty_library"_s));
        QTRY_COMPARE(shown->navigator->currentRoute()->name, routes::lanShareReceiver);
    }

    void listShowsOneRowPerVideo()
    {
        insert(makeVideo(u"a"_s, u"Alpha"_s));
        insert(makeVideo(u"b"_s, u"Beta"_s));
        // This video is stored in profile 3's data space. The signed-out page shows only the
        // anonymous space, so it must not appear.
        insert(makeVideo(u"p"_s, u"Other space"_s, DataSpace::forProfile(3)));
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"list"_s);
        QStringList titles = rowTitles(page.get());
        // Sorted because only the set of rows is asserted here, not their order.
        titles.sort();
        QCOMPARE(titles, (QStringList{u"Alpha"_s, u"Beta"_s}));
    }

    // The list follows the library state row by row: a change to one video
    // touches that row alone, never the whole list.
    void stateChangesTouchOnlyTheRowsThatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        // The expected signals assume b sits at row 1 (order c, b, a). A new video goes on top as
        // row 0, a reload with nothing new emits nothing, and an id change shows up as a removal
        // plus an insertion at the same row.
        QTest::newRow("one video patched in the state") << u"patch"_s << QStringList{u"changed 1-1"_s};
        QTest::newRow("one video edited, then a reload") << u"reload-edited"_s << QStringList{u"changed 1-1"_s};
        QTest::newRow("a reload with nothing new") << u"reload"_s << QStringList{};
        QTest::newRow("a video added on top") << u"add"_s << QStringList{u"inserted 0-0"_s};
        QTest::newRow("a video deleted") << u"delete"_s << QStringList{u"removed 1-1"_s};
        QTest::newRow("a video's id replaced") << u"replace-id"_s << QStringList{u"removed 1-1"_s, u"inserted 1-1"_s};
    }

    void stateChangesTouchOnlyTheRowsThatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        int minute = 0;
        for (const QString& id : {u"a"_s, u"b"_s, u"c"_s}) {
            Video v = makeVideo(id, id.toUpper());
            // Minutes 1, 2 and 3 give c the newest time. Newest first puts c at row 0, b at row 1
            // and a at row 2.
            v.createdAt = IsoDateTime::utc(2026, 1, 1, 10, ++minute); // shown c, b, a
            insert(v);
        }
        auto page = showPage();
        auto* list = page->findChild<QAbstractItemView*>(u"videoList"_s);
        QVERIFY2(list && list->model(), "the list is a view over a model");
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 3);
        QStringList seen;
        // Builds a slot for rowsInserted or rowsRemoved that records the kind of change and its
        // first and last rows.
        const auto range = [&seen](const char* what) {
            return [&seen, what](const QModelIndex&, int first, int last) {
                seen << u"%1 %2-%3"_s.arg(QLatin1String(what)).arg(first).arg(last);
            };
        };
        // Records the span of each dataChanged. A change to b alone must show as "changed 1-1",
        // never as a wider range.
        connect(model, &QAbstractItemModel::dataChanged, this, [&seen](const QModelIndex& from, const QModelIndex& to) {
            seen << u"changed %1-%2"_s.arg(from.row()).arg(to.row());
        });
        connect(model, &QAbstractItemModel::rowsInserted, this, range("inserted"));
        connect(model, &QAbstractItemModel::rowsRemoved, this, range("removed"));
        // Moves, resets and layout changes are recorded too. None appear in any expected list, so
        // any of them fails the comparison.
        connect(model, &QAbstractItemModel::rowsMoved, this, [&seen] { seen << u"moved"_s; });
        connect(model, &QAbstractItemModel::modelReset, this, [&seen] { seen << u"reset"_s; });
        connect(model, &QAbstractItemModel::layoutChanged, this, [&seen] { seen << u"layout"_s; });

        // Read from the notifier's state, whose row 1 is b under the ordering above. The QCOMPARE
        // checks that assumption before it is used.
        const Video b = library().state().videos.at(1);
        QCOMPARE(b.id, u"b"_s);
        if (change == u"patch"_s) {
            // Changes only the in-memory state. The repository still holds the old title.
            library().upsertVideoInState(b.copyWith({.title = u"Beta renamed"_s}));
        } else if (change == u"reload-edited"_s || change == u"reload"_s) {
            if (change == u"reload-edited"_s)
                awaitTask(m_env->repository().updateVideo(b.copyWith({.title = u"Beta renamed"_s})));
            awaitTask(library().loadVideos());
        } else if (change == u"add"_s) {
            library().upsertVideoInState(makeVideo(u"d"_s, u"New"_s));
        } else if (change == u"delete"_s) {
            awaitTask(library().removeVideo(u"b"_s));
        } else {
            // Keeps b's place but gives it a new id. The model reports this as removed and
            // inserted at row 1.
            library().replaceVideoId(u"b"_s, b.copyWith({.id = u"server-b"_s}));
        }
        // Lets any queued state publication reach the model before the recorded signals are
        // compared.
        QCoreApplication::processEvents();
        QCOMPARE(seen, expected);
        QCOMPARE(page->bodyState(), u"list"_s);
        QCOMPARE(model->rowCount(), library().state().videos.size());
        // Every row's VideoRole value must equal the state's video at the same index, so the model
        // is proven to be in step with the state.
        for (int row = 0; row < model->rowCount(); ++row) {
            const Video shown = model->index(row, 0).data(VideoListItem::VideoRole).value<Video>();
            QCOMPARE(shown, library().state().videos.at(row));
        }
    }

    // Any new list: the rows reported removed, inserted and changed turn the
    // old rows into the new ones, and only what changed is reported.
    // One letter per video id; upper case is the same id with a new title.
    void modelFollowsAnyNewList_data()
    {
        // One letter per video, as the comment above explains. "abcdef" to "xAcyEfz", for example,
        // removes b and d (2 rows), inserts x, y and z (3) and changes a and e (2), giving 2/3/2.
        // A change of order, as in "adcb", falls back to a reset.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("reported"); // "reset" or the counts: removed/inserted/changed rows
        QTest::newRow("first list") << u""_s << u"abc"_s << u"0/3/0"_s;
        QTest::newRow("emptied") << u"abc"_s << u""_s << u"3/0/0"_s;
        QTest::newRow("same ids, same videos") << u"abc"_s << u"abc"_s << u"0/0/0"_s;
        QTest::newRow("first and last changed") << u"abcde"_s << u"AbcdE"_s << u"0/0/2"_s;
        QTest::newRow("gaps removed") << u"abcdefg"_s << u"acdg"_s << u"3/0/0"_s;
        QTest::newRow("inserted at both ends and inside") << u"bdf"_s << u"abcdefg"_s << u"0/4/0"_s;
        QTest::newRow("removed, inserted and changed at once") << u"abcdef"_s << u"xAcyEfz"_s << u"2/3/2"_s;
        QTest::newRow("all replaced") << u"abc"_s << u"xyz"_s << u"3/3/0"_s;
        QTest::newRow("reordered") << u"abcd"_s << u"adcb"_s << u"reset"_s;
        // Appending a second "a" after the old "abc" counts as one insertion. When the repeat
        // comes after a moved "b", as in "acba", the model resets instead.
        QTest::newRow("an id repeated") << u"abc"_s << u"abca"_s << u"0/1/0"_s;
        QTest::newRow("an id repeated before a moved one") << u"abc"_s << u"acba"_s << u"reset"_s;
    }

    void modelFollowsAnyNewList()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, reported);
        // Lower-casing gives the id. An upper-case letter changes only the title ("New x" against
        // "Video x"), so the id is the same but the video compares unequal.
        const auto listOf = [](const QString& letters) {
            QList<Video> videos;
            for (const QChar letter : letters) {
                const QString id = letter.toLower();
                videos << makeVideo(id, letter.isUpper() ? u"New "_s + id : u"Video "_s + id);
            }
            return videos;
        };
        VideoListModel model;
        model.setVideos(listOf(before));
        // Checks the model's invariants on each signal during setVideos below, and reports any
        // breach as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Replays each signal on a plain list of ids. If the signals alone rebuild the new list,
        // they describe the change fully.
        QStringList shadow; // the ids as the signals tell them
        for (const Video& video : model.videos())
            shadow << video.id;
        int removed = 0, inserted = 0, changed = 0;
        bool reset = false;
        // Applied on the about-to-be-removed signal, while first and last still index the rows
        // before removal.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&](const QModelIndex&, int first, int last) {
            shadow.remove(first, last - first + 1);
            removed += last - first + 1;
        });
        // New rows are read back from the model after insertion, at the positions the signal
        // names.
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                shadow.insert(row, model.index(row).data(VideoListItem::VideoRole).value<Video>().id);
            inserted += last - first + 1;
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to) { changed += to.row() - from.row() + 1; });
        // After a reset the shadow is rebuilt from the model, and the other counters no longer
        // matter for the report.
        connect(&model, &QAbstractItemModel::modelReset, this, [&] {
            reset = true;
            shadow.clear();
            for (const Video& video : model.videos())
                shadow << video.id;
        });

        const QList<Video> next = listOf(after);
        model.setVideos(next);
        QCOMPARE(model.videos(), next);
        QStringList ids;
        for (const Video& video : next)
            ids << video.id;
        // The shadow must match the new ids in order. Otherwise the reported ranges did not
        // actually lead from the old rows to the new ones.
        QCOMPARE(shadow, ids);
        QCOMPARE(reset ? u"reset"_s : u"%1/%2/%3"_s.arg(removed).arg(inserted).arg(changed), reported);
    }

    void thousandsOfVideosMakeNoWidgetPerRow()
    {
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"empty"_s);
        // Widget count of the empty page, used as the baseline for the growth checked after 3200
        // rows.
        const qsizetype emptyWidgets = page->findChildren<QWidget*>().size();
        QList<Video> videos;
        for (int i = 0; i < 3200; ++i) {
            Video v = makeVideo(u"v%1"_s.arg(i), u"Episode %1"_s.arg(i));
            // Each video is one minute (60,000 ms) later than the previous one, so all creation
            // times differ.
            v.createdAt = IsoDateTime::fromMsSinceEpoch(1'700'000'000'000 + qint64(i) * 60'000);
            videos << v;
        }
        // Writes all 3200 videos into the anonymous space in one call. The page does not see them
        // until F5 reloads it.
        awaitTask(m_env->repository().replaceAllInSpace(DataSpace::anon, videos));
        QTest::keyClick(page.get(), Qt::Key_F5);
        settle([&] { return page->bodyState() == u"list"_s; });
        auto* list = page->findChild<QAbstractItemView*>(u"videoList"_s);
        QVERIFY(list && list->model());
        QCOMPARE(list->model()->rowCount(), 3200);
        // Scrolling to the bottom and grabbing forces the far rows to be laid out and painted
        // before the widgets are counted.
        list->scrollToBottom();
        QVERIFY(!page->grab().isNull());
        // Fewer than 10 extra widgets for 3200 rows shows that rows are painted by the view and do
        // not get a widget each.
        QVERIFY2(page->findChildren<QWidget*>().size() - emptyWidgets < 10,
                 qPrintable(u"%1 widgets more than the empty page"_s.arg(page->findChildren<QWidget*>().size()
                                                                         - emptyWidgets)));
    }

    // The rows take their colours from the palette the theme sets, and
    // follow a switch.
    void rowsAreReadableInEitherTheme_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << true;
        QTest::newRow("switched to dark") << false << true;
        QTest::newRow("switched to light") << true << false;
    }

    void rowsAreReadableInEitherTheme()
    {
        QFETCH(bool, startDark);
        QFETCH(bool, dark);
        const QPalette original = QApplication::palette();
        // Restores the application palette even when a check returns early, so a later test never
        // starts in a leftover theme.
        const auto restore = qScopeGuard([&original] { QApplication::setPalette(original); });
        const auto themeOf = [](bool isDark) -> const ThemeData& {
            return isDark ? AppTheme::darkTheme() : AppTheme::lightTheme();
        };
        // The starting palette is set before the page is built. In the "switched" rows, the second
        // palette is applied only after the list is already shown.
        QApplication::setPalette(themeOf(startDark).palette());
        insert(makeVideo(u"a"_s, u"Alpha"_s));
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"list"_s);
        if (dark != startDark)
            QApplication::setPalette(themeOf(dark).palette());
        QCoreApplication::processEvents();
        auto* list = page->findChild<QWidget*>(u"videoList"_s);
        // Converted to RGB32 so that pixelColor reads opaque colours comparable with the theme's.
        const QImage shot = list->grab().toImage().convertToFormat(QImage::Format_RGB32);

        const AppColorScheme colors = themeOf(dark).colors;
        const auto lightness = [](const QColor& c) { return double(c.lightnessF()); };
        // Inside the first card, right of the title: the card itself.
        const QColor card = shot.pixelColor(shot.width() * 3 / 5, 24);
        QVERIFY2(std::abs(lightness(card) - lightness(colors.surface)) < 0.12,
                 qPrintable(u"card %1 on a %2 theme"_s.arg(card.name(), dark ? u"dark"_s : u"light"_s)));
        // The title stands out from the card.
        double strongest = 0;
        // Scans rows 16 to 59 from x 100 to half the width for the pixel whose lightness is
        // furthest from the card. A difference above 0.45 means the title text is drawn in a
        // strongly contrasting colour.
        for (int y = 16; y < 60; ++y) {
            for (int x = 100; x < shot.width() / 2; ++x)
                strongest = std::max(strongest, std::abs(lightness(shot.pixelColor(x, y)) - lightness(card)));
        }
        QVERIFY2(strongest > 0.45, qPrintable(u"title contrast %1"_s.arg(strongest)));
    }

    // Each stop Tab reaches on the home screen shows that it has the focus:
    // its area changes (3:1) from how it looks with no focus at all.
    void everyTabStopShowsItsFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        for (const bool dark : {false, true}) {
            QTest::addRow("%s, drawer", dark ? "dark" : "light") << dark << QSize(500, 800);
            QTest::addRow("%s, rail", dark ? "dark" : "light") << dark << QSize(900, 600);
        }
    }
    void everyTabStopShowsItsFocus()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // Restores the light theme even when a check returns early.
        const auto restore = qScopeGuard([] { test::applyAppTheme(false); });
        test::applyAppTheme(dark);
        insert(makeVideo(u"a"_s, u"Alpha"_s));
        const auto shown = test::showLibrary(*m_env, size);
        QWidget* window = shown->navigator.get();
        // Tab only moves focus in an exposed and active window, so both are awaited before the
        // first key press.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(shown->page->bodyState(), u"list"_s);

        // The stops, in Tab order, from the first one on.
        QList<QWidget*> stops;
        // Collects up to 40 stops in Tab order. Collection ends when focus is lost or a stop
        // repeats, which means the cycle has closed.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || stops.contains(focus))
                break;
            stops << focus;
        }
        QVERIFY(!stops.isEmpty());
        QStringList unseen;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget* stop = stops[i];
            // The stop before this one, wrapping around. For i = 0 that is the last stop, so Tab
            // from it lands back on the first.
            QWidget* before = stops[(i + stops.size() - 1) % stops.size()];
            // Clears focus and lets the change repaint, so the baseline grab shows the stop with
            // no focus anywhere.
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            QCoreApplication::processEvents();
            const QImage unfocused = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Focuses the previous stop and then presses Tab. The stop thus gets focus the way
            // keyboard users give it, which may be the only case in which it draws its indicator.
            before->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(window, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), stop);
            const QImage focused = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Grabs are in device pixels, so the widget's position and size are scaled by the
            // ratio before the images are indexed.
            const qreal ratio = focused.devicePixelRatio();
            // The rectangle is widened by 4 device pixels on each side to catch focus rings drawn
            // just outside the widget, then clipped to the image.
            const QRect area = QRect(stop->mapTo(window, QPoint(0, 0)) * ratio, stop->size() * ratio)
                                   .adjusted(-4, -4, 4, 4)
                                   .intersected(focused.rect());
            int changed = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    // A pixel counts as changed when its focused and unfocused colours differ by a
                    // contrast ratio of at least 3.
                    if (test::contrastRatio(unfocused.pixel(x, y), focused.pixel(x, y)) >= 3.0)
                        ++changed;
                }
            }
            // Fewer than 20 changed pixels counts as no visible focus. The stop is listed as
            // class#objectName followed by the count, for the failure message.
            if (changed < 20) {
                unseen << QString::fromLatin1(stop->metaObject()->className()) + u'#' + stop->objectName() + u": "_s
                        + QString::number(changed);
            }
        }
        QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join(u", "_s)));
    }

    // A load that failed (the database busy, or its folder out of reach)
    // says so with "重试", and "重试" reads the space again: what the
    // database holds shows, never the invitation to start a library.
    void retryAfterAFailedLoadReadsTheSpaceAgain_data()
    {
        QTest::addColumn<bool>("busy"); // else: the database's folder is missing at first
        QTest::newRow("busy, then released") << true;
        QTest::newRow("out of reach, then back") << false;
    }

    void retryAfterAFailedLoadReadsTheSpaceAgain()
    {
        QFETCH(bool, busy);
        // The database lives under the temporary home, in a folder that does not exist until
        // storeVideo creates it.
        const QString folder = m_env->home.root() + u"/library"_s;
        const QString path = folder + u"/library.db"_s;
        // Creates the folder and saves one video through its own DatabaseService. That service is
        // gone before the page opens the file.
        const auto storeVideo = [&] {
            QDir().mkpath(folder);
            DatabaseService database(path);
            VideoRepositoryImpl repository(database);
            awaitTask(repository.saveVideo(makeVideo(u"v1"_s, u"Kept"_s)));
        };
        std::unique_ptr<test::RawDb> holder;
        if (busy) {
            storeVideo();
            // Another program holds the file: nobody else may read it.
            holder = std::make_unique<test::RawDb>(path);
            QVERIFY(holder->exec(u"BEGIN EXCLUSIVE"_s));
        }
        // Makes the page's database service open `path`. In the out-of-reach row the folder does
        // not exist yet, so the first load fails.
        m_env->providers->overrideWith(databaseServiceProvider,
                                       [path](Providers&) { return std::make_shared<DatabaseService>(path); });
        auto page = std::make_unique<VideoLibraryPage>(fetching({}));
        QStringList shown;
        // Records the body state on every state change, to prove afterwards that "empty" never
        // appeared on the way from error to list.
        connect(&library(), &LibraryNotifier::stateChanged, page.get(), [&] { shown << page->bodyState(); });
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->resize(800, 600);
        page->show();
        QVERIFY(loaded.wait(15000));
        QCOMPARE(page->bodyState(), u"error"_s);
        const QString message = page->findChild<QLabel*>(u"errorMessage"_s)->text();
        QVERIFY2(message.startsWith(LibraryNotifier::kLoadFailedPrefix), qPrintable(message));

        // Releases the lock, or creates the folder with the stored video. Either way the retry can
        // read "Kept".
        if (busy)
            holder.reset();
        else
            storeVideo();
        auto* retry = page->findChild<QPushButton*>(u"retryButton"_s);
        QCOMPARE(retry->text(), u"重试"_s);
        QTest::mouseClick(retry, Qt::LeftButton);
        settle([&] { return page->bodyState() == u"list"_s; });
        QCOMPARE(rowTitles(page.get()), QStringList{u"Kept"_s});
        QVERIFY2(!shown.contains(u"empty"_s), qPrintable(shown.join(u", "_s)));
    }

    void f5ReloadsTheShownSpace()
    {
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"empty"_s);
        insert(makeVideo(u"late"_s, u"Added later"_s));
        // Writing to the database alone leaves the page as it was. Only a reload picks up the new
        // row.
        QCOMPARE(page->bodyState(), u"empty"_s); // the database alone does not change the page
        QTest::keyClick(page.get(), Qt::Key_F5);
        settle([&] { return page->bodyState() == u"list"_s; });
        QCOMPARE(rowTitles(page.get()), QStringList{u"Added later"_s});

        // Also while the list has the focus.
        Video another = makeVideo(u"later"_s, u"Added last"_s);
        // A later creation time than the first insert, so "Added last" is listed above "Added
        // later".
        another.createdAt = IsoDateTime::utc(2026, 2, 1);
        insert(another);
        // F5 must also reload when the list has the focus, and the list must not consume the key.
        page->videoList()->setFocus();
        QTest::keyClick(page->videoList(), Qt::Key_F5);
        settle([&] { return rowTitles(page.get()) == QStringList{u"Added last"_s, u"Added later"_s}; });
    }

    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units step by 1024 and show one decimal. 1048575 bytes is 1023.999 KB, which rounds to
        // "1024.0 KB" and still stays in KB; exactly 1048576 bytes becomes "1.0 MB".
        QTest::newRow("1023") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("1024") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("1048575 rounds") << qint64(1048575) << u"1024.0 KB"_s;
        QTest::newRow("1048576") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("1073741824") << qint64(1073741824) << u"1.0 GB"_s;
    }

    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(VideoListItem::formatFileSize(bytes), text);
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Below an hour the format is mm:ss. From 3600 s on, hours are added as two digits, so
        // 10*3600 + 5*60 + 7 = 36307 s reads 10:05:07.
        QTest::newRow("zero") << qint64(0) << u"00:00"_s;
        QTest::newRow("59:59") << qint64(59 * 60 + 59) << u"59:59"_s;
        QTest::newRow("one hour") << qint64(3600) << u"01:00:00"_s;
        QTest::newRow("hours") << qint64(10 * 3600 + 5 * 60 + 7) << u"10:05:07"_s;
    }

    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VideoListItem::formatDuration(std::chrono::seconds(seconds)), text);
    }

    void rowTexts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("rawVtt");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("subtitleSource");
        // Lines are joined with a newline. The duration and size in ready rows come from the video
        // that makeVideo builds.
        QTest::addColumn<QString>("lines"); // the lines under the title
        // For an imported row the pill names the failed step, depending on what exists. With both
        // files the third pill fails; with manual subtitles but no video file the second fails;
        // with auto subtitles or nothing downloaded the first fails. Local rows show no pills even
        // when failed.
        QTest::addColumn<QString>("pills"); // states of 字幕 视频 处理 上传, or "" for none
        // Rows in progress (uploading or downloading) cannot be opened. Ready and failed rows can.
        QTest::addColumn<bool>("tappable");

        const QString yt = ImportSource::youtube;
        QTest::newRow("local ready") << ImportSource::none << ImportStatus::idle << u""_s << u"/v.mp4"_s << u""_s
                                     << u"01:35   5.0 MB"_s << u""_s << true;
        QTest::newRow("local failed never shows pills") << ImportSource::none << ImportStatus::failed << u""_s
                                                        << u"/v.mp4"_s << u""_s << u"01:35   5.0 MB"_s << u""_s << true;
        QTest::newRow("youtube uploading") << yt << ImportStatus::uploading << u"/r.vtt"_s << u"/v.mp4"_s << u""_s
                                           << u"正在上传到服务器..."_s << u"done done done current"_s << false;
        QTest::newRow("youtube video download") << yt << ImportStatus::downloadingVideo << u""_s << u""_s << u""_s
                                                << u"正在下载视频..."_s << u"done current pending pending"_s << false;
        QTest::newRow("youtube failed with both files") << yt << ImportStatus::failed << u"/r.vtt"_s << u"/v.mp4"_s
                                                        << u""_s << u"boom"_s << u"done done failed pending"_s << true;
        QTest::newRow("youtube failed, manual subtitles, no file")
            << yt << ImportStatus::failed << u"/r.vtt"_s << u""_s << u"manual"_s << u"boom"_s
            << u"done failed pending pending"_s << true;
        QTest::newRow("youtube failed, auto subtitles, no file")
            << yt << ImportStatus::failed << u"/r.vtt"_s << u""_s << u"auto"_s << u"boom"_s
            << u"failed pending pending pending"_s << true;
        QTest::newRow("youtube failed, nothing downloaded") << yt << ImportStatus::failed << u""_s << u""_s << u""_s
                                                            << u"boom"_s << u"failed pending pending pending"_s << true;
        QTest::newRow("youtube ready") << yt << ImportStatus::ready << u""_s << u"/v.mp4"_s << u""_s
                                       << u"01:35   5.0 MB\nYouTube"_s << u""_s << true;
    }

    void rowTexts()
    {
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(QString, rawVtt);
        QFETCH(QString, filePath);
        QFETCH(QString, subtitleSource);
        QFETCH(QString, lines);
        QFETCH(QString, pills);
        QFETCH(bool, tappable);

        // An empty title, so every row's name, including its accessible name, comes out as
        // "v.mp4", even in rows where filePath is empty.
        Video v = makeVideo(u"v"_s, QString());
        v.importSource = source;
        v.importStatus = status;
        v.rawVttPath = rawVtt;
        v.filePath = filePath;
        v.youtubeSubtitleSource = subtitleSource;
        // The error text is "boom" in every row. It appears as the line under the title only for
        // failed imported rows.
        v.importError = u"boom"_s;
        VideoListView list;
        list.resize(600, 400);
        list.videoModel()->setVideos({v});
        list.show();

        // No title: the file name stands in, also for what is read aloud.
        const QModelIndex row = list.model()->index(0, 0);
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(), u"v.mp4"_s);
        QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), lines);
        // Computed without a view. The title and pill states must match what the painted row
        // exposes.
        const VideoListItem::Content content = VideoListItem::contentOf(v, {});
        QCOMPARE(content.title, u"v.mp4"_s);
        QCOMPARE(content.pillStates.join(u' '), pills);

        QSignalSpy opened(&list, &VideoListView::openRequested);
        // A click emits openRequested only for rows that can be opened.
        test::clickRow(&list, 0);
        QCOMPARE(opened.size(), tappable ? 1 : 0);
        // The keyboard opens what a tap opens.
        list.setFocus();
        list.setCurrentIndex(row);
        // Return on the current row emits the same signal, so a tappable row has opened twice by
        // now and any other row still zero times.
        QTest::keyClick(&list, Qt::Key_Return);
        QCOMPARE(opened.size(), tappable ? 2 : 0);
    }

    void readyRowShowsDurationSizeAndCounts()
    {
        Video v = makeVideo(u"v"_s, u"Title"_s);
        // Two subtitle tracks and one audio track produce the second description line with both
        // counts.
        v.subtitleTracks = {SubtitleTrack{}, SubtitleTrack{}};
        v.audioTracks = {AudioTrack{}};
        VideoListView list;
        list.resize(600, 400);
        list.videoModel()->setVideos({v});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QModelIndex row = list.model()->index(0, 0);
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(), u"Title"_s);
        QCOMPARE(row.data(Qt::AccessibleDescriptionRole).toString(), u"01:35   5.0 MB\n2 条字幕   1 条音轨"_s);
        // What assistive technology reads for the row.
        QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(listInterface && listInterface->childCount() == 1);
        QCOMPARE(listInterface->child(0)->text(QAccessible::Name), u"Title"_s);
        QCOMPARE(listInterface->child(0)->text(QAccessible::Description), u"01:35   5.0 MB\n2 条字幕   1 条音轨"_s);

        // The help event goes to the viewport at the centre of the "more" button, with both local
        // and global positions, which is what QToolTip uses to show its text.
        QHelpEvent help(QEvent::ToolTip, list.moreButtonRect(0).center(),
                        list.viewport()->mapToGlobal(list.moreButtonRect(0).center()));
        QCoreApplication::sendEvent(list.viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), u"更多选项"_s);
        // Hides the tooltip so it cannot linger into the next test.
        QToolTip::hideText();
    }

    // A title too long for the row is cut before the "more" button, whose
    // place stays as it is with a short title.
    void longTitlesAreCutBeforeTheMoreButton()
    {
        Video shortTitle = makeVideo(u"v"_s, u"Short"_s);
        // 300 wide characters, far wider than a 500 px row.
        Video longTitle = makeVideo(u"v"_s, QString(300, u'W'));
        VideoListView list;
        list.resize(500, 400);
        list.videoModel()->setVideos({shortTitle});
        list.show();
        // The button's rectangle is moved into row coordinates, so it can be cut out of
        // paintedRow's images, which start at the row's top left.
        const QRect more = list.moreButtonRect(0).translated(-list.visualRect(list.model()->index(0, 0)).topLeft());
        const QImage withShort = paintedRow(shortTitle, 500);
        const QImage withLong = paintedRow(longTitle, 500);
        // Equal sizes mean the long title stays on one line and does not make the row taller.
        QCOMPARE(withLong.size(), withShort.size()); // one line whatever its length
        // The button area is identical with either title, so the title never paints over the
        // button or moves it.
        QCOMPARE(withLong.copy(more), withShort.copy(more));
        // Left of the button the images differ, which shows the long title was drawn there and cut
        // before the button.
        QVERIFY(withLong.copy(0, 0, more.left(), withLong.height())
                != withShort.copy(0, 0, more.left(), withShort.height()));
        QCOMPARE(list.model()->index(0, 0).data(Qt::ToolTipRole).toString(), u"Short"_s);
    }

    void routerFallsBackToAPlaceholderWithoutProviders()
    {
        // cleanup() has cleared the router's providers, so the generated route exists but its
        // builder has no services to build the real page from.
        const auto route = AppRouter::generateRoute(RouteSettings{routes::videoLibrary, {}});
        QVERIFY(route);
        std::unique_ptr<QWidget> page(route->builder());
        QVERIFY(!qobject_cast<VideoLibraryPage*>(page.get()));
    }

    void signedInAtStartLoadsTheProfileSpaceAndFetches()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        // Profile 5's space. With profile 5 current at start, this is the only video the page may
        // show.
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        current().set(5);
        QList<std::optional<qint64>> fetched;
        auto page = std::make_unique<VideoLibraryPage>(fetching(recordFetches(fetched)));
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(rowTitles(page.get()), QStringList{u"Profile video"_s});
        // The first load fetches exactly once, asking for profile 5, and records that profile as
        // the remote one.
        QCOMPARE(fetched, (QList<std::optional<qint64>>{5}));
        QVERIFY(page->hasFetchedRemote());
        QCOMPARE(page->remoteProfileId(), std::optional<qint64>(5));
    }

    void firstLoadWithASavedProfileMakesItCurrent()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        // Saves profile 5 for the signed-in user while no profile is current. The page must pick
        // it up on its first load.
        m_env->providers->read(profilePrefsServiceProvider).saveForUser(5, session().state().userMap());
        QCOMPARE(current().value(), std::nullopt);
        QList<std::optional<qint64>> fetched;
        auto page = std::make_unique<VideoLibraryPage>(fetching(recordFetches(fetched)));
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        page->show();
        QVERIFY(handled.wait(5000));
        QCOMPARE(current().value(), std::optional<qint64>(5));
        // Only the profile listener fetched, once.
        QCOMPARE(fetched, (QList<std::optional<qint64>>{5}));
        QCOMPARE(library().currentDataSpace(), DataSpace::forProfile(5));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Profile video"_s}; });
    }

    void firstLoadSignedInWithoutProfileMergesTheDefault()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        signIn("t1");
        QList<std::optional<qint64>> fetched;
        auto page = std::make_unique<VideoLibraryPage>(
            fetching([&fetched](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
                fetched << id;
                co_return RemoteListFetch{11, true}; // the account's default profile
            }));
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        // The first load asked with no profile. The answered 11 becomes the remote profile id, but
        // the current profile stays unset and the anonymous rows stay shown.
        QCOMPARE(fetched, (QList<std::optional<qint64>>{std::nullopt}));
        QCOMPARE(page->remoteProfileId(), std::optional<qint64>(11));
        QCOMPARE(current().value(), std::nullopt);
        QCOMPARE(rowTitles(page.get()), QStringList{u"Anon video"_s});
    }

    void signInWithASavedProfileSwitchesToIt()
    {
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(8)));
        auto page = showPage();
        QCOMPARE(page->bodyState(), u"empty"_s);
        {
            // Saved under the same user in an earlier run.
            SessionState earlier;
            // A user map from an earlier session. saveForUser ties profile 8 to this user.
            earlier.user = Json::parse("{\"id\":7,\"username\":\"ann\"}");
            m_env->providers->read(profilePrefsServiceProvider).saveForUser(8, earlier.userMap());
        }
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        // Signing in with a saved profile makes the page switch to profile 8 and load that space,
        // without setting the profile by hand.
        signIn("t1");
        QVERIFY(handled.wait(5000));
        QCOMPARE(current().value(), std::optional<qint64>(8));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Profile video"_s}; });
    }

    void signOutAfterAFetchClearsAndShowsAnon()
    {
        insert(makeVideo(u"a"_s, u"Anon video"_s));
        insert(makeVideo(u"p"_s, u"Profile video"_s, DataSpace::forProfile(5)));
        signIn("t1");
        current().set(5);
        auto page = std::make_unique<VideoLibraryPage>(
            fetching([](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
                co_return RemoteListFetch{id, true};
            }));
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QVERIFY(page->hasFetchedRemote());

        QSignalSpy handled(page.get(), &VideoLibraryPage::sessionHandled);
        // The fake server answers the logout request with 200 and an empty JSON object, so
        // logout() can complete.
        m_env->server->on(u"POST"_s, SessionRepository::kLogoutPath, Response::text("{}", 200, "application/json"));
        awaitTask(session().logout());
        QVERIFY(!session().state().isSignedIn());
        // The session may already have been handled during awaitTask, so the spy's count is
        // checked before waiting for a new signal.
        QVERIFY(handled.size() > 0 || handled.wait(5000));
        // Signing out clears the remote fetch state and the remote profile, and the page returns
        // to the anonymous space.
        QVERIFY(!page->hasFetchedRemote());
        QCOMPARE(page->remoteProfileId(), std::nullopt);
        settle([&] { return rowTitles(page.get()) == QStringList{u"Anon video"_s}; });
    }

    void sameTokenAfterAFetchReloadsNothing()
    {
        signIn("t1");
        current().set(5);
        int fetches = 0;
        auto page = std::make_unique<VideoLibraryPage>(
            fetching([&fetches](std::optional<qint64> id) -> QCoro::Task<RemoteListFetch> {
                ++fetches;
                co_return RemoteListFetch{id, true};
            }));
        QSignalSpy loaded(page.get(), &VideoLibraryPage::firstLoadFinished);
        page->show();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(fetches, 1);

        // A refresh of the account that keeps the token.
        m_env->server->on(u"GET"_s, SessionRepository::kMePath,
                          Response::text("{\"id\":7,\"username\":\"ann2\"}", 200, "application/json"));
        QSignalSpy handled(page.get(), &VideoLibraryPage::sessionHandled);
        awaitTask(session().refreshMe(false));
        QTRY_VERIFY(!handled.isEmpty());
        // Drains all pending events, then checks that still only the first load's single fetch has
        // happened.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(fetches, 1);
    }

    void profileChangeLoadsItsSpace()
    {
        insert(makeVideo(u"p5"_s, u"Five"_s, DataSpace::forProfile(5)));
        insert(makeVideo(u"p6"_s, u"Six"_s, DataSpace::forProfile(6)));
        signIn("t1");
        current().set(5);
        auto page = showPage();
        QCOMPARE(rowTitles(page.get()), QStringList{u"Five"_s});
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        // Switching the current profile while signed in loads that profile's space.
        current().set(6);
        QVERIFY(handled.wait(5000));
        QCOMPARE(library().currentDataSpace(), DataSpace::forProfile(6));
        settle([&] { return rowTitles(page.get()) == QStringList{u"Six"_s}; });
    }

    void profileChangeWhileSignedOutDoesNothing()
    {
        auto page = showPage();
        QSignalSpy handled(page.get(), &VideoLibraryPage::profileHandled);
        // Signed out, a profile change is not handled at all, and the library stays on the
        // anonymous space.
        current().set(6);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(handled.size(), 0);
        QCOMPARE(library().currentDataSpace(), DataSpace::anon);
    }

    void refreshTriggerFetchesOnlyWhenItRises()
    {
        auto& trigger = m_env->providers->read(libraryRemoteRefreshTriggerProvider);
        // Raises the trigger three times before the page exists. None of those rises may cause a
        // fetch of its own.
        for (int i = 0; i < 3; ++i)
            trigger.increment();
        current().set(9);
        QList<std::optional<qint64>> fetched;
        auto page = showPage({800, 600}, recordFetches(fetched));
        // Drops whatever the first load fetched, so only the fetches caused by the next rise are
        // counted.
        fetched.clear();     // what the first load asked for
        // A single rise after the page exists fetches once, for the current profile 9.
        trigger.increment(); // 3 -> 4
        QVERIFY(test::drainEventLoop());
        QCOMPARE(fetched, (QList<std::optional<qint64>>{9}));
    }
};

// With QApplication included, this builds a QApplication, which the widget tests need, and runs
// every slot in order.
QTEST_MAIN(TstVideoLibraryPage)
#include "tst_video_library_page.moc"
