// The screens built after the first visual audit (tst_visual_audit.cpp), in
// the light and the dark theme with the application's own style: every shown
// text must stand out and not be cut off (tests/support/visual_audit.h), and
// every shown window must lie on the screen's available area. Each screen is
// built the way its own test builds it; rows of screens that need the same
// world (a signed-in library, the AI services, a LAN share) share it.
#include "app/app_router.h"
#include "app/placeholder_page.h"
#include "core/logging/app_log_service.h"
#include "core/navigation/route_names.h"
#include "core/preferences/preferences_store.h"
#include "features/accounts/presentation/login_page.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/presentation/profile_avatar.h"
#include "features/accounts/presentation/profile_edit_page.h"
#include "features/accounts/presentation/profile_switcher_dialog.h"
#include "features/accounts/presentation/register_page.h"
#include "features/accounts/presentation/terms_row.h"
#include "features/accounts/presentation/user_info_page.h"
#include "features/lan_share/presentation/lan_qr_display.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_session_code_input.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"
#include "features/library/library_feature.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "features/library/presentation/log_control_center_page.h"
#include "features/library/presentation/youtube_import_dialogs.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/player/presentation/current_sentence_panel.h"
#include "features/player/presentation/listening_restore_page.h"
#include "features/player/presentation/listening_restore_words.h"
#include "features/player/presentation/sentence_ai_dialog.h"
#include "features/player/presentation/word_lookup_popup.h"
#include "features/settings/presentation/settings_page.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/presentation/favorite_row.h"
#include "features/study/presentation/favorites_row_list.h"
#include "features/study/presentation/favorites_test_page.h"
#include "features/study/study_providers.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/busy_button.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/markdown_document.h"
#include "shared/widgets/selectable_text_view.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "shared/widgets/typewriter_markdown_text.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/account_pages_harness.h"
#include "support/ai_services_rig.h"
#include "support/anonymous_merge_world.h"
#include "support/lan_share_world.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/profiles_server.h"
#include "support/recording_snippet_playback.h"
#include "support/sentence_panel_probe.h"
#include "support/study_server_model.h"
#include "support/visual_audit.h"

#include <QAbstractScrollArea>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;

namespace {

// Each value is one screen of the audit; screens_data() lists them in the order of the world each
// needs, so that consecutive rows can share one world.
enum class Screen {
    sentencePanel,
    listeningRestore,
    login,
    registerAccount,
    logCentre,
    linkImportDialog,
    subtitlePicker,
    userInfo,
    profileSwitcher,
    profileActionsSheet,
    profileEditor,
    settings,
    favorites,
    favoritesSheet,
    favoritesTest,
    anonymousMerge,
    wordPopup,
    translationDialog,
    grammarDialog,
    lanSender,
    lanReceiver,
};

// The world a screen is shown in; consecutive rows of the same kind share one.
enum class Setting {
    signedOut, // a library of its own, signed out
    account,   // signed in, three profiles on the server, the first current
    favorites, // signed in over 30 favorites of signed-out videos
    merge,     // signed in over signed-out videos, with two profiles to merge into
    ai,        // the AI services over a loopback server
    lan,       // a LAN share on loopback
};

// Maps a screen to the world it must be shown in; enterWorld() rebuilds only when the world
// changes between rows.
Setting settingOf(Screen screen)
{
    switch (screen) {
    case Screen::userInfo:
    case Screen::profileSwitcher:
    case Screen::profileActionsSheet:
    case Screen::profileEditor:
    case Screen::settings:
        return Setting::account;
    case Screen::favorites:
    case Screen::favoritesSheet:
    case Screen::favoritesTest:
        return Setting::favorites;
    case Screen::anonymousMerge:
        return Setting::merge;
    case Screen::wordPopup:
    case Screen::translationDialog:
    case Screen::grammarDialog:
        return Setting::ai;
    case Screen::lanSender:
    case Screen::lanReceiver:
        return Setting::lan;
    // The sentence panel, the listening restore page, both account forms, the log centre and both
    // import dialogs all land here, each in a signed-out library of its own.
    default:
        return Setting::signedOut;
    }
}

// Long enough to wrap and to scroll: what a real answer looks like.
const QString kWordAnswer =
    u"（动词）跑，奔跑；以比走快的速度移动双腿前进。也可指经营、运行或流动。\n"
    "## Examples\n1. She runs in the park every morning before work.\n2. The river runs through the old town.\n"
    "3. He runs a small coffee shop near the station.\n## Synonyms\n- sprint\n- jog\n- dash\n"
    "## Antonyms\n- walk\n- stop"_s;
// Served for every AI request whose query_type is not "WORD", so the translation and the grammar
// dialogs both type this same text.
const QString kSentenceAnswer =
    u"**整句翻译**：今天天气很好，我们去公园散步吧，顺便在湖边的咖啡馆坐一会儿。\n\n"
    "## 结构\n- **主语**：we（我们）\n- **谓语**：let's go（让我们去）\n- **状语**：for a walk in the park\n\n"
    "## 要点\n1. `let's` 是 `let us` 的缩写，用来提出建议，语气比 `shall we` 更随意。\n"
    "2. `go for a walk` 是固定搭配，意思是“去散步”；类似的还有 `go for a swim`、`go for a drive`。\n"
    "3. 句末的 `by the lake` 说明地点，放在句尾更自然。\n\n"
    "> 小提示：口语里常把 `the weather is nice today` 放在句首，先说天气，再提出建议。"_s;

// A profile for the switcher dialog, built in memory rather than fetched from the server.
ProfileItem profileItem(qint64 id, const QString& name, bool isDefault = false)
{
    ProfileItem item;
    item.id = id;
    item.displayName = name;
    item.isDefault = isDefault;
    return item;
}

// Every shown window that does not lie wholly on its screen's available area.
QStringList windowsOffTheScreen()
{
    // One line for each offending window; an empty list means every shown window fits.
    QStringList problems;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Tooltips are skipped, as are hidden top-level widgets.
        if (!top->isVisible() || top->windowType() == Qt::ToolTip)
            continue;
        const QScreen* screen = top->screen();
        // A window with no screen is compared against an empty rectangle, so it is reported rather
        // than skipped.
        const QRect area = screen ? screen->availableGeometry() : QRect();
        // The frame geometry includes the window decorations, so a title bar pushed above the
        // screen's available area counts as off the screen.
        const QRect frame = top->frameGeometry();
        if (!area.contains(frame)) {
            problems << u"%1 lies outside the screen (%2,%3 %4x%5 on %6x%7)"_s
                            .arg(QString::fromLatin1(top->metaObject()->className()) + u'#' + top->objectName())
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(area.width())
                            .arg(area.height());
        }
    }
    // For example, a dialog whose frame sits at -10,0 with size 800x600 on a 1920x1040 area yields
    // "…lies outside the screen (-10,0 800x600 on 1920x1040)".
    return problems;
}

