// Every screen built so far, in the light and the dark theme with the
// application's own style: each shown text must stand out from what is
// painted behind it, must not be cut off, and no screen may be blank
// (tests/support/visual_audit.h). Every list and menu a screen opens is
// audited with it. Screens that stay open while the theme changes (player,
// favorites, settings) are audited again after a live switch. A new screen
// gets its rows here.
#include "app/app_bootstrapper.h"
#include "app/app_router.h"
#include "app/root_dependencies.h"
#include "app/placeholder_page.h"
#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/iso_date_time.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "features/library/presentation/video_import_dialog.h"
#include "features/player/presentation/player_page.h"
#include "features/subtitles/presentation/subtitle_edit_dialog.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/settings_feature.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/study_feature.h"
#include "features/study/study_providers.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_text.h"
#include "support/animations.h"
#include "support/fake_server.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/offline_cue_edit_page.h"
#include "support/player_page_rig.h"
#include "support/visual_audit.h"
#include "support/visual_audit_controls.h"
#include "support/subtitle_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds every application screen listed in Screen, in the light and the dark theme, and runs
// test::auditShownWindows over all shown windows, failing with the report's description. catches
// runs the same audit on small Fixture windows and expects either a pass or a failure whose
// description contains a given fault text, and movedControlsCatches checks the helper that detects
// controls moved by a layout change. build() creates each screen through a show helper that keeps
// what it makes in one of the unique_ptr members. cleanup releases those members in a fixed order,
// closes shown windows and clears the router's providers before the preferences and environment
// they use are destroyed. Rows named AfterThemeSwitch are shown in the opposite theme first, then
// switched while open.
enum class Screen {
    libraryEmpty,
    libraryRows,
    // Three rows whose long mixed-script titles must wrap or elide in a 480×640 window.
    libraryLongTitlesNarrow,
    drawerOpen,
    drawerAfterThemeSwitch,
    railLandscape,
    // A 900×500 window, expected to show the rail's fallback rather than the rail.
    railShortWindow,
    importEntrySheet,
    videoOptionsSheet,
    exitConfirmation,
    deleteDialog,
    relinkDialog,
    importDialog,
    playerPortrait,
    playerLandscape,
    playerAfterThemeSwitch,
    playerSettingsSheet,
    subtitleTrackDialog,
    subtitleListRows,
    subtitleListEditMode,
    subtitleListEmpty,
    cueEditPage,
    updateRequired,
    placeholderPage,
    favoritesPage,
    favoritesAfterThemeSwitch,
    settingsPage,
    settingsAfterThemeSwitch,
    settingsNarrow,
    // 499 px wide, against the 420 px default of showFavorites.
    favoritesNarrow,
};

// Cue i runs from 3i to 3i+2 seconds, e.g. cue 4 spans 12–14 s, leaving a one-second gap between
// cues. Every cue whose index divides by 3 (0, 3, 6, …) gets the Chinese sentence, so the list
// mixes scripts and line heights.
SubtitleCue makeCue(int i)
{
    SubtitleCue c;
    c.id = u"cue_%1"_s.arg(i);
    c.startTime = std::chrono::seconds(i * 3);
    c.endTime = std::chrono::seconds(i * 3 + 2);
    c.text = i % 3 == 0 ? u"今天我们去公园散步吧，天气很好。"_s : u"This is sentence number %1 of the lesson."_s.arg(i);
    return c;
}

// Returns n cues in index order; n = 0 gives an empty list.
QList<SubtitleCue> makeCues(int n)
{
    QList<SubtitleCue> cues;
    for (int i = 0; i < n; ++i)
        cues << makeCue(i);
    return cues;
}

// Small windows, each with one thing the audit must catch (or let pass).
enum class Fixture {
    // #777 at 14 px; expected to fail with "contrast 4.4".
    greyText,
    // The same colour at 24 px, expected to pass as large text.
    greyLargeText,
    faintIcon,
    // The faint icon marked auditDecorative, expected to pass.
    decorativePicture,
    dialogOffScreen,
    menuPastWindow,
    unreadableList,
    typedText,
    faintScrollHandle,
    faintControlOverVideo,
    needlessScrollBar,
    rowCutSideways,
    rowScrolledSideways,
    squeezedWrappedLabel,
    fieldCutByParent,
    faintRadioButton,
    themedChoices,
};

} // namespace

// Lets QTest::addColumn and QFETCH carry Screen and Fixture values in test data.
Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(Fixture)

class TstVisualAudit : public QObject {
    Q_OBJECT

    // One row's world, released in reverse order of making.
    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Replaced by each showLibrary call, which destroys the library shown before it.
    std::unique_ptr<test::ShownLibrary> m_library;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<SubtitleFilterPreferencesService> m_filterPreferences;
    // Shared by the subtitle list, the placeholder page and the fixtures; assigning a new window
    // destroys the previous one with its children.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<PlayerPage> m_player;
    std::unique_ptr<SubtitleEditDialog> m_cueEdit;
    std::unique_ptr<AppBootstrapper> m_bootstrapper;
    // Only the favorites and settings screens use this navigator, created in showOnNavigator.
    std::unique_ptr<Navigator> m_navigator;

    // Treats the theme as dark when the palette's window colour has lightness below 128, the
    // midpoint of Qt's 0–255 range.
    static bool darkNow() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

    // Some favorites of two videos, and a signed-in session to list them.
    void storeFavorites()
    {
        FavoritesRepository& favorites = m_env->providers->read(favoritesRepositoryProvider);
        // Two videos, v0 and v1, that the favorites below refer to.
        for (int v = 0; v < 2; ++v)
            m_env->insert(test::makeLibraryVideo(u"v"_s + QString::number(v), u"Video "_s + QString::number(v)));
        for (int i = 0; i < 6; ++i) {
            Favorite f;
            // Six distinct numeric ids, one per favorite.
            f.id = QString::number(1'700'000'000'000LL + i);
            // Alternates videos: favorites 0, 2 and 4 belong to v0, and 1, 3 and 5 to v1.
            f.videoId = u"v"_s + QString::number(i % 2);
            // Start times spread 37 s apart, e.g. favorite 5 starts at 185 s.
            f.startTime = std::chrono::seconds(i * 37);
            // i % 3 cycles word, grammar, sentence, giving two favorites of each type among the
            // six.
            f.type = i % 3 == 0 ? FavoriteType::word : (i % 3 == 1 ? FavoriteType::grammar : FavoriteType::sentence);
            f.content = u"Favorite sentence number %1 with some words"_s.arg(i);
            // Only word favorites carry the extra JSON with a Markdown meaning, synonyms and
            // examples, so their richer card also gets audited.
            if (f.type == FavoriteType::word)
                f.extra = uR"({"meaning":"**意思** %1","synonyms":["a","b"],"examples":["One."]})"_s.arg(i);
            // One minute apart, so the six have a definite order by creation time.
            f.createdAt = IsoDateTime::utc(2026, 1, 1, 8) + std::chrono::minutes(i);
            f.updatedAt = f.createdAt;
            test::awaitTask(favorites.addFavorite(f));
        }
        m_env->signIn("audit-token");
    }

    // A page on a navigator of its own with the application's routes.
    template <typename Page>
    Page* showOnNavigator(std::function<QWidget*()> make, const QString& name, QSize size)
    {
        // generateRoute reads the globally set providers, so they are set before the navigator is
        // made; cleanup clears them again.
        AppRouter::setProviders(m_env->providers.get());
        m_navigator = std::make_unique<Navigator>(&AppRouter::generateRoute);
        m_navigator->resize(size);
        // Parented to the navigator so snack bars appear over the page and get audited with it.
        new SnackBarOverlay(m_navigator.get());
        m_navigator->show();
        // push is a coroutine started without waiting; the poll below waits until the current page
        // has the requested type.
        spawn(u"TstVisualAudit"_s, m_navigator->push(Route{RouteSettings{name, {}}, std::move(make)}));
        // Returns nullptr after 5 s, so the callers' QVERIFY fails instead of auditing the wrong
        // page.
        if (!QTest::qWaitFor([&] { return qobject_cast<Page*>(m_navigator->currentPage()); }, 5000))
            return nullptr;
        return qobject_cast<Page*>(m_navigator->currentPage());
    }

    FavoritesPage* showFavorites(QSize size = {420, 760})
    {
        storeFavorites();
        // Built once and copied into the factory lambda, which the navigator calls when it builds
        // the page.
        const FavoritesScreenDependencies deps = favoritesScreenDependenciesFrom(*m_env->providers);
        FavoritesPage* page = showOnNavigator<FavoritesPage>([deps] { return new FavoritesPage(false, deps); },
                                                             routes::favorites, size);
        // Waits up to 10 s for at least one finished listing, so the audit sees the listed
        // favorites rather than a loading state.
        if (page && !QTest::qWaitFor([&] { return page->listingsDone() > 0; }, 10000))
            return nullptr;
        return page;
    }

    SettingsPage* showSettings(QSize size = {800, 900})
    {
        const SettingsPageDependencies deps = settingsPageDependenciesFrom(*m_env->providers);
        return showOnNavigator<SettingsPage>([deps] { return new SettingsPage(deps); }, routes::settings, size);
    }

    // Shown in the other theme first, then switched while it stays open:
    // what was painted before must follow.
    template <typename Show>
    void afterThemeSwitch(Show show)
    {
        // Records the theme the data row asked for, shows the screen in the other theme, lets it
        // settle, then switches back, so the audit checks what was repainted after a live change.
        const bool dark = darkNow();
        test::applyAppTheme(!dark);
        show();
        test::waitUntilSettled();
        test::applyAppTheme(dark);
    }

    // A video row whose file exists (or not).
    Video storedVideo(const QString& id, bool fileExists = true,
                      const QString& title = u"第一课：在咖啡馆点咖啡 Ordering coffee"_s)
    {
        // With fileExists false, nothing is written at filePath, which gives the relink dialog a
        // video whose file is missing.
        Video v = test::makeLibraryVideo(id, title);
        v.filePath = m_env->home.root() + u"/videos/"_s + id + u".mp4"_s;
        if (fileExists)
            test::LibraryTestEnv::writeFile(v.filePath, "not really a video");
        // Duration, size and one English track, so the row has metadata and a track to show.
        v.duration = 754s;
        v.fileSize = 48'300'000;
        v.subtitleTracks = {SubtitleTrack{.id = u"t1"_s, .language = u"en"_s, .filePath = u"/x/a.srt"_s}};
        m_env->insert(v);
        return v;
    }