// The rendered answer wholly in sight, or in a view that scrolls to the rest;
// else what is missing.
QString answerCutOff(TypewriterMarkdownText* answer)
{
    // Without a markdown view nothing has been rendered, and that is reported as the cut-off
    // itself.
    SelectableTextView* view = answer->markdownView();
    if (!view)
        return u"the answer is not rendered"_s;
    QWidget* window = view->window();
    // Starts from the viewport's rectangle in window coordinates; each enclosing widget then clips
    // it.
    QRect visible(view->viewport()->mapTo(window, QPoint()), view->viewport()->size());
    // The answer counts as reachable when the view itself or any scroll area around it shows a
    // vertical scroll bar.
    bool scrolls = view->verticalScrollBar()->isVisible();
    // Intersects with every ancestor up to the window, so a parent that clips the view shrinks the
    // visible height even when the view itself is large.
    for (QWidget* a = view->parentWidget(); a && a != window; a = a->parentWidget()) {
        visible &= QRect(a->mapTo(window, QPoint()), a->size());
        if (auto* area = qobject_cast<QAbstractScrollArea*>(a))
            scrolls = scrolls || area->verticalScrollBar()->isVisible();
    }
    // The last clip is the window itself, which catches a view that reaches past the window's
    // bottom edge.
    visible &= window->rect();
    // The document height is rounded up. A height of 301.4 px, for example, counts as 302.
    const int needed = int(std::ceil(view->document()->size().height()));
    // Allows 2 px of slack: 302 px needed against 300 visible passes, while 299 visible fails
    // unless something scrolls.
    if (scrolls || needed <= visible.height() + 2)
        return {};
    // Reported with both heights so that a failing row shows by how much the answer is cut.
    return u"the answer needs %1 px of height and shows %2, with nothing to scroll"_s.arg(needed).arg(visible.height());
}

} // namespace

// Lets Screen serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Screen)

class TstVisualAuditScreens : public QObject {
    Q_OBJECT

    // The world, kept while the next row needs the same one.
    std::optional<Setting> m_setting;
    // The world's members, which live across rows. Only enterWorld() and dropWorld() change them,
    // and cleanup() leaves them alone.
    std::unique_ptr<test::LibraryTestEnv> m_env;
    // Set only in the account world; the profile editor row looks up a profile named "Ben" in it.
    std::unique_ptr<test::ProfilesOnServer> m_profiles;
    // Set only in the merge world, where it gives the server two profiles to merge into.
    std::unique_ptr<test::StudyServerModel> m_model;
    // Set only in the AI world; its word, sentence and speech services feed the pop-up and the
    // dialogs.
    std::unique_ptr<test::AiServicesRig> m_ai;
    // Set only in the LAN world; the LAN page factories capture a raw pointer to it, so it must
    // outlive each row's pages.
    std::unique_ptr<test::World> m_lan;

    // One row's screen, released in cleanup().
    std::unique_ptr<Navigator> m_navigator;
    // Each row's screen members follow; cleanup() releases them and leaves the world in place.
    std::unique_ptr<test::ShownLibrary> m_library;
    std::unique_ptr<QWidget> m_window;
    // Handed to the listening restore page as a raw pointer, so cleanup() frees it only after the
    // windows are closed.
    std::unique_ptr<PlaybackSpeedPreferencesService> m_speeds;
    // Kept as a member so the address handed to the listening restore page stays valid for the
    // whole row.
    test::RecordingSnippetPlayback m_playback;
    // Receives the merge dialog's result; showAnonymousMerge() clears it before each new dialog.
    test::Outcome<std::optional<AnonymousMergeChoice>> m_merge;
    // The AI answer shown, to be seen whole.
    QPointer<TypewriterMarkdownText> m_answer;

    // ---- worlds ------------------------------------------------------------------------------