    test::ShownLibrary& showLibrary(QSize size = {480, 800}, std::optional<VideoLibrarySteps> steps = std::nullopt)
    {
        m_library = test::showLibrary(*m_env, size, true, std::move(steps));
        return *m_library;
    }

    PlayerPage& showPlayer(QSize size, QList<SubtitleCue> cues = {})
    {
        // Two tracks, English and Chinese, so the player has a choice to offer in its track
        // dialog.
        m_player = test::showPlayerPage(m_preferences.get(), size,
                                        {SubtitleTrack{.id = u"t1"_s, .language = u"en"_s, .filePath = u"/x/a.srt"_s},
                                         SubtitleTrack{.id = u"t2"_s, .language = u"zh"_s, .filePath = u"/x/b.srt"_s}});
        // A failure to settle is only logged as a warning; the audit still runs on what is shown.
        if (!test::waitUntilSettled(m_player.get(), std::chrono::seconds(5))) // the failed start-up settles
            qWarning("player page not settled");
        // Counted before the cues are moved into onSubtitlesEdited.
        const qsizetype cueCount = cues.size();
        if (!cues.isEmpty())
            spawn(u"TstVisualAudit"_s, m_player->onSubtitlesEdited(std::move(cues)));
        // Waits until the page reports the same number of cues; an empty list skips that wait and
        // only waits for the page to settle.
        if ((cueCount > 0 && !QTest::qWaitFor([&] { return m_player->subtitleCues().size() == cueCount; }, 10000))
            || !test::waitUntilSettled(m_player.get(), std::chrono::seconds(5)))
            qWarning("subtitles not shown");
        return *m_player;
    }

    SubtitleListComponent* showSubtitleList(QList<SubtitleCue> cues, int current)
    {
        m_window = std::make_unique<QWidget>();
        // Lets the bare window paint the palette's window colour, so the list has a theme
        // background behind it.
        m_window->setAutoFillBackground(true);
        m_window->resize(420, 640);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        new SnackBarOverlay(m_window.get());
        SubtitleListSettings s;
        s.video = test::makeLibraryVideo(u"v1"_s, u"Lesson"_s);
        s.allowEditing = true;
        s.showCloseButton = true;
        s.cues = std::move(cues);
        s.currentIndex = current;
        // A current index of -1, as the empty-list screen passes, means no current cue.
        s.hasCurrentCue = current >= 0;
        // No-op callbacks; the audited screens never trigger them.
        s.onItemTap = [](int) {};
        s.onSubtitlesUpdated = [](QList<SubtitleCue>) -> QCoro::Task<void> { co_return; };
        s.onOpenGroupDialog = [] {};
        SubtitleListDependencies listDependencies;
        listDependencies.subtitleStore = &test::subtitleStore();
        auto* list = new SubtitleListComponent(std::move(s), std::move(listDependencies));
        layout->addWidget(list);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        // Aligned on the current cue.
        if (!test::waitForAnimations(m_window.get())
            || !test::waitUntilSettled(m_window.get(), std::chrono::seconds(5)))
            qWarning("list not settled");
        return list;
    }