    void dropWorld()
    {
        // Router providers are cleared first, so no route is generated from providers that are
        // about to be freed with m_env.
        AppRouter::setProviders(nullptr);
        // The rest of the world is released in reverse order of creation, with the environment
        // last because the other parts were built over it.
        m_lan.reset();
        m_ai.reset();
        m_model.reset();
        m_profiles.reset();
        m_env.reset();
        // Clearing the setting makes the next enterWorld() build from scratch, even for the kind
        // of world just dropped.
        m_setting.reset();
    }

    // Builds the world a screen needs. It does nothing when the current world already matches, so
    // consecutive rows of one kind reuse its state.
    void enterWorld(Setting setting)
    {
        // Same world as the previous row: the server, the session and the stored data carry over
        // unchanged.
        if (m_setting == setting)
            return;
        // A different world: the old one is torn down completely before the new one is made.
        dropWorld();
        // The setting is recorded before the world is built, so a failed verification below still
        // leaves this setting marked as current.
        m_setting = setting;
        switch (setting) {
        case Setting::signedOut:
            m_env = std::make_unique<test::LibraryTestEnv>();
            break;
        case Setting::account:
            m_env = std::make_unique<test::LibraryTestEnv>();
            // Three profiles: profile 1 is flagged as default, profile 2 has a long CJK name to
            // stress wrapping, and profile 3 has a built-in avatar.
            m_profiles = std::make_unique<test::ProfilesOnServer>(
                *m_env->server,
                test::ProfilesOnServer::List{test::profileJson(1, u"Amy"_s, true),
                                             test::profileJson(2, u"一个很长很长的学习者档案名称"_s),
                                             test::profileJson(3, u"Ben"_s, false, u"f-avatar21.png"_s)});
            // The account as the server describes it: no password set yet.
            m_env->server->on(
                u"GET"_s, SessionRepository::kMePath,
                Response::json(
                    {{"token", "tok-1"}, {"user", {{"id", 7}, {"username", "annabel"}}}, {"has_password", false}}));
            // The token signed in with matches the one the /me reply hands back.
            m_env->signIn("tok-1");
            // Makes profile 1 the current one, as the Setting comment for this world describes.
            m_env->current().set(1);
            break;
        case Setting::favorites:
            m_env = std::make_unique<test::LibraryTestEnv>();
            // Set up before any favorites are stored, on the same providers the favorites pages
            // will read from.
            test::useSilentPlayer(*m_env->providers);
            // Called before signIn(), which matches the Setting comment: the favorites are stored
            // first and the session is signed in over them.
            storeFavorites();
            m_env->signIn("fav-token");
            break;
        case Setting::merge:
            m_env = std::make_unique<test::LibraryTestEnv>();
            m_model = std::make_unique<test::StudyServerModel>(*m_env->server);
            test::seedMergeFixture(m_env->repository(), m_env->providers->read(databaseServiceProvider),
                                   m_env->home.root() + u"/media"_s);
            // Profiles 11 and 12 on the model server are the two the merge dialog can offer as
            // targets.
            m_model->addProfile(11, u"Main"_s);
            m_model->addProfile(12, u"Second profile"_s, true);
            // Sign-in comes after seeding, as for the favorites world: the seeded data is present
            // before the session exists.
            m_env->signIn("tok");
            break;
        case Setting::ai:
            m_ai = std::make_unique<test::AiServicesRig>();
            // QVERIFY only returns from enterWorld(); screens() checks currentTestFailed() right
            // after the call for that reason.
            QVERIFY(m_ai->start());
            // Each chat completion is answered by the body's query_type. "WORD" gets the word
            // answer, and every other value gets the sentence answer.
            m_ai->server().onChatCompletion(test::kAiProxyPath, [](const Json& body) {
                return body["query_type"] == "WORD" ? kWordAnswer : kSentenceAnswer;
            });
            break;
        case Setting::lan:
            m_lan = std::make_unique<test::World>();
            break;
        }
        // The AI and LAN worlds make no environment, so the router keeps the null providers set by
        // dropWorld(), and showNavigator() falls back to placeholder pages.
        if (m_env)
            AppRouter::setProviders(m_env->providers.get());
    }

    // Three signed-out videos and 30 favorites of each kind spread over them.
    void storeFavorites()
    {
        // Favorites are written through the repository the application's pages read, not straight
        // to the database.
        auto& favorites = m_env->providers->read(favoritesRepositoryProvider);
        // Videos v0, v1 and v2, titled with lessons 1 to 3, which the favorites below point to.
        for (int v = 0; v < 3; ++v)
            m_env->insert(test::makeLibraryVideo(u"v%1"_s.arg(v), u"第 %1 课：在咖啡馆点咖啡"_s.arg(v + 1)));
        // Thirty favorites in all, ten of each type, because the type cycles with i % 3.
        for (int i = 0; i < 30; ++i) {
            Favorite f;
            // Ids count up from one base number, so every id is distinct and ordered.
            f.id = QString::number(1'700'000'000'000LL + i);
            // Spreads the favorites round-robin over the three videos. For example, i = 4 lands on
            // v1.
            f.videoId = u"v%1"_s.arg(i % 3);
            // Start times step by 37 s, so i = 4 starts at 148 s and i = 29 starts at 1073 s.
            f.startTime = std::chrono::seconds(i * 37);
            // i % 3 is 0 for word, 1 for grammar and 2 for sentence. i = 4 is therefore a grammar
            // favorite.
            f.type = i % 3 == 0 ? FavoriteType::word : (i % 3 == 1 ? FavoriteType::grammar : FavoriteType::sentence);
            f.content = u"Favorite sentence number %1 with some words in it"_s.arg(i);
            // Each type carries its own JSON extra; the word extra inserts the index into its
            // meaning.
            if (f.type == FavoriteType::word)
                f.extra = uR"({"meaning":"**意思** %1","synonyms":["a","b"],"examples":["One.","Two."]})"_s.arg(i);
            else if (f.type == FavoriteType::grammar)
                f.extra = uR"({"analysis":"主语 + 谓语"})"_s;
            else
                f.extra = uR"({"translation":"第 %1 句"})"_s.arg(i);
            // Creation times step one minute apart from 08:00 UTC, so i = 4 is stamped 08:04 and
            // the favorites have a strict order.
            f.createdAt = IsoDateTime::utc(2026, 1, 1, 8) + std::chrono::minutes(i);
            f.updatedAt = f.createdAt;
            // Each add is awaited before the next one, so all thirty are stored before signIn()
            // runs.
            test::awaitTask(favorites.addFavorite(f));
        }
    }

    // ---- showing ------------------------------------------------------------------------------

    // A navigator of `size` on a home page; the application's routes where
    // the world has a scope, a plain page for any other name.
    Navigator* showNavigator(QSize size = {760, 640})
    {
        // The factory asks the application's router only when providers are set and the route is
        // not /home. Otherwise, or when the router knows no such route, it falls back to a
        // placeholder page.
        m_navigator = std::make_unique<Navigator>([](const RouteSettings& settings) -> std::optional<Route> {
            if (AppRouter::providers() && settings.name != u"/home"_s) {
                if (std::optional<Route> route = AppRouter::generateRoute(settings))
                    return route;
            }
            // The route name is captured by value, because the page is built later, when the
            // navigator asks for it.
            return Route{settings, [name = settings.name] { return new PlaceholderPage(name); }};
        });
        m_navigator->setInitialRoute(u"/home"_s);
        m_navigator->resize(size);
        // The snack bar overlay's time scale is set to 0.001 before the navigator is shown.
        SnackBarOverlay::ensureFor(m_navigator.get())->setTimeScale(0.001);
        m_navigator->show();
        // A navigator that never gets exposed only logs a warning. The row goes on, and its later
        // waits or the audit decide the outcome.
        if (!QTest::qWaitForWindowExposed(m_navigator.get()))
            qWarning("navigator not exposed");
        return m_navigator.get();
    }

    // The page of route `name` (argument `argument`) pushed over the home page.
    template <typename Page>
    Page* pushRoute(const QString& name, const QVariant& argument = {})
    {
        // The push runs as a detached task, and the wait below polls for its result instead of
        // awaiting the task.
        spawn(u"TstVisualAuditScreens"_s, m_navigator->pushNamed(name, argument));
        Page* page = nullptr;
        // Waits up to 5 s for the current page to cast to Page. On timeout it returns nullptr,
        // which every caller checks with QVERIFY.
        if (!QTest::qWaitFor([&] { return (page = qobject_cast<Page*>(m_navigator->currentPage())); }, 5000))
            return nullptr;
        return page;
    }

    // `build`'s page pushed over the home page under `name`.
    template <typename Page>
    Page* pushPage(const QString& name, std::function<QWidget*()> build)
    {
        // Same as pushRoute(), but the page comes from the given factory under the given name
        // rather than from the router.
        spawn(u"TstVisualAuditScreens"_s, m_navigator->push(Route{RouteSettings{name, {}}, std::move(build)}));
        Page* page = nullptr;
        if (!QTest::qWaitFor([&] { return (page = qobject_cast<Page*>(m_navigator->currentPage())); }, 5000))
            return nullptr;
        return page;
    }