    // Each case leaves its screen shown. A failed QVERIFY or QTRY inside returns only from build,
    // which is why screens() checks currentTestFailed before auditing.
    void build(Screen screen)
    {
        switch (screen) {
        case Screen::libraryEmpty:
            showLibrary();
            break;
        case Screen::libraryRows:
            storedVideo(u"a"_s);
            storedVideo(u"b"_s);
            // Waits for the body to reach its "list" state, so the audit sees rows rather than a
            // loading state.
            QTRY_COMPARE(showLibrary().page->bodyState(), u"list"_s);
            break;
        case Screen::libraryLongTitlesNarrow:
            // The narrowest portrait window with titles that must wrap or elide.
            for (const QString& id : {u"a"_s, u"b"_s, u"c"_s})
                storedVideo(
                    id, true,
                    u"第十二课：在火车站买票、问路和托运行李 Buying tickets, asking the way and checking luggage at "
                    "the railway station"_s);
            QTRY_COMPARE(showLibrary({480, 640}).page->bodyState(), u"list"_s);
            break;
        case Screen::drawerOpen: {
            storedVideo(u"a"_s);
            Drawer* drawer = showLibrary().page->drawer();
            QVERIFY(drawer);
            // A zero duration opens the drawer at once.
            drawer->setAnimationDuration(0);
            drawer->openDrawer();
            break;
        }
        case Screen::drawerAfterThemeSwitch: {
            // Shown in the other theme first: what was painted then must follow.
            const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
            test::applyAppTheme(!dark);
            Drawer* drawer = showLibrary().page->drawer();
            QVERIFY(drawer);
            drawer->setAnimationDuration(0);
            drawer->openDrawer();
            // The drawer must be fully open before the switch back, so the painting that has to
            // follow the theme is already in place.
            QVERIFY(test::waitForAnimations(drawer));
            test::applyAppTheme(dark);
            break;
        }
        case Screen::railLandscape:
            QVERIFY(showLibrary({1000, 700}).page->rail());
            break;
        case Screen::railShortWindow:
            QVERIFY(showLibrary({900, 500}).page->railFallback());
            break;
        case Screen::importEntrySheet: {
            VideoLibrarySteps steps;
            // No-op steps, so the floating button only opens the entry sheet and neither entry
            // does anything.
            steps.openLocalImport = [](QWidget*) -> QCoro::Task<void> { co_return; };
            steps.showYoutubeUrlDialog = [](QWidget*) -> QCoro::Task<void> { co_return; };
            test::ShownLibrary& shown = showLibrary({480, 800}, steps);
            QTest::mouseClick(shown.page->findChild<QAbstractButton*>(u"importFab"_s), Qt::LeftButton);
            QTRY_VERIFY(test::findShown<BottomSheet>(u"importEntrySheet"_s));
            QVERIFY(test::waitForAnimations()); // slid in
            break;
        }
        case Screen::videoOptionsSheet: {
            storedVideo(u"a"_s);
            test::ShownLibrary& shown = showLibrary();
            QTRY_COMPARE(test::rowCount(shown.page), 1);
            test::clickMore(shown.page->videoList(), 0);
            QTRY_VERIFY(test::findShown<QWidget>(u"videoOptionsSheet"_s));
            QVERIFY(test::waitForAnimations()); // slid in
            break;
        }
        case Screen::exitConfirmation:
            // The confirmation is a coroutine, started without waiting; the dialog is then found
            // by its object name.
            spawn(u"TstVisualAudit"_s, showLibrary().page->showExitConfirmationDialog());
            QTRY_VERIFY(test::findShown<QDialog>(u"exitConfirmationDialog"_s));
            break;
        case Screen::deleteDialog: {
            const Video v = storedVideo(u"a"_s);
            test::ShownLibrary& shown = showLibrary();
            spawn(u"TstVisualAudit"_s, shown.page->onVideoDelete(shown.page, v));
            QTRY_VERIFY(test::findShown<QDialog>(u"deleteConfirmationDialog"_s));
            break;
        }
        case Screen::relinkDialog: {
            const Video v = storedVideo(u"gone"_s, false);
            test::ShownLibrary& shown = showLibrary();
            // Called directly on the video whose file was never written.
            shown.page->showRelinkDialog(shown.page, v);
            QTRY_VERIFY(test::findShown<QDialog>(u"relinkDialog"_s));
            break;
        }
        case Screen::importDialog: {
            test::ShownLibrary& shown = showLibrary();
            VideoImportDependencies deps;
            // The import dialog draws its dependencies from this row's environment and filter
            // preferences.
            deps.libraryNotifier = &m_env->library();
            deps.filterPreferences = m_filterPreferences.get();
            deps.subtitleStore = &test::subtitleStore();
            spawn(u"TstVisualAudit"_s, showVideoImportDialog(shown.page, deps));
            QTRY_VERIFY(test::findShown<VideoImportDialog>());
            break;
        }
        case Screen::playerPortrait:
            showPlayer({480, 860}, makeCues(12));
            break;
        case Screen::playerLandscape:
            showPlayer({1200, 700}, makeCues(12));
            break;
        case Screen::playerAfterThemeSwitch:
            afterThemeSwitch([&] { showPlayer({480, 860}, makeCues(12)); });
            break;
        case Screen::playerSettingsSheet:
            // No cues are given, so only the settings sheet is checked, over an empty player.
            showPlayer({480, 860}).showSettingsDialog();
            QTRY_VERIFY(m_player->settingsSheet() && m_player->settingsSheet()->isVisible());
            QVERIFY(test::waitForAnimations()); // slid in
            break;
        case Screen::subtitleTrackDialog:
            showPlayer({480, 860}).showSubtitleTrackDialog();
            QTRY_VERIFY(m_player->subtitleTrackDialog() && m_player->subtitleTrackDialog()->isVisible());
            break;
        case Screen::subtitleListRows:
            showSubtitleList(makeCues(30), 4);
            break;
        case Screen::subtitleListEditMode: {
            SubtitleListComponent* list = showSubtitleList(makeCues(30), 4);
            list->findChild<QToolButton*>(u"editModeButton"_s)->click();
            QTRY_VERIFY(list->isEditMode());
            QVERIFY(test::waitForAnimations());
            break;
        }
        case Screen::subtitleListEmpty:
            showSubtitleList({}, -1);
            break;
        case Screen::cueEditPage: {
            m_cueEdit = std::make_unique<SubtitleEditDialog>(
                test::offlineCueEditArgs(makeCue(0), makeCue(1), makeCue(2)));
            m_cueEdit->resize(800, 700);
            m_cueEdit->show();
            // Waits up to 20 s for the waveform to finish loading before the audit runs.
            QTRY_VERIFY_WITH_TIMEOUT(!m_cueEdit->isLoadingWaveform(), 20'000);
            break;
        }
        case Screen::updateRequired: {
            // The fake server's init endpoint answers with enable_force_update true, which makes
            // the bootstrapper show its force-update dialog.
            m_env->server->on(u"GET"_s, u"/api/init/"_s,
                              test::Response::text("{\"enable_force_update\":true}", 200, "application/json"));
            AppBootstrapperDependencies dependencies = bootstrapperDependencies(*m_env->providers);
            // A no-op exit, so the dialog's exit does not end the test process.
            dependencies.exit = [] {};
            m_bootstrapper = std::make_unique<AppBootstrapper>(new PlaceholderPage(u"/video-library"_s),
                                                               std::move(dependencies));
            m_bootstrapper->resize(800, 600);
            m_bootstrapper->show();
            QTRY_VERIFY_WITH_TIMEOUT(
                m_bootstrapper->forceUpdateDialog() && m_bootstrapper->forceUpdateDialog()->isVisible(), 5000);
            break;
        }
        case Screen::placeholderPage:
            m_window = std::make_unique<PlaceholderPage>(u"/favorites"_s, u"收藏"_s);
            m_window->resize(480, 800);
            m_window->show();
            break;
        case Screen::favoritesPage:
            QVERIFY(showFavorites());
            break;
        case Screen::favoritesAfterThemeSwitch:
            afterThemeSwitch([&] { QVERIFY(showFavorites()); });
            break;
        case Screen::settingsPage:
            QVERIFY(showSettings());
            break;
        case Screen::settingsAfterThemeSwitch:
            afterThemeSwitch([&] { QVERIFY(showSettings()); });
            break;
        case Screen::settingsNarrow:
            QVERIFY(showSettings({480, 640}));
            break;
        case Screen::favoritesNarrow:
            QVERIFY(showFavorites({499, 640}));
            break;
        }
    }

    // A plain white window with `fill` laid out in it.
    QWidget* fixtureWindow(QSize size = {320, 200})
    {
        // A plain QWidget paints its style-sheet background only with WA_StyledBackground set,
        // giving each fixture a known white behind it.
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(u"fixture"_s);
        m_window->setStyleSheet(u"#fixture { background: #ffffff; }"_s);
        m_window->setAttribute(Qt::WA_StyledBackground);
        m_window->resize(size);
        // A fixed position on screen; the off-screen dialog case is placed from the screen's
        // geometry, not from this window.
        m_window->move(100, 100);
        auto* layout = new QVBoxLayout(m_window.get());
        // One ordinary line of text in every fixture, alongside the control under test.
        auto* label = new QLabel(u"一行正常的文字"_s, m_window.get());
        layout->addWidget(label);
        return m_window.get();
    }

    // Something the audit must see in a window of `fixture`.
    void buildFixture(Fixture fixture)
    {
        // The window is shown only after the case adds its control; a typewriter's text is set
        // only after the window is exposed.
        QWidget* window = fixtureWindow();
        QLayout* layout = window->layout();
        switch (fixture) {
        case Fixture::greyText:
        case Fixture::greyLargeText: {
            // #777 on white: 4.48:1, enough only for large text.
            auto* label = new QLabel(u"灰色的说明文字"_s, window);
            label->setStyleSheet(u"color: #777777;"_s);
            QFont font = label->font();
            // The same #777 passes at 24 px and fails at 14 px, where 4.48:1 falls short of 4.5.
            font.setPixelSize(fixture == Fixture::greyLargeText ? 24 : 14);
            label->setFont(font);
            layout->addWidget(label);
            break;
        }
        case Fixture::faintIcon:
        case Fixture::decorativePicture: {
            // A light grey square on a transparent pixmap; the decorativePicture case marks the
            // same icon auditDecorative and expects it to pass.
            QPixmap pixmap(24, 24);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.fillRect(QRect(4, 4, 16, 16), QColor(0xDD, 0xDD, 0xDD));
            painter.end();
            auto* button = new QToolButton(window);
            button->setIcon(QIcon(pixmap));
            button->setIconSize({24, 24});
            button->setAutoRaise(true);
            button->setToolTip(u"淡色图标"_s);
            if (fixture == Fixture::decorativePicture)
                button->setProperty("auditDecorative", true);
            layout->addWidget(button);
            break;
        }
        case Fixture::faintRadioButton: {
            // A ring the colour of the style's own: #ddd on white, 1.4:1.
            auto* radio = new QRadioButton(u"覆盖本地（云端优先）"_s, window);
            // The indicator's ring and the white behind it give 1.4:1; the expected fault names
            // the radio-button indicator.
            radio->setStyleSheet(u"QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
                                 " border: 2px solid #dddddd; background: transparent; }"_s);
            layout->addWidget(radio);
            break;
        }
        case Fixture::themedChoices: {
            // The theme's check boxes and radio buttons, on and off, with and without text.
            auto* on = new QRadioButton(u"覆盖本地（云端优先）"_s, window);
            on->setChecked(true);
            layout->addWidget(on);
            layout->addWidget(new QRadioButton(u"覆盖云端（本地优先）"_s, window));
            auto* checked = new QCheckBox(window);
            checked->setChecked(true);
            layout->addWidget(checked);
            layout->addWidget(new QCheckBox(u"全选"_s, window));
            break;
        }
        case Fixture::dialogOffScreen: {
            auto* dialog = new QDialog(window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* column = new QVBoxLayout(dialog);
            column->addWidget(new QLabel(u"对话框的文字"_s, dialog));
            dialog->resize(300, 160);
            const QRect screen = window->screen()->availableGeometry();
            // Left edge 100 px inside the screen's right edge, so the 300 px wide dialog reaches
            // about 200 px past it.
            dialog->move(screen.right() - 100, screen.top() + 200);
            dialog->show();
            break;
        }
        case Fixture::menuPastWindow: {
            // At the window's right edge, the menu hangs from the button's left.
            auto* button = new QToolButton(window);
            button->setText(u"⋮"_s);
            auto* menu = new QMenu(button);
            menu->addAction(u"一个相当长的菜单项，比按钮宽得多"_s);
            button->setMenu(menu);
            // InstantPopup makes the button a menu button; catches expects the audit to have
            // checked exactly one popup.
            button->setPopupMode(QToolButton::InstantPopup);
            layout->addWidget(button);
            layout->setAlignment(button, Qt::AlignRight);
            break;
        }
        case Fixture::unreadableList: {
            auto* combo = new QComboBox(window);
            combo->addItems({u"第一项"_s, u"第二项"_s});
            // White text on #d0d0d0, applied to the drop-down list only, so the closed combo still
            // looks normal.
            combo->view()->setStyleSheet(u"background: #d0d0d0; color: #ffffff;"_s);
            layout->addWidget(combo);
            break;
        }
        case Fixture::faintScrollHandle: {
            // A handle hardly lighter than its track.
            auto* list = new QListWidget(window);
            for (int i = 0; i < 40; ++i)
                list->addItem(u"第 %1 行"_s.arg(i + 1));
            // A #eee handle on a #fff track, with the arrow buttons given zero height.
            list->verticalScrollBar()->setStyleSheet(u"QScrollBar { background: #ffffff; width: 14px; }"
                                                     "QScrollBar::handle { background: #eeeeee; min-height: 30px; }"
                                                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }"_s);
            layout->addWidget(list);
            break;
        }
        case Fixture::faintControlOverVideo: {
            // A white icon with nothing of its own around it, over the picture.
            auto* video = new QWidget(window);
            // Marks the widget as a video surface, over which the audit expects a white frame.
            video->setProperty("auditVideoSurface", true);
            video->setMinimumHeight(80);
            QPixmap pixmap(24, 24);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.fillRect(QRect(4, 4, 16, 16), Qt::white);
            painter.end();
            auto* button = new QToolButton(video);
            button->setIcon(QIcon(pixmap));
            button->setIconSize({24, 24});
            button->setAutoRaise(true);
            // Placed by hand inside the surface and not added to any layout, so it sits over the
            // picture.
            button->setGeometry(10, 10, 40, 40);
            layout->addWidget(video);
            break;
        }
        case Fixture::needlessScrollBar: {
            // Four lines in a dialog sized for about one.
            auto* dialog = new QDialog(window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* column = new QVBoxLayout(dialog);
            auto* text = new QTextEdit(dialog);
            text->setMinimumHeight(10);
            text->setPlainText(u"第一行的文字\n第二行的文字\n第三行的文字\n第四行的文字"_s);
            column->addWidget(text);
            // One line spacing plus 40 px for the dialog's margins, too little for four lines, so
            // the text edit scrolls.
            dialog->resize(300, text->fontMetrics().lineSpacing() + 40);
            dialog->show();
            break;
        }
        case Fixture::rowCutSideways:
        case Fixture::rowScrolledSideways: {
            // A row of buttons wider than the scroll area it lies in: cut
            // off unless the area scrolls sideways.
            auto* scroll = new QScrollArea(window);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            // The only difference between the two cases: with scrolling off the row is cut and the
            // last button is reported, with scrolling as needed it passes.
            scroll->setHorizontalScrollBarPolicy(fixture == Fixture::rowCutSideways ? Qt::ScrollBarAlwaysOff
                                                                                    : Qt::ScrollBarAsNeeded);
            auto* content = new QWidget;
            auto* row = new QHBoxLayout(content);
            for (const QString& text : {u"往前 100 毫秒"_s, u"往前 50 毫秒"_s, u"往后 50 毫秒"_s, u"往后 100 毫秒"_s}) {
                auto* nudge = new QPushButton(text, content);
                // buttonRole "outlined" gives the buttons the application's outlined style.
                nudge->setProperty("buttonRole", u"outlined"_s);
                row->addWidget(nudge);
            }
            scroll->setWidget(content);
            layout->addWidget(scroll);
            break;
        }
        case Fixture::squeezedWrappedLabel: {
            // A box narrower than its layout needs: the wrapped label's one
            // long word no longer fits its line.
            auto* box = new QWidget(window);
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            auto* word = new QLabel(u"Antidisestablishmentarianism"_s, box);
            word->setWordWrap(true);
            row->addWidget(word);
            // 120 px is narrower than the word needs; a word-wrapped label cannot break within one
            // word, so its text is clipped.
            box->setFixedWidth(120);
            layout->addWidget(box);
            break;
        }
        case Fixture::fieldCutByParent: {
            // A text field placed half past the right edge of its box.
            auto* box = new QWidget(window);
            box->setFixedSize(160, 40);
            auto* field = new QLineEdit(u"一个输入框"_s, box);
            // In a 160 px box the field spans x 80 to 240, so its right half lies outside its
            // parent.
            field->setGeometry(80, 4, 160, 32);
            layout->addWidget(box);
            break;
        }
        case Fixture::typedText:
            // The sources live in members, while the typewriter is owned by the window; the
            // QPointer lets the test see when the window has deleted it.
            m_typed = std::make_unique<TypewriterText::TextSource>();
            m_typing = std::make_unique<TypewriterText::EnabledSource>(true);
            m_typewriter = new TypewriterText(m_typed.get(), m_typing.get(), window);
            m_typewriter->setTick(20ms);
            layout->addWidget(m_typewriter);
            break;
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Setting the text after the window is exposed starts the typing on screen, so the audit
        // runs while text may still be appearing.
        if (fixture == Fixture::typedText)
            m_typed->set(u"一句要一个字一个字打出来的回答。"_s);
    }

    // Reset explicitly in cleanup after m_window, so the sources outlive the typewriter that reads
    // them.
    std::unique_ptr<TypewriterText::TextSource> m_typed;
    std::unique_ptr<TypewriterText::EnabledSource> m_typing;
    QPointer<TypewriterText> m_typewriter;

private slots:
    // Fixes the C library's decimal point to a period for the whole run, whatever the system
    // locale is.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_preferences = std::make_unique<PreferencesStore>(m_env->home.root() + u"/prefs.json"_s);
        // Both built on the fresh environment's home, so each row starts from empty preferences.
        m_filterPreferences = std::make_unique<SubtitleFilterPreferencesService>(*m_preferences);
    }

    void cleanup()
    {
        // The order matters: pages and windows go first, the typewriter's sources only after the
        // window that holds it, then any leftover windows close, the router forgets the providers,
        // and finally the preferences and environment are destroyed.
        m_navigator.reset();
        m_typewriter = nullptr;
        m_bootstrapper.reset();
        m_cueEdit.reset();
        m_player.reset();
        m_window.reset();
        m_typed.reset();
        m_typing.reset();
        m_library.reset();
        test::closeShownWindows();
        AppRouter::setProviders(nullptr);
        m_filterPreferences.reset();
        m_preferences.reset();
        m_env.reset();
    }

    void screens_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<bool>("dark");
        // Each pair becomes two rows, e.g. "settings page, light" and "settings page, dark".
        const QList<std::pair<Screen, const char*>> screens{
            {Screen::libraryEmpty, "library, empty"},
            {Screen::libraryRows, "library with rows"},
            {Screen::libraryLongTitlesNarrow, "library, long titles at 480 px"},
            {Screen::drawerOpen, "library, drawer open"},
            {Screen::drawerAfterThemeSwitch, "library, drawer open, after a theme switch"},
            {Screen::railLandscape, "library, rail in landscape"},
            {Screen::railShortWindow, "library, rail of a short window"},
            {Screen::importEntrySheet, "library, import-entry sheet"},
            {Screen::videoOptionsSheet, "library, video options sheet"},
            {Screen::exitConfirmation, "library, exit confirmation"},
            {Screen::deleteDialog, "library, delete dialog"},
            {Screen::relinkDialog, "library, relink dialog"},
            {Screen::importDialog, "import dialog"},
            {Screen::playerPortrait, "player, portrait"},
            {Screen::playerLandscape, "player, landscape"},
            {Screen::playerAfterThemeSwitch, "player, after a theme switch"},
            {Screen::playerSettingsSheet, "player, settings sheet"},
            {Screen::subtitleTrackDialog, "player, subtitle-track dialog"},
            {Screen::subtitleListRows, "subtitle list with rows"},
            {Screen::subtitleListEditMode, "subtitle list in edit mode"},
            {Screen::subtitleListEmpty, "subtitle list, empty"},
            {Screen::cueEditPage, "cue edit page"},
            {Screen::updateRequired, "update-required dialog"},
            {Screen::placeholderPage, "placeholder page"},
            {Screen::favoritesPage, "favorites page"},
            {Screen::favoritesAfterThemeSwitch, "favorites page, after a theme switch"},
            {Screen::settingsPage, "settings page"},
            {Screen::settingsAfterThemeSwitch, "settings page, after a theme switch"},
            {Screen::settingsNarrow, "settings page at 480 px"},
            {Screen::favoritesNarrow, "favorites page at 499 px"},
            // The player at 480-499 px with a wrapped sentence:
            // tst_visual_audit_fixed_screens.cpp.
        };
        for (const auto& [screen, name] : screens) {
            QTest::addRow("%s, light", name) << screen << false;
            QTest::addRow("%s, dark", name) << screen << true;
        }
    }

    void screens()
    {
        QFETCH(Screen, screen);
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        build(screen);
        // Stops here when build's QVERIFY or QTRY failed, so no audit runs on a half-built screen.
        if (QTest::currentTestFailed())
            return;
        const test::VisualAuditReport report = test::auditShownWindows();
        // Keeps the report only when the audit failed, under no extra name.
        report.saveIfFailed(QString());
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

    // The audit itself: what it must catch, and what it must let pass.
    void catches_data()
    {
        // An empty fault means the fixture must pass; otherwise the audit must fail and its
        // description must contain the text.
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<QString>("fault");
        // A substring match: the fault only has to contain "contrast 4.4".
        QTest::newRow("grey text below 4.5:1") << Fixture::greyText << u"contrast 4.4"_s;
        QTest::newRow("the same grey, large") << Fixture::greyLargeText << QString();
        QTest::newRow("faint icon") << Fixture::faintIcon << u"mark contrast"_s;
        QTest::newRow("decorative picture") << Fixture::decorativePicture << QString();
        QTest::newRow("dialog off the screen") << Fixture::dialogOffScreen << u"lies partly off the screen"_s;
        QTest::newRow("menu past its window") << Fixture::menuPastWindow << u"reaches past its button's window"_s;
        QTest::newRow("unreadable drop-down list") << Fixture::unreadableList << u"QComboBoxListView"_s;
        QTest::newRow("text still typing") << Fixture::typedText << QString();
        QTest::newRow("faint scroll-bar handle") << Fixture::faintScrollHandle << u"scroll-bar handle contrast"_s;
        QTest::newRow("faint icon over a video picture")
            << Fixture::faintControlOverVideo << u"over a white video frame"_s;
        QTest::newRow("scroll bar in a dialog that could grow")
            << Fixture::needlessScrollBar << u"a scroll bar hides"_s;
        QTest::newRow("row cut by a scroll area that does not scroll sideways")
            << Fixture::rowCutSideways << u"往后 100 毫秒\": cut off by its parent"_s;
        QTest::newRow("row in a scroll area that scrolls sideways") << Fixture::rowScrolledSideways << QString();
        QTest::newRow("wrapped label squeezed below its longest word")
            << Fixture::squeezedWrappedLabel << u"Antidisestablishmentarianism\": clipped"_s;
        QTest::newRow("text field cut by its parent") << Fixture::fieldCutByParent << u"cut by its parent"_s;
        QTest::newRow("faint radio-button ring")
            << Fixture::faintRadioButton << u"(radio button indicator)\": mark contrast"_s;
        QTest::newRow("the theme's check boxes and radio buttons") << Fixture::themedChoices << QString();
    }

    void catches()
    {
        QFETCH(Fixture, fixture);
        QFETCH(QString, fault);
        // Always the light theme, matching the fixtures' fixed white background.
        test::applyAppTheme(false);
        buildFixture(fixture);
        if (QTest::currentTestFailed())
            return;
        const test::VisualAuditReport report = test::auditShownWindows();
        const QString described = report.describe();
        if (fault.isEmpty())
            QVERIFY2(report.passed(), qPrintable(described));
        else
            QVERIFY2(!report.passed() && described.contains(fault), qPrintable(described));
        // The drop-down and the menu exist only as popups, so the audit must have opened and
        // checked exactly one.
        if (fixture == Fixture::unreadableList || fixture == Fixture::menuPastWindow)
            QCOMPARE(report.popupsChecked, 1);
        if (fixture == Fixture::typedText) {
            // Rendered once the whole answer showed.
            QVERIFY(m_typewriter && m_typewriter->isCompleted());
            // The audit must wait until the typewriter has revealed the whole text before it
            // renders.
            QCOMPARE(m_typewriter->revealedText(), *m_typed->value());
        }
    }

    void movedControlsCatches_data()
    {
        QTest::addColumn<bool>("reserved");
        QTest::newRow("message line pushes the button") << false;
        QTest::newRow("message line keeps its room") << true;
    }

    // The helper that sees a layout move when a message appears.
    void movedControlsCatches()
    {
        // A hidden label normally takes no room, so showing it pushes the button down; with
        // retainSizeWhenHidden its room is kept and nothing moves.
        QFETCH(bool, reserved);
        QWidget* window = fixtureWindow();
        auto* message = new QLabel(u"密码错误"_s, window);
        auto* button = new QPushButton(u"登录"_s, window);
        window->layout()->addWidget(message);
        window->layout()->addWidget(button);
        // The stretch takes the leftover height, so the button's position depends only on the room
        // the message line takes.
        qobject_cast<QVBoxLayout*>(window->layout())->addStretch(1);
        if (reserved) {
            QSizePolicy keep = message->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            message->setSizePolicy(keep);
        }
        message->hide();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        test::waitUntilSettled(window);
        // Geometry is recorded after settling, before the message appears, and again after it
        // does.
        const test::ControlGeometry before = test::recordControlGeometry(window);
        message->show();
        test::waitUntilSettled(window);
        const QStringList moved = test::movedControls(before, test::recordControlGeometry(window));
        // Controls are expected to move only when the message line has no room kept for it.
        QCOMPARE(moved.isEmpty(), reserved);
    }
};

QTEST_MAIN(TstVisualAudit)
#include "tst_visual_audit.moc"