    // The bottom sheet `name` shown and slid in (no animation of it runs).
    void waitForSheet(const QString& name)
    {
        // Finds the shown sheet by its object name and stores it for the animation check below.
        BottomSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = test::findShown<BottomSheet>(name)));
        // Waits until none of the sheet's animations is running, so the audit sees the sheet at
        // rest rather than mid-slide.
        QTRY_VERIFY(std::ranges::none_of(sheet->findChildren<QVariantAnimation*>(), [](QVariantAnimation* a) {
            return a->state() == QAbstractAnimation::Running;
        }));
    }

    // ---- one helper per screen ---------------------------------------------------------------

    void showSentencePanel()
    {
        // The panel's inputs: cue 1 of a three-cue lesson, with looping on, so the looping state
        // is drawn as well.
        CurrentSentencePanelInputs in;
        in.cue = test::makeLessonCue(1, u"Would you like to order a large cappuccino with oat milk today?"_s);
        in.videoId = u"v1"_s;
        in.video = test::makeLibraryVideo(u"v1"_s, u"Lesson"_s);
        in.allCues = test::makeLessonCues(3);
        in.isLooping = true;
        // The panel's callbacks are all coroutines that finish at once, so panel actions reach no
        // player.
        in.onSubtitlesUpdated = [](QList<SubtitleCue>) -> QCoro::Task<void> { co_return; };
        in.onPreviewCue = [](SubtitleCue, bool) -> QCoro::Task<void> { co_return; };
        in.onStopPreview = []() -> QCoro::Task<void> { co_return; };
        CurrentSentencePanelDependencies deps;
        deps.trackAction = [](const QString&) {};
        // The narrowest window among these screens, 480x600, is used so that the long sentence has
        // to wrap.
        showNavigator({480, 600});
        // The inputs are captured by copy, because the factory runs later inside the navigator
        // push, after this function's locals are gone.
        QVERIFY(pushPage<QWidget>(u"/panel"_s, [in, deps] {
            auto* page = new QWidget;
            auto* column = new QVBoxLayout(page);
            auto* panel = new CurrentSentencePanel(in, deps, page);
            // The action callbacks do nothing; the row only needs the buttons present to be
            // audited.
            panel->setActions({.onWordPressed = [](const QString&, QPoint) {},
                               .onTranslate = [] {},
                               .onGrammar = [] {},
                               .onTestMode = [] {}});
            column->addWidget(panel);
            // The stretch keeps the panel at its natural height at the top of the page, the way it
            // sits above other content.
            column->addStretch(1);
            return page;
        }));
    }

    // A graded answer: two words in the answer, one still in the bank.
    void showListeningRestore()
    {
        showNavigator({480, 600});
        // Built over the shared PreferencesStore instance, not over a store of the test
        // environment.
        m_speeds = std::make_unique<PlaybackSpeedPreferencesService>(PreferencesStore::instance());
        ListeningRestoreArgs args;
        args.video = test::makeLibraryVideo(u"v1"_s, u"Lesson"_s);
        args.allCues = test::makeLessonCues(4);
        // The session covers cues 0 to 2 of the four cues in the lesson.
        args.sessionCues = args.allCues.mid(0, 3);
        args.onSubtitlesUpdated = [](QList<SubtitleCue>) -> QCoro::Task<void> { co_return; };
        ListeningRestoreDependencies deps;
        deps.snippetPlayback = &m_playback;
        deps.speeds = m_speeds.get();
        // "Random" always picks the last index (bound - 1), so the bank's order is the same on
        // every run.
        deps.random = [](qsizetype bound) { return bound - 1; };
        deps.trackAction = [](const QString&) {};
        spawn(u"TstVisualAuditScreens"_s, openListeningRestorePage(m_navigator->currentPage(), args, deps));
        ListeningRestorePage* page = nullptr;
        QTRY_VERIFY((page = qobject_cast<ListeningRestorePage*>(m_navigator->currentPage())));
        // Bank tiles are sorted by their index, so bank[0] and bank[1] are the same tiles on every
        // run.
        QList<RestoreWordChip*> bank = page->findChildren<RestoreWordChip*>(u"bankTile"_s);
        std::sort(bank.begin(), bank.end(), [](auto* a, auto* b) { return a->index() < b->index(); });
        // More than two tiles are needed so that at least one is still left in the bank after the
        // two clicks.
        QVERIFY(bank.size() > 2);
        // The second tile is clicked first and then the first one, before Return submits the
        // answer for grading.
        QTest::mouseClick(bank[1], Qt::LeftButton);
        QTest::mouseClick(bank[0], Qt::LeftButton);
        QTest::keyClick(page, Qt::Key_Return);
    }

    // Each account page with a refused submission: its error line shows too.
    template <typename Page>
    void showAccountForm(const QString& route, const QString& submitPath, AccountTextField* (Page::*nameField)() const)
    {
        // The submit path is refused with an error message, so the form's error line appears after
        // the click.
        m_env->server->on(u"POST"_s, submitPath, test::refusal("用户名或密码错误"));
        // The navigator is shown only after the refusal is registered, so the route already has
        // its refusing handler when the page loads.
        showNavigator();
        Page* page = pushRoute<Page>(route);
        QVERIFY(page);
        test::typeInto((page->*nameField)(), u"ann2026"_s);
        test::typeInto(page->passwordField(), u"secret1"_s);
        // Only a page that has a terms row gets its box ticked, because the form may require it
        // before submitting.
        if (TermsRow* terms = page->termsRow())
            terms->checkBox()->setChecked(true);
        page->submitButton()->click();
        // Waits until the refusal's error line is shown, so the audit sees the form with its
        // error.
        QTRY_VERIFY(page->errorLabel()->isVisible());
    }

    void showLogCentre()
    {
        showNavigator();
        // The page is built directly on the application's log service instance rather than through
        // the router.
        auto* centre = pushPage<LogControlCenterPage>(
            LogControlCenterPage::kRoute, [] { return new LogControlCenterPage(AppLogService::instance()); });
        QVERIFY(centre);
        // Waits for loading to finish, so that the listed entries, not a loading state, are
        // audited.
        QTRY_VERIFY(!centre->isLoading());
    }

    // The link dialog with a link typed in, or the subtitle picker, over the home screen.
    void showLinkImport(bool picker)
    {
        // The library harness shows the real library page, with the dialogs opened over it.
        m_library = test::showLibrary(*m_env, {760, 640});
        QVERIFY(m_library->page);
        if (!picker) {
            spawn(u"TstVisualAuditScreens"_s, showYoutubeUrlDialog(m_library->page));
            YoutubeUrlDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = test::findShown<YoutubeUrlDialog>()));
            // The link is typed so that the field is audited with text in it rather than empty.
            QTest::keyClicks(dialog->linkField(), u"https://127.0.0.1/watch?v=1"_s);
            return;
        }
        // Two options share the code "en" and differ only in the boolean flag, so the picker shows
        // both English entries.
        QList<YoutubeSubtitleOption> options{{u"en"_s, false, u"English"_s},
                                             {u"zh-Hans"_s, false, u"中文（简体）"_s},
                                             {u"en"_s, true, u"English (auto-generated)"_s}};
        spawn(u"TstVisualAuditScreens"_s, showYoutubeSubtitlePicker(m_library->page, options));
        QTRY_VERIFY(test::findShown<YoutubeSubtitlePicker>());
    }

    // The account page with its password form open.
    void showUserInfo()
    {
        // The default 760x640 navigator is used for this page.
        showNavigator();
        UserInfoPage* page = pushRoute<UserInfoPage>(routes::userInfo);
        QVERIFY(page);
        // Waits for the page's content body to show and for the session to stop refreshing, so the
        // page has settled.
        QTRY_COMPARE(page->body(), UserInfoPage::Body::content);
        QTRY_VERIFY(!m_env->session().isRefreshing());
        // The /me reply says no password is set; the button is clicked when found, and the page is
        // audited with its password form open.
        if (auto* setPassword = page->findChild<QPushButton*>(u"setPasswordButton"_s))
            setPassword->click();
    }

    // The switcher, or with `sheet` the actions sheet of one of its profiles.
    void showProfileSwitcher(bool sheet)
    {
        showNavigator();
        // Zoe (id 5), with a built-in avatar, is added only to this in-memory list, alongside the
        // three names used on the server.
        ProfileItem pictured = profileItem(5, u"Zoe"_s);
        pictured.avatarBuiltinId = u"f-avatar21.png"_s;
        QList<ProfileItem> profiles{profileItem(1, u"Amy"_s, true), profileItem(2, u"一个很长很长的学习者档案名称"_s),
                                    profileItem(3, u"Ben"_s), pictured};
        const auto nothing = [](ProfileItem) -> QCoro::Task<void> { co_return; };
        // Every callback finishes at once, so choosing or editing a profile changes nothing.
        ProfileSwitcherCallbacks callbacks{.onSelect = nothing,
                                           .onEdit = nothing,
                                           .onDelete = nothing,
                                           .onCreate = []() -> QCoro::Task<void> { co_return; }};
        // The avatar builder reads pictures through the world's provider, the same source the
        // application uses.
        ProfileAvatarBuilder avatars = profileAvatarBuilder(&m_env->providers->read(profilePictureSourceProvider));
        spawn(u"TstVisualAuditScreens"_s,
              showProfileSwitcherDialog(m_navigator->currentPage(), profiles, 1, std::move(avatars),
                                        std::move(callbacks)));
        CompactAlertDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = test::findShown<CompactAlertDialog>(u"profileSwitcherDialog"_s)));
        if (!sheet)
            return;
        // Clicks the tile whose profileId property is 3 (Ben), which is the one whose actions
        // sheet is then awaited.
        for (QAbstractButton* tile : dialog->findChildren<QAbstractButton*>(u"profileTile"_s)) {
            if (tile->property("profileId").toLongLong() == 3)
                tile->click();
        }
        waitForSheet(u"profileActionsSheet"_s);
    }

    void showFavorites(bool sheet)
    {
        showNavigator();
        FavoritesPage* page = pushRoute<FavoritesPage>(routes::favorites);
        QVERIFY(page);
        // Waits up to 10 s for at least one listing to finish, and then for rows to appear.
        QTRY_VERIFY_WITH_TIMEOUT(page->listingsDone() > 0, 10000);
        QTRY_VERIFY(!page->rowList()->rows().isEmpty());
        if (!sheet)
            return;
        FavoriteRow* row = page->rowList()->rows().first();
        // A mouse context-menu event at (20,10) on the first row, with the matching global
        // position, opens its actions sheet.
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(row, &press);
        waitForSheet(u"favoriteActionsSheet"_s);
    }

    // A card of the test, answered: its details show.
    void showFavoritesTest()
    {
        showNavigator();
        FavoritesTestPage* page = pushRoute<FavoritesTestPage>(routes::favoritesTest);
        QVERIFY(page);
        // Waits until the session has left its loading phase before looking for the message
        // button.
        QTRY_VERIFY(page->session()->phase() != FavoritesTestSession::Phase::loading);
        // No video of the favorites is playable: the whole set is asked instead.
        for (QPushButton* wholeSet : page->findChildren<QPushButton*>(u"messageButton"_s)) {
            if (wholeSet->isVisible())
                wholeSet->click();
        }
        QTRY_VERIFY(page->session()->current());
        // Answers "incorrect" when the button is shown, so the card is audited with its details
        // open.
        if (auto* incorrect = page->findChild<QPushButton*>(u"incorrectButton"_s); incorrect && incorrect->isVisible())
            incorrect->click();
    }

    void showAnonymousMerge()
    {
        showNavigator();
        // Clears any earlier result before the new dialog reports into m_merge.
        m_merge = {};
        // The dialog comes from the providers the way the application builds it; its result is
        // collected into m_merge.
        spawn(u"TstVisualAuditScreens"_s,
              test::collect(anonymousMergeDialogFrom(*m_env->providers)(m_navigator->currentPage()), &m_merge));
        AnonymousMergeDialog* dialog = nullptr;
        // Waits up to 10 s for the dialog to be shown and done loading, since it fetches the
        // profiles to merge into.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = test::findShown<AnonymousMergeDialog>()) && !dialog->isLoading(), 10000);
    }

    // The pop-up or dialog with its whole answer typed in. Each theme asks
    // anew (a cached answer would show at once, untyped).
    void showAiAnswer(Screen screen)
    {
        // The dark row asks with different text ("runs" rather than "run", "river" rather than
        // "lake"), so its answer is not served from the light row's cache.
        const bool dark = QByteArray(QTest::currentDataTag()).endsWith("dark");
        // A placeholder window stands in for the player, as the parent that the pop-up and the
        // dialogs open over.
        m_window = std::make_unique<PlaceholderPage>(u"/player"_s, u"第一课：在咖啡馆点咖啡"_s);
        m_window->resize(760, 640);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        if (screen == Screen::wordPopup) {
            WordLookupDependencies deps{.lookup = m_ai->words.get(),
                                        .tts = m_ai->tts.get(),
                                        .urlLauncher = nullptr,
                                        .showSnackBar = [](const QString&) {},
                                        .favoriteStar = {}};
            // Anchored at (700,560), near the bottom-right corner of the 760x640 window, so the
            // pop-up has to find room for a long answer.
            QPointer<WordLookupPopup> popup = openWordLookup(deps,
                                                             {dark ? u"runs"_s : u"run"_s,
                                                              {u"She runs in the park every morning."_s},
                                                              u"English"_s,
                                                              u"Chinese"_s,
                                                              u"en-US"_s},
                                                             m_window.get(), QPoint(700, 560));
            QVERIFY(popup);
            // Waits up to 30 s for the answer to arrive and finish typing. The pointer is checked
            // first, because the pop-up may close.
            QTRY_VERIFY_WITH_TIMEOUT(popup && popup->result() && popup->answerView()->isTypingComplete(), 30000);
            // The answer view is remembered, so that screens() can check after the audit that the
            // answer is not cut off.
            m_answer = popup->answerView();
            return;
        }
        SentenceAiDependencies deps;
        deps.service = m_ai->sentences.get();
        deps.showSnackBar = [](const QString&) {};
        // Translation and grammar use the same dialog with different kinds; both get
        // kSentenceAnswer from the server.
        const SentenceAiKind kind = screen == Screen::translationDialog ? SentenceAiKind::Translation
                                                                        : SentenceAiKind::GrammarAnalysis;
        const QString sentence = u"The weather is nice today, let's go for a walk in the park by the %1."_s.arg(
            dark ? u"river"_s : u"lake"_s);
        QPointer<SentenceAiDialog> dialog = openSentenceAiDialog(
            kind, deps, {sentence, {sentence}, u"English"_s, u"Chinese"_s}, m_window.get());
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->answerView()->isTypingComplete(), 30000);
        m_answer = dialog->answerView();
    }

    // The sender waiting with its code, or the receiver with half a code typed.
    void showLanShare(bool sender)
    {
        // A 560x600 window is used for both LAN pages.
        showNavigator({560, 600});
        // A raw pointer is captured by the factories below; m_lan outlives the row, because the
        // world is dropped only when the setting changes or at the end.
        test::World* world = m_lan.get();
        if (sender) {
            auto* page = pushPage<LanShareSenderPage>(routes::lanShareSender, [world]() -> QWidget* {
                LanShareSenderPageDependencies deps;
                deps.makeNotifier = [world](const Video&) { return world->makeSender(); };
                deps.isSignedIn = [] { return true; };
                return new LanShareSenderPage(world->video, std::move(deps));
            });
            QVERIFY(page);
            // Waits up to 10 s for the sender to reach waitingReceiver, the state that shows the
            // code, and then for its QR display.
            QTRY_COMPARE_WITH_TIMEOUT(page->notifier()->state().phase, SenderPhase::waitingReceiver, 10000);
            QTRY_VERIFY(page->qrDisplay());
            return;
        }
        auto* page = pushPage<LanScanReceiverPage>(routes::lanShareReceiver, [world]() -> QWidget* {
            LanScanReceiverPageDependencies deps;
            deps.makeNotifier = [world] { return world->makeReceiver(); };
            deps.isSignedIn = [] { return true; };
            return new LanScanReceiverPage(std::move(deps));
        });
        QVERIFY(page);
        // Waits for the code field to take focus, so that the typed keys reach it.
        QTRY_VERIFY(page->codeInput()->field()->hasFocus());
        // Three digits are typed, leaving the code partly filled in.
        QTest::keyClicks(page->codeInput()->field(), u"424"_s);
    }

    // Dispatches a row to the helper that builds its screen. Helpers that fail a QVERIFY only
    // return, so screens() checks for failure afterwards.
    void build(Screen screen)
    {
        switch (screen) {
        case Screen::sentencePanel:
            showSentencePanel();
            break;
        case Screen::listeningRestore:
            showListeningRestore();
            break;
        case Screen::login:
            showAccountForm<LoginPage>(routes::login, SessionRepository::kLoginUsernamePath, &LoginPage::accountField);
            break;
        case Screen::registerAccount:
            showAccountForm<RegisterPage>(routes::registerAccount, SessionRepository::kRegisterUsernamePath,
                                          &RegisterPage::usernameField);
            break;
        case Screen::logCentre:
            showLogCentre();
            break;
        case Screen::linkImportDialog:
        case Screen::subtitlePicker:
            showLinkImport(screen == Screen::subtitlePicker);
            break;
        case Screen::userInfo:
            showUserInfo();
            break;
        case Screen::profileSwitcher:
        case Screen::profileActionsSheet:
            showProfileSwitcher(screen == Screen::profileActionsSheet);
            break;
        case Screen::profileEditor:
            showNavigator();
            // Edits Ben, looked up by name among the server's profiles, because his entry carries
            // an avatar.
            QVERIFY(pushRoute<ProfileEditPage>(routes::profileEdit, QVariant::fromValue(m_profiles->named(u"Ben"_s))));
            break;
        case Screen::settings:
            showNavigator();
            QVERIFY(pushRoute<SettingsPage>(routes::settings));
            break;
        case Screen::favorites:
        case Screen::favoritesSheet:
            showFavorites(screen == Screen::favoritesSheet);
            break;
        case Screen::favoritesTest:
            showFavoritesTest();
            break;
        case Screen::anonymousMerge:
            showAnonymousMerge();
            break;
        case Screen::wordPopup:
        case Screen::translationDialog:
        case Screen::grammarDialog:
            showAiAnswer(screen);
            break;
        case Screen::lanSender:
        case Screen::lanReceiver:
            showLanShare(screen == Screen::lanSender);
            break;
        }
    }

private slots:
    // Numeric formatting uses the C locale, so numbers print with a dot whatever the machine's
    // locale is.
    void initTestCase() { std::setlocale(LC_NUMERIC, "C"); }

    // Releases the row's screen but keeps the world for the next row of the same setting.
    void cleanup()
    {
        // Windows close first, so that no page outlives the objects released below.
        test::closeNavigatorAndWindows(m_navigator);
        m_library.reset();
        m_window.reset();
        // Cleared so that a later row without an AI answer does not check the previous row's view.
        m_answer = nullptr;
        // Pending events and deletions are processed before m_speeds goes, since the listening
        // restore page held its pointer.
        QVERIFY(test::drainEventLoop());
        m_speeds.reset();
        // Every row starts from the light theme, whatever the last row applied.
        test::applyAppTheme(false);
    }

    // The world shared by the last rows is dropped only once the whole test case has ended.
    void cleanupTestCase() { dropWorld(); }

    void screens_data()
    {
        // Each screen yields two rows, light and then dark, which share its world.
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<bool>("dark");
        // In the order of their worlds, so that each world is made once.
        const QList<std::pair<Screen, const char*>> screens{
            {Screen::sentencePanel, "current sentence panel"},
            {Screen::listeningRestore, "listening restore page"},
            {Screen::login, "login page"},
            {Screen::registerAccount, "register page"},
            {Screen::logCentre, "log control centre"},
            {Screen::linkImportDialog, "online import, link dialog"},
            {Screen::subtitlePicker, "online import, subtitle picker"},
            {Screen::userInfo, "account page"},
            {Screen::profileSwitcher, "profile switcher"},
            {Screen::profileActionsSheet, "profile switcher, actions sheet"},
            {Screen::profileEditor, "profile editor"},
            {Screen::settings, "settings page"},
            {Screen::favorites, "favorites with rows"},
            {Screen::favoritesSheet, "favorites, long-press sheet"},
            {Screen::favoritesTest, "favorites test"},
            {Screen::anonymousMerge, "anonymous merge dialog"},
            {Screen::wordPopup, "word pop-up"},
            {Screen::translationDialog, "translation dialog"},
            {Screen::grammarDialog, "grammar dialog"},
            {Screen::lanSender, "LAN share sender"},
            {Screen::lanReceiver, "LAN share receiver"},
            // The word pop-up with a long failure and the account forms'
            // buttons through an error: tst_visual_audit_fixed_screens.cpp.
        };
        // Adjacent rows have the same setting, so worlds are built once per group; for example,
        // the three favorites screens give six rows over one world.
        for (const auto& [screen, name] : screens) {
            QTest::addRow("%s, light", name) << screen << false;
            QTest::addRow("%s, dark", name) << screen << true;
        }
    }

    void screens()
    {
        QFETCH(Screen, screen);
        QFETCH(bool, dark);
        // Builds the world only when the setting differs from the previous row's.
        enterWorld(settingOf(screen));
        // A failed QVERIFY inside enterWorld() only returned from it, so the row stops here.
        if (QTest::currentTestFailed())
            return;
        // The theme is applied after the world is ready and before the screen is built, so the
        // screen is styled from its first paint.
        test::applyAppTheme(dark);
        build(screen);
        if (QTest::currentTestFailed())
            return;
        // Pending animations are waited for so that the screen is audited at rest.
        QVERIFY(test::waitForAnimations()); // pending layouts and paints: the audit settles them
        // A pop-up that stays until it is closed (the word pop-up) is a screen of its own.
        test::VisualAuditReport report = test::auditShownWindowsAndPopups();
        // The audit's problems are joined with the check that every window fits on the screen, so
        // a single report covers both.
        report.problems << windowsOffTheScreen();
        // Only a failing report saves its pictures, under the "screens_" prefix.
        report.saveIfFailed(u"screens_"_s);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
        // Only the AI rows set an answer; for every other row, the audit is the whole check.
        if (m_answer) {
            const QString cut = answerCutOff(m_answer);
            if (!cut.isEmpty()) {
                // The cut-off is added to a copy of the report, so its pictures are saved under
                // "answer" while the passed report stays as it was.
                test::VisualAuditReport cutOff = report;
                cutOff.problems << cut;
                cutOff.saveIfFailed(u"screens_"_s, u"answer"_s);
            }
            QVERIFY2(cut.isEmpty(), qPrintable(cut));
        }
    }
};

// Runs the rows in the order screens_data() lists them, which the world sharing relies on.
QTEST_MAIN(TstVisualAuditScreens)
#include "tst_visual_audit_screens.moc"
#include "infra/db/database_providers.h"
