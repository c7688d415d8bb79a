// The favorites page ("/favorites", "/archives") on real parts: a real
// SQLite library with 200 favorites, a signed-in session from the loopback
// server, the real preferences file, the page on a navigator of its own with
// the application's routes. Sorting, the batch archive of edit mode, the
// long-press sheet, the app bar at narrow widths, the relink of favorites
// whose video is gone (through a scripted picker), the signed-out text, and
// the visual audit in both themes.
#include "app/app_router.h"
#include "core/async/task.h"
#include "core/di/core_providers.h"
#include "core/preferences/preferences_store.h"
#include "db/db_test_support.h"
#include "playback/audio_snippet_player.h"
#include "playback/playback_providers.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/presentation/favorites_test_page.h"
#include "features/study/presentation/favorite_row.h"
#include "features/study/presentation/favorites_app_bar.h"
#include "features/study/presentation/favorites_playback.h"
#include "features/study/presentation/favorites_row_list.h"
#include "features/study/study_feature.h"
#include "features/study/study_providers.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/server_favorites.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/menu_probe.h"
#include "support/navigator_teardown.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QAction>
#include <qcoro/qcorotimer.h>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::awaitTask;
using test::LibraryTestEnv;

namespace {

// Two hundred favorites by default: enough that the batch archive below needs a long wait for its
// snack, and the sorted orders differ visibly.
constexpr int kFavoriteCount = 200;
// Favorites are spread over v0..v6 by `i % 7`, so the by-video sort puts v0 rows first and v6 rows
// last.
constexpr int kVideoCount = 7;

// Ids in list order, so a row list's visible order can be compared with `applyFavoritesSorting`
// run on the repository's own listing.
QStringList idsOf(const QList<Favorite>& favorites)
{
    QStringList out;
    for (const Favorite& f : favorites)
        out << f.id;
    return out;
}

} // namespace

// Each test gets a fresh environment in init(), builds its page through showPage(), and cleanup()
// closes the navigator before the environment goes, so no page outlives the providers it reads.
class TstFavoritesPage : public QObject {
    Q_OBJECT

    std::unique_ptr<LibraryTestEnv> m_env;
    // Replaced by every showPage(), so a test that shows a second page destroys the first
    // navigator and its pages.
    std::unique_ptr<Navigator> m_navigator;
    // Parented to the navigator, which deletes it; the raw pointer is only valid while that
    // navigator lives.
    SnackBarOverlay* m_snacks = nullptr;
    // Records every snack bar shown since the last showPage(); snackTexts() reads the first
    // argument of each call.
    std::unique_ptr<QSignalSpy> m_snackSpy;
    // A QPointer, so it turns null once the navigator deletes the page; the closing tests check
    // exactly that.
    QPointer<FavoritesPage> m_page;
    // What the scripted relink picker was asked, and what it answers.
    QStringList m_pickedFor;
    // Left empty by init(), an answer that acts as a cancelled pick; cancelledPickChangesNothing
    // relies on that.
    std::optional<Video> m_pickAnswer;
    // With a delay, the page can be closed while the pick is still waiting.
    std::chrono::milliseconds m_pickDelay{0};
    // Counted inside the pick's own coroutine frame, so it still rises when the page that asked is
    // already gone.
    int m_picksAnswered = 0;
    // Only the lost-answer test sets this. It then serves that test's favorites routes on the
    // loopback server.
    std::unique_ptr<test::FavoritesOnServer> m_onServer;

    // Both accessors go through the environment's providers, so they see the same repository and
    // preferences the page uses.
    FavoritesRepository& favorites() { return m_env->providers->read(favoritesRepositoryProvider); }
    PreferencesStore& preferences() { return m_env->providers->read(preferencesStoreProvider); }
    // The SQLite file that RawDb opens directly, to check stored columns without going through the
    // repository.
    QString dbPath() const { return m_env->home.root() + u"/library.db"_s; }

    // Videos v0..v6 of the anonymous space and `count` favorites spread over
    // them (created a minute apart), stored before signing in.
    void storeFavorites(int count = kFavoriteCount)
    {
        // No data space is given, so these videos go to the anonymous space that the favorites
        // below point into.
        for (int v = 0; v < kVideoCount; ++v)
            m_env->insert(test::makeLibraryVideo(u"v"_s + QString::number(v), u"Video "_s + QString::number(v)));
        for (int i = 0; i < count; ++i) {
            Favorite f;
            // Ids grow with `i`, from 1700000000000 up to 1700000000199 for 200 favorites.
            // Creation order and id order therefore match.
            f.id = QString::number(1'700'000'000'000LL + i);
            // Example: favorite 8 belongs to v1, and favorite 13 to v6.
            f.videoId = u"v"_s + QString::number(i % kVideoCount);
            f.startTime = std::chrono::seconds(i * 37);
            // Types cycle word, grammar, sentence. Favorite 5 (5 % 3 == 2) is a sentence, which
            // the expansion test depends on.
            f.type = i % 3 == 0 ? FavoriteType::word : (i % 3 == 1 ? FavoriteType::grammar : FavoriteType::sentence);
            f.content = u"Favorite sentence number %1 with some words"_s.arg(i);
            // Each type gets the extra JSON its detailed row reads: a word's meaning, synonyms and
            // examples, a grammar analysis, or a sentence translation.
            if (f.type == FavoriteType::word)
                f.extra = uR"({"meaning":"**意思** %1","synonyms":["a","b"],"examples":["One.","Two."]})"_s.arg(i);
            else if (f.type == FavoriteType::grammar)
                f.extra = uR"({"analysis":"主语 + 谓语"})"_s;
            else
                f.extra = uR"({"translation":"第 %1 句"})"_s.arg(i);
            // Favorites are a minute apart from 08:00 UTC. The last one (i = 199, at 11:19) is the
            // newest, so it leads the newest-first listing.
            f.createdAt = IsoDateTime::utc(2026, 1, 1, 8) + std::chrono::minutes(i);
            f.updatedAt = f.createdAt;
            // Blocks until the repository has stored it, so every favorite exists before the page
            // lists.
            awaitTask(favorites().addFavorite(f));
        }
    }

    // One favorite of a video that is not in the library; its text is its id.
    void storeFavoriteOf(const QString& id, const QString& videoId, const QString& type)
    {
        // No start time and no creation time are set; only the id, video, type and content matter
        // to the relink tests.
        Favorite f;
        f.id = id;
        f.videoId = videoId;
        f.type = type;
        f.content = id;
        awaitTask(favorites().addFavorite(f));
    }

    // The token is arbitrary; any sign-in makes the page list instead of showing the signed-out
    // text.
    void signIn() { m_env->signIn("fav-token"); }

    // The server's favorites list. A single favorite's route appends its id and a slash, as in
    // `42/`.
    static inline const QString kListPath = u"/api/study/favorites/"_s;

    // Signed in with profile 7, its video "p7v", and the server's list answer.
    void useProfileSeven(const test::Response& list)
    {
        // Signing in comes first, then profile 7 becomes current. The video p7v goes into that
        // profile's data space, and later GETs of the list receive `list`.
        signIn();
        m_env->current().set(7);
        m_env->insert(test::makeLibraryVideo(u"p7v"_s, u"Mine"_s, DataSpace::forProfile(7)));
        m_env->server->on(u"GET"_s, kListPath, list);
    }

    // The scripted picker's answer after `delay`; the test object outlives
    // every page.
    static QCoro::Task<std::optional<Video>> answerPick(TstFavoritesPage* test, std::optional<Video> answer,
                                                        std::chrono::milliseconds delay)
    {
        // A zero delay answers without suspending, within the same call that asked.
        if (delay > 0ms) {
            // The timer task is moved into the co_await, so this frame owns it for the whole wait.
            auto wait = QCoro::sleepFor(delay);
            co_await std::move(wait);
        }
        // Reached even after the page has closed; the count is how
        // pickAnsweredAfterThePageClosedChangesNothing knows the answer really came.
        ++test->m_picksAnswered;
        // An empty optional is a cancelled pick; a Video is the chosen relink target.
        co_return answer;
    }

    // The page on a navigator of `size`, with the routes of the application
    // and a scripted relink picker; waits for its first listing.
    FavoritesPage* showPage(bool archived = false, QSize size = {800, 600}, bool waitForListing = true)
    {
        // generateRoute builds the archive and test pages pushed from this page, so it needs the
        // providers; cleanup() sets them back to null.
        AppRouter::setProviders(m_env->providers.get());
        // Assigning a new navigator destroys any previous one, together with its pages and snack
        // overlay.
        m_navigator = std::make_unique<Navigator>(&AppRouter::generateRoute);
        m_navigator->resize(size);
        m_snacks = new SnackBarOverlay(m_navigator.get());
        m_snacks->setTimeScale(0.001);
        // The spy is tied to this overlay, so snack texts from an earlier navigator are not
        // carried over.
        m_snackSpy = std::make_unique<QSignalSpy>(m_snacks, &SnackBarOverlay::snackBarShown);
        // The real dependencies from the providers; only pickVideo is swapped out below.
        FavoritesScreenDependencies deps = favoritesScreenDependenciesFrom(*m_env->providers);
        // Not a coroutine itself: the page owns this closure and may delete
        // it while the pick waits, so the waiting frame keeps its own copies.
        deps.pickVideo = [this](QWidget*, QString missingVideoId, std::optional<QString>) {
            // Each missing video id the page asks about, in order. The relink tests expect exactly
            // one entry.
            m_pickedFor << missingVideoId;
            // The answer and delay are passed by value, so values set on the test after the pick
            // started do not change this pick.
            return answerPick(this, m_pickAnswer, m_pickDelay);
        };
        // The same page type serves both routes; the flag picks the archive listing.
        const QString name = archived ? routes::archives : routes::favorites;
        Route route{RouteSettings{name, {}},
                    [deps, archived]() -> QWidget* { return new FavoritesPage(archived, deps); }};
        // The navigator is shown before the push, so the page appears in a visible window.
        m_navigator->show();
        // The push runs as a spawned task; the wait below is what notices the page once it becomes
        // current.
        spawn(u"test"_s, m_navigator->push(std::move(route)));
        // Returns null when the page is not current after 3 s, which makes the caller's QVERIFY
        // fail.
        if (!QTest::qWaitFor([&] { return qobject_cast<FavoritesPage*>(m_navigator->currentPage()); }, 3000))
            return nullptr;
        m_page = qobject_cast<FavoritesPage*>(m_navigator->currentPage());
        // With `waitForListing` false the page may still be listing; closingWhileListingIsHarmless
        // closes it in that state.
        if (waitForListing && !QTest::qWaitFor([&] { return m_page->listingsDone() > 0; }, 10000))
            return nullptr;
        // Lets queued events after the listing run before the test starts inspecting rows.
        if (!test::drainEventLoop())
            return nullptr;
        return m_page;
    }

    // In the order shown, for example "已归档选中项" after a batch archive.
    QStringList snackTexts() const
    {
        QStringList out;
        for (const QList<QVariant>& call : *m_snackSpy)
            out << call.first().toString();
        return out;
    }

    QLabel* bodyMessage() const { return m_page->findChild<QLabel*>(u"bodyMessage"_s); }
    // Requires the label to exist, to be visible and to match exactly, so a hidden label with
    // stale text does not count.
    bool showsMessage(const QString& text) const
    {
        QLabel* label = bodyMessage();
        return label && label->isVisible() && label->text() == text;
    }

    // The long-press sheet of `row`, once it shows.
    static BottomSheet* openLongPressSheet(QWidget* row)
    {
        // A mouse context-menu event at (20, 10) inside the row stands in for the long press.
        // sendEvent delivers it at once.
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(row, &press);
        BottomSheet* sheet = nullptr;
        (void)QTest::qWaitFor([&] { return (sheet = test::findShown<BottomSheet>(u"favoriteActionsSheet"_s)); }, 3000);
        // Null if no visible sheet named favoriteActionsSheet appears within 3 s.
        return sheet;
    }

    // Titles in child order, so a test can check the sheet's row order, for example 归档 before 删除.
    static QStringList entryTitles(const QWidget* sheet)
    {
        QStringList out;
        for (const QLabel* title : sheet->findChildren<QLabel*>(u"entryTitle"_s))
            out << title->text();
        return out;
    }

    QToolButton* barButton(const QString& name) const { return m_page->findChild<QToolButton*>(name); }

    // Separators show as "--", so the data rows can say where the sort section starts, for example
    // after 刷新 at width 319.
    QStringList menuTexts() const
    {
        QStringList out;
        for (QAction* action : m_page->appBar()->overflowMenu()->actions())
            out << (action->isSeparator() ? u"--"_s : action->text());
        return out;
    }

    // Counts straight from the table, so it shows what was stored, not what the page lists.
    int archivedCount()
    {
        test::RawDb db(dbPath());
        return db.rows(u"SELECT COUNT(*) FROM favorites WHERE archived = 1"_s).first().first().toInt();
    }

    // `before` must be read before the action that starts the listing. Waiting until no listing is
    // pending keeps a listing that follows right after from being half-seen.
    void waitForNextListing(int before)
    {
        QVERIFY(QTest::qWaitFor([&] { return m_page->listingsDone() > before && !m_page->isListingPending(); }, 10000));
        QVERIFY(test::drainEventLoop());
    }

    void audit(const QString& name)
    {
        // Animations must have finished before the window is grabbed, or a moving frame would be
        // audited.
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        // Runs of other characters become one underscore. The data tag "dark, signed out" is saved
        // as favorites_dark_signed_out.
        if (const QString shots = qEnvironmentVariable("PARLOWEN_SCREENSHOT_DIR"); !shots.isEmpty())
            report.save(shots, u"favorites_"_s + QString(name).replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"_"_s));
        // A failing report is also saved next to the test binaries, whether or not a screenshot
        // directory is set.
        if (!report.passed()) {
            QString file = name;
            file.replace(QRegularExpression(u"[^A-Za-z0-9]+"_s), u"_"_s);
            report.save(QDir(QStringLiteral(PARLOWEN_TEST_BIN_DIR)).absoluteFilePath(u"../visual_audit"_s),
                        u"favorites_"_s + file);
        }
        QVERIFY2(report.passed(), qPrintable(name + u": "_s + report.describe()));
    }

private slots:
    // Every test starts in the light theme; the theme tests switch to dark themselves.
    void initTestCase() { test::applyAppTheme(false); }

    // A new environment per test, with a silent audio player and a picker that answers nothing at
    // once.
    void init()
    {
        m_env = std::make_unique<LibraryTestEnv>();
        test::useSilentPlayer(*m_env->providers);
        m_pickedFor.clear();
        m_pickAnswer.reset();
        m_pickDelay = 0ms;
        m_picksAnswered = 0;
    }

    // The theme is set back to light in case a dark test failed midway. The navigator and its
    // pages are closed before the environment they read is reset.
    void cleanup()
    {
        test::applyAppTheme(false);
        test::closeNavigatorAndWindows(m_navigator);
        AppRouter::setProviders(nullptr);
        m_env.reset();
        m_onServer.reset();
    }

    // ---- listing and sorting ------------------------------------------------------------

    void sortsTheListingAndKeepsTheRandomOrder()
    {
        storeFavorites();
        signIn();
        QVERIFY(showPage());
        QCOMPARE(m_page->titleText(), u"我的收藏"_s);
        // Only non-archived favorites, the same set the page shows; the expected orders are
        // computed from it.
        const QList<Favorite> listed = awaitTask(favorites().listFavorites(false));
        QCOMPARE(listed.size(), kFavoriteCount);
        QCOMPARE(m_page->rowList()->rows().size(), kFavoriteCount);
        // The default order is newest first; it matches applyFavoritesSorting on the same listing.
        QCOMPARE(m_page->rowList()->visibleIds(), idsOf(applyFavoritesSorting(listed, FavoritesSortMode::newestFirst)));
        // The newest was made last.
        QCOMPARE(m_page->rowList()->visibleIds().first(), QString::number(1'700'000'000'000LL + kFavoriteCount - 1));

        // Oldest first puts favorite 0 (1700000000000) at the top.
        m_page->chooseMenuValue(u"sort_time_asc"_s);
        QCOMPARE(m_page->rowList()->visibleIds().first(), QString::number(1'700'000'000'000LL));

        // The by-video order runs from v0 to v6 across all 200 rows.
        m_page->chooseMenuValue(u"sort_video"_s);
        QCOMPARE(m_page->rowList()->sortMode(), FavoritesSortMode::byVideo);
        QCOMPARE(m_page->rowList()->visibleIds(), idsOf(applyFavoritesSorting(listed, FavoritesSortMode::byVideo)));
        QCOMPARE(m_page->rowList()->rows().first()->favorite().videoId, u"v0"_s);
        QCOMPARE(m_page->rowList()->rows().last()->favorite().videoId, u"v6"_s);

        // Random order keeps its seed on the row list, and the same seed reproduces the same
        // shuffle through applyFavoritesSorting.
        m_page->chooseMenuValue(u"sort_random"_s);
        QVERIFY(m_page->rowList()->randomSeed().has_value());
        const qint64 seed = *m_page->rowList()->randomSeed();
        const QStringList shuffled = m_page->rowList()->visibleIds();
        QCOMPARE(shuffled, idsOf(applyFavoritesSorting(listed, FavoritesSortMode::random, seed)));
        // Edit mode, a refresh and a rebuild keep the order of the seed.
        m_page->rowList()->toggleEditMode();
        QCOMPARE(m_page->rowList()->visibleIds(), shuffled);
        m_page->rowList()->toggleEditMode();
        // Read before the refresh click, so waitForNextListing sees the listing that the click
        // starts.
        const int before = m_page->listingsDone();
        barButton(u"refreshAction"_s)->click();
        waitForNextListing(before);
        QCOMPARE(m_page->rowList()->visibleIds(), shuffled);
        // Choosing it again draws a new seed.
        const auto drawnBefore = std::chrono::system_clock::now();
        QTRY_VERIFY(std::chrono::system_clock::now() > drawnBefore); // the seed comes from the clock
        m_page->chooseMenuValue(u"sort_random"_s);
        QVERIFY(m_page->rowList()->randomSeed() != std::optional<qint64>(seed));
        // Another sort entry clears the seed; the menu checks the mode.
        m_page->chooseMenuValue(u"sort_time_desc"_s);
        // Choosing newest first drops the seed entirely, rather than leaving an unused one behind.
        QVERIFY(!m_page->rowList()->randomSeed());
        // Separators and the section title are not checkable, so only the sort choices are
        // checked, and only newest first may be ticked.
        for (QAction* action : m_page->appBar()->overflowMenu()->actions()) {
            if (action->isCheckable())
                QCOMPARE(action->isChecked(), action->text() == u"按添加时间（最新优先）"_s);
        }
    }

    void rowsExpandAndShowTheirDetails()
    {
        // Six favorites; the first row in newest-first order is favorite 5, a sentence.
        storeFavorites(6);
        signIn();
        QVERIFY(showPage());
        FavoriteRow* row = m_page->rowList()->rows().first();
        QVERIFY(!row->isDetailed());
        const QString id = row->favorite().id;
        // A click at x = 60, halfway down the row, expands it into its detailed card.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        QTRY_VERIFY(m_page->rowList()->expandedIds().contains(id));
        FavoriteRow* card = m_page->rowList()->rowFor(id);
        QVERIFY(card && card->isDetailed());
        QStringList buttons;
        for (QPushButton* b : card->findChildren<QPushButton*>())
            buttons << b->text();
        // The detailed card's buttons, in child order. Other buttons added to the card would
        // change this list.
        QCOMPARE(buttons, (QStringList{u"原声"_s, u"原声 0.5x"_s, u"快速播放原声"_s, u"发音 1.0x"_s, u"跳转到视频"_s}));
        // The newest of six (index 5) is a sentence with its translation.
        QVERIFY(card->findChild<QLabel*>(u"translationLabel"_s));
        // A click 10 px from the card's right edge and 10 px from its top collapses it again.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 10, 10));
        QTRY_VERIFY(!m_page->rowList()->expandedIds().contains(id));
        QVERIFY(!m_page->rowList()->rowFor(id)->isDetailed());
    }

    void savedMarkdownMakesNoLinks()
    {
        // One stored favorite also inserts the videos, so v0 exists for the favorite added below.
        storeFavorites(1);
        Favorite f;
        f.id = u"md"_s;
        f.videoId = u"v0"_s;
        f.type = FavoriteType::word;
        f.content = u"run"_s;
        f.extra =
            uR"({"meaning":"**跑** see https://example.com or www.example.com <a href=\"https://x.test\">x</a>"})"_s;
        // Created later than the one stored favorite, so it sorts first.
        f.createdAt = IsoDateTime::utc(2027, 1, 1);
        awaitTask(favorites().addFavorite(f));
        signIn();
        QVERIFY(showPage());
        // toggle_view switches the whole list to detailed rows, so this row is already a card.
        m_page->chooseMenuValue(u"toggle_view"_s);
        FavoriteRow* card = m_page->rowList()->rowFor(u"md"_s);
        QVERIFY(card && card->isDetailed());
        auto* view = card->findChild<QTextBrowser*>(u"markdownView"_s);
        QVERIFY(view);
        const QString text = view->document()->toPlainText();
        // The URL must still appear as text; only link formatting is ruled out below.
        QVERIFY2(text.contains(u"https://example.com"_s), qPrintable(text));
        // Every fragment of every block is checked, so neither a bare URL nor the HTML anchor
        // became a link.
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY2(!it.fragment().charFormat().isAnchor(), qPrintable(it.fragment().text()));
        }
    }

    // ---- edit mode ------------------------------------------------------------------------

    void batchArchiveThroughEditMode()
    {
        storeFavorites();
        signIn();
        QVERIFY(showPage());
        // Batch buttons only act in edit mode, which the edit action turns on.
        barButton(u"editAction"_s)->click();
        QVERIFY(m_page->rowList()->isEditMode());
        // Nothing selected: delete does nothing and edit mode stays.
        barButton(u"batchDeleteButton"_s)->click();
        // Lets any queued reaction to the click run before edit mode and the database are checked.
        QVERIFY(test::drainEventLoop());
        QVERIFY(m_page->rowList()->isEditMode());
        QCOMPARE(archivedCount(), 0);

        // The same button toggles: 全选 selects all 200 rows, then reads 清空选择 and clears them.
        QToolButton* all = barButton(u"selectAllButton"_s);
        QCOMPARE(all->text(), u"全选"_s);
        all->click();
        QCOMPARE(m_page->rowList()->selectedIds().size(), kFavoriteCount);
        QCOMPARE(all->text(), u"清空选择"_s);
        QVERIFY(m_page->rowList()->rows().first()->checkBox()->isChecked());
        all->click();
        QVERIFY(m_page->rowList()->selectedIds().isEmpty());
        // The third click selects all again, ready for the archive.
        all->click();

        const int before = m_page->listingsDone();
        barButton(u"batchArchiveButton"_s)->click();
        // Archiving 200 favorites can take long, hence the 30 s wait for the snack.
        QTRY_VERIFY_WITH_TIMEOUT(snackTexts().contains(u"已归档选中项"_s), 30000);
        waitForNextListing(before);
        QVERIFY(!m_page->rowList()->isEditMode());
        QVERIFY(m_page->rowList()->selectedIds().isEmpty());
        // Every favorite is now stored as archived, not merely hidden on the page.
        QCOMPARE(archivedCount(), kFavoriteCount);
        QTRY_VERIFY(showsMessage(FavoritesPage::kEmptyText));
        QVERIFY(m_page->rowList()->visibleIds().isEmpty());
        // The body's stacked widget is still there, showing the empty text instead of rows.
        QVERIFY(m_navigator->findChild<QStackedWidget*>(u"favoritesBody"_s));

        // The archive page lists them, through the application's route.
        barButton(u"archiveAction"_s)->click();
        // The archive page is found by its archived() flag, since it is also a FavoritesPage.
        FavoritesPage* archive = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] { return (archive = qobject_cast<FavoritesPage*>(m_navigator->currentPage())) && archive->archived(); },
            3000));
        QCOMPARE(archive->titleText(), u"我的归档"_s);
        QTRY_VERIFY_WITH_TIMEOUT(archive->listingsDone() > 0, 10000);
        // All 200 archived favorites appear there.
        QCOMPARE(archive->rowList()->visibleIds().size(), kFavoriteCount);
    }

    // The long-press sheet lists its actions as sheet rows, as the home
    // screen's options sheet does, and archiving and taking out of the
    // archive show different icons.
    void longPressSheetShowsSheetRows()
    {
        storeFavorites(3);
        signIn();
        QImage archiveIcon;
        // The first pass shows the favorites page, the second the archive page. The second
        // showPage() replaces the first navigator.
        for (const bool archived : {false, true}) {
            if (archived) {
                // Every favorite is archived before the archive page opens, so it has rows to
                // press.
                for (const Favorite& f : awaitTask(favorites().listFavorites(false)))
                    awaitTask(favorites().archiveFavorite(f.id));
            }
            QVERIFY(showPage(archived));
            QVERIFY(!m_page->rowList()->rows().isEmpty());
            BottomSheet* sheet = openLongPressSheet(m_page->rowList()->rows().first());
            QVERIFY(sheet);
            // The first entry turns from archive into unarchive on the archive page; delete stays
            // second.
            const QStringList expected{archived ? u"取消归档"_s : u"归档"_s, u"删除"_s};
            QCOMPARE(entryTitles(sheet), expected);
            const QList<QPushButton*> entries = sheet->findChildren<QPushButton*>();
            for (QPushButton* entry : entries) {
                // Each entry carries the sheetEntry property, named by its object name on failure.
                QVERIFY2(entry->property("sheetEntry").toBool(), qPrintable(entry->objectName()));
                auto* icon = entry->findChild<QLabel*>(u"entryIcon"_s);
                QVERIFY(icon && !icon->pixmap().isNull());
            }
            // Rows one under the other, each its own full width, none drawn as a filled button.
            QCOMPARE(entries.size(), 2);
            // In QRect, bottom() is the last row of pixels, so bottom() + 1 == top() means the
            // entries touch with no gap.
            QCOMPARE(entries[0]->geometry().bottom() + 1, entries[1]->geometry().top());
            QVERIFY(entries[0]->isFlat() && entries[1]->isFlat());
            const QImage icon = entries[0]
                                    ->findChild<QLabel*>(u"entryIcon"_s)
                                    ->pixmap()
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
            // The archive icon from the first pass is kept to compare with the unarchive icon in
            // the second.
            if (!archived)
                archiveIcon = icon;
            else
                QVERIFY2(icon != archiveIcon, "归档 and 取消归档 show the same icon");
            // The sheet is closed so the next pass finds only its own sheet.
            sheet->reject();
            QTRY_VERIFY(!test::findShown<BottomSheet>(u"favoriteActionsSheet"_s));
        }
    }

    void longPressSheetDeletesOne()
    {
        storeFavorites(5);
        signIn();
        QVERIFY(showPage());
        FavoriteRow* row = m_page->rowList()->rows().first();
        const QString id = row->favorite().id;
        // Read before the delete, so the wait below sees the listing that follows it.
        const int before = m_page->listingsDone();
        BottomSheet* sheet = openLongPressSheet(row);
        QVERIFY(sheet);
        // Outside the archive, the first entry archives.
        QCOMPARE(entryTitles(sheet), (QStringList{u"归档"_s, u"删除"_s}));
        sheet->findChild<QPushButton*>(u"sheetDeleteEntry"_s)->click();
        QTRY_VERIFY(snackTexts().contains(u"已删除收藏"_s));
        waitForNextListing(before);
        // Five minus the deleted one.
        QCOMPARE(m_page->rowList()->visibleIds().size(), 4);
        QVERIFY(!m_page->rowList()->visibleIds().contains(id));
    }

    // ---- the server's failures ------------------------------------------------------------

    // A list the server does not give, with nothing held here, is a failure
    // with a retry, not "no favorites"; the retry lists again.
    void aFailedListingOffersARetry()
    {
        // A 500 with nothing stored for profile 7 must show the failure text, not the empty text.
        useProfileSeven(test::Response::text("oops", 500));
        QVERIFY(showPage());
        QVERIFY(showsMessage(u"收藏加载失败，请检查网络后重试"_s));
        auto* retry = m_page->findChild<QPushButton*>(u"retryButton"_s);
        QVERIFY(retry);
        QVERIFY(retry->isVisible());
        // The route now answers with one favorite, so the retry has something to list.
        m_env->server->on(u"GET"_s, kListPath, test::Response::json(test::oneServerFavorite()));
        const int before = m_page->listingsDone();
        QTest::mouseClick(retry, Qt::LeftButton);
        waitForNextListing(before);
        // The favorite the server's answer carries, with id 42.
        QCOMPARE(m_page->rowList()->visibleIds(), QStringList{u"42"_s});
        // The retry button hides once a listing succeeds.
        QVERIFY(!retry->isVisible());
    }

    // A change the server does not confirm is not made, and the page says so.
    void aRefusedChangeSaysSo_data()
    {
        // Each row gives the sheet entry to press, the server's status for that favorite's route,
        // and the failure snack expected.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("status"); // 0: the connection drops
        QTest::addColumn<QString>("snack");
        QTest::newRow("archive, server error")
            << u"sheetArchiveEntry"_s << 500 << u"归档失败：未能同步到云端，请稍后重试"_s;
        QTest::newRow("archive, answer lost")
            << u"sheetArchiveEntry"_s << 0 << u"归档失败：未能同步到云端，请稍后重试"_s;
        QTest::newRow("delete, server error")
            << u"sheetDeleteEntry"_s << 500 << u"删除失败：未能同步到云端，请稍后重试"_s;
    }
    void aRefusedChangeSaysSo()
    {
        QFETCH(QString, entry);
        QFETCH(int, status);
        QFETCH(QString, snack);
        useProfileSeven(test::Response::json(test::oneServerFavorite()));
        // Any method on the favorite's own route fails: either with `status`, or, with 0, by
        // dropping the connection.
        m_env->server->on(u"*"_s, kListPath + u"42/"_s,
                          status ? test::Response::text("{}", status) : test::Response::dropped());
        QVERIFY(showPage());
        QCOMPARE(m_page->rowList()->visibleIds(), QStringList{u"42"_s});
        const int before = m_page->listingsDone();
        BottomSheet* sheet = openLongPressSheet(m_page->rowList()->rows().first());
        QVERIFY(sheet);
        sheet->findChild<QPushButton*>(entry)->click();
        QTRY_VERIFY2(snackTexts().contains(snack), qPrintable(snackTexts().join(u" | "_s)));
        // Neither success snack may show alongside the failure.
        QVERIFY(!snackTexts().contains(u"已归档"_s));
        QVERIFY(!snackTexts().contains(u"已删除收藏"_s));
        waitForNextListing(before);
        QCOMPARE(m_page->rowList()->visibleIds(), QStringList{u"42"_s});
        test::RawDb db(dbPath());
        // The local row keeps archived = 0, so nothing was changed locally either.
        QCOMPARE(db.rows(u"SELECT archived FROM favorites WHERE id = '42'"_s).value(0).value(0).toInt(), 0);
    }

    // The server carried the change out and its answer was lost: its list
    // tells, the page says what happened, and a listing that fails later
    // does not bring the favorite back.
    void aChangeWhoseAnswerWasLostIsSettledFromTheList_data()
    {
        // Each row gives the entry, the HTTP method it sends, and the success snack expected once
        // the list settles it.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("snack");
        QTest::newRow("archive") << u"sheetArchiveEntry"_s << u"PATCH"_s << u"已归档"_s;
        QTest::newRow("delete") << u"sheetDeleteEntry"_s << u"DELETE"_s << u"已删除收藏"_s;
    }
    void aChangeWhoseAnswerWasLostIsSettledFromTheList()
    {
        QFETCH(QString, entry);
        QFETCH(QString, method);
        QFETCH(QString, snack);
        // The plain list route answers with an empty array. The FavoritesOnServer created next
        // serves 42 and 43, which the page shows.
        useProfileSeven(test::Response::json(nlohmann::ordered_json::array()));
        m_onServer = std::make_unique<test::FavoritesOnServer>(*m_env->server);
        m_onServer->add(42);
        m_onServer->add(43);
        QVERIFY(showPage());
        QCOMPARE(m_page->rowList()->visibleIds().size(), 2);
        // From here on, changes are carried out on the server but their answers are lost.
        m_onServer->change = test::FavoritesOnServer::Change::lostAfter;
        int before = m_page->listingsDone();
        BottomSheet* sheet = openLongPressSheet(m_page->rowList()->rowFor(u"42"_s));
        QVERIFY(sheet);
        sheet->findChild<QPushButton*>(entry)->click();
        QTRY_VERIFY2(snackTexts().contains(snack), qPrintable(snackTexts().join(u" | "_s)));
        // Only the success snack shows; no failure snack comes first.
        QCOMPARE(snackTexts().size(), 1);
        waitForNextListing(before);
        QCOMPARE(m_page->rowList()->visibleIds(), QStringList{u"43"_s});
        // One request with that method: the page settled the change from the list without sending
        // it again.
        QCOMPARE(m_env->server->requests(method, kListPath + u"42/"_s).size(), 1);

        // A refresh whose list now fails must not bring 42 back from local data.
        m_onServer->listFails = true;
        before = m_page->listingsDone();
        barButton(u"refreshAction"_s)->click();
        waitForNextListing(before);
        QCOMPARE(m_page->rowList()->visibleIds(), QStringList{u"43"_s});
    }

    // Back from the archive or the test, which change favorites, the page
    // lists again.
    void returningListsAgain_data()
    {
        QTest::addColumn<bool>("fromTest");
        QTest::newRow("archive") << false;
        QTest::newRow("test") << true;
    }
    void returningListsAgain()
    {
        QFETCH(bool, fromTest);
        storeFavorites(3);
        signIn();
        // The oldest favorite is archived first, so the list shows two and the archive one.
        if (!fromTest)
            awaitTask(favorites().archiveFavorite(QString::number(1'700'000'000'000LL)));
        QVERIFY(showPage());
        const int shown = fromTest ? 3 : 2;
        QCOMPARE(m_page->rowList()->visibleIds().size(), shown);
        // Held separately, because the pages pushed on top do not change m_page.
        QPointer<FavoritesPage> list = m_page;
        if (fromTest) {
            barButton(u"testAction"_s)->click();
            FavoritesTestPage* test = nullptr;
            QTRY_VERIFY((test = qobject_cast<FavoritesTestPage*>(m_navigator->currentPage())));
            // The library's files are not on this machine: test them all.
            test->chooseModeFromMenu(FavoritesTestMode::adaptive);
            QTRY_VERIFY(test->session()->current());
            QPushButton* archive = test->findChild<QPushButton*>(u"archiveButton"_s);
            QTRY_VERIFY(archive->isVisible());
            // Archiving from the test page leaves two favorites once the list is back.
            archive->click();
            QTRY_VERIFY(snackTexts().contains(u"已归档"_s));
        } else {
            // The archive page's one favorite is taken out of the archive there, so the list shows
            // three once it is back.
            barButton(u"archiveAction"_s)->click();
            FavoritesPage* archived = nullptr;
            QTRY_VERIFY((archived = qobject_cast<FavoritesPage*>(m_navigator->currentPage())) && archived->archived());
            QTRY_VERIFY(archived->listingsDone() > 0);
            QCOMPARE(archived->rowList()->visibleIds().size(), 1);
            BottomSheet* sheet = openLongPressSheet(archived->rowList()->rows().first());
            QVERIFY(sheet);
            sheet->findChild<QPushButton*>(u"sheetArchiveEntry"_s)->click();
            QTRY_VERIFY(snackTexts().contains(u"已取消归档"_s));
            // More than one listing: the first shows the favorite, and a later one shows it gone.
            QTRY_VERIFY(archived->listingsDone() > 1 && archived->rowList()->visibleIds().isEmpty());
        }
        // Read before the pop, so the listing that returning starts is the one awaited.
        const int before = list->listingsDone();
        m_navigator->pop();
        QTRY_COMPARE(m_navigator->currentPage(), static_cast<QWidget*>(list.data()));
        waitForNextListing(before);
        // Two after the test archived one; three after the archive gave one back.
        QCOMPARE(m_page->rowList()->visibleIds().size(), fromTest ? 2 : 3);
    }

    // ---- the app bar at a window width ----------------------------------------------------

    void appBarFollowsTheWidth_data()
    {
        // Each row gives the page kind, the window width, the action keys expected in the bar, and
        // how the overflow menu begins.
        QTest::addColumn<bool>("archived");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("bar");
        QTest::addColumn<QStringList>("menuStart");
        // At 319 px only the test action fits in the bar; edit, archive and refresh move into the
        // menu, above a separator and the sort section.
        QTest::newRow("319: only the test action")
            << false << 319 << QStringList{u"test"_s}
            << QStringList{u"编辑"_s, u"归档"_s, u"刷新"_s, u"--"_s, u"排序方式"_s};
        QTest::newRow("400: all of them")
            << false << 400 << QStringList{u"test"_s, u"edit"_s, u"archive"_s, u"refresh"_s}
            << QStringList{u"排序方式"_s, u"按添加时间（最新优先）"_s};
        // The archive page has no archive action, so three keys at most.
        QTest::newRow("archive page at 360")
            << true << 360 << QStringList{u"test"_s, u"edit"_s, u"refresh"_s} << QStringList{u"排序方式"_s};
    }

    void appBarFollowsTheWidth()
    {
        QFETCH(bool, archived);
        QFETCH(int, width);
        QFETCH(QStringList, bar);
        QFETCH(QStringList, menuStart);
        storeFavorites(3);
        signIn();
        QVERIFY(showPage(archived, QSize(width, 560)));
        // Only bar keys are compared; the menu's order is checked separately below.
        QCOMPARE(m_page->appBar()->actionKeys(), bar);
        QCOMPARE(menuTexts().mid(0, menuStart.size()), menuStart);
        // The last menu entry names the view the list can switch to, and its text flips after the
        // toggle.
        QCOMPARE(menuTexts().last(), u"切换为详细列表"_s);
        QCOMPARE(barButton(u"overflowButton"_s)->toolTip(), u"更多"_s);
        m_page->chooseMenuValue(u"toggle_view"_s);
        QVERIFY(m_page->rowList()->isDetailedList());
        QCOMPARE(menuTexts().last(), u"切换为简单列表"_s);
        // A wider window moves the actions out of the menu.
        m_navigator->resize(420, 560);
        QTRY_COMPARE(m_page->appBar()->actionKeys().size(), archived ? 3 : 4);
    }

    // The sort menu hangs from the right edge of its button, inside the window.
    void theOverflowMenuOpensInsideTheWindow_data()
    {
        // A narrow window and a wide one, both 560 px high.
        QTest::addColumn<int>("width");
        QTest::newRow("portrait") << 380;
        QTest::newRow("wide") << 800;
    }
    void theOverflowMenuOpensInsideTheWindow()
    {
        QFETCH(int, width);
        storeFavorites(3);
        QVERIFY(showPage(false, QSize(width, 560)));
        QToolButton* button = barButton(u"overflowButton"_s);
        // The opened menu's box in navigator coordinates; empty if it never opened.
        const QRect box = test::openedMenuBox(button);
        QVERIFY(!box.isEmpty());
        // The whole menu lies inside the window.
        QVERIFY2(QRect(QPoint(0, 0), m_navigator->size()).contains(box), qPrintable(QDebug::toString(box)));
        // The menu's right edge lines up with the button's last column of pixels.
        QCOMPARE(box.right(), button->mapTo(m_navigator.get(), QPoint(button->width() - 1, 0)).x());
        // The menu begins at or below the button's bottom edge.
        QVERIFY(box.top() >= button->mapTo(m_navigator.get(), QPoint(0, button->height())).y());
    }

    // The sort choices' boxes stand out from the menu in both themes, the
    // empty ones too.
    void theSortChoicesShowTheirBoxes_data() { test::addThemeRows(); }
    void theSortChoicesShowTheirBoxes()
    {
        QFETCH(bool, dark);
        storeFavorites(3);
        test::applyAppTheme(dark);
        QVERIFY(showPage(false, QSize(800, 560)));
        QMenu* menu = m_page->appBar()->overflowMenu();
        // Popped up at a fixed point inside the window; the boxes' contrast is checked, not the
        // placement.
        menu->popup(m_navigator->mapToGlobal(QPoint(400, 60)));
        QTRY_VERIFY(menu->isVisible());
        // The grab is only taken once the menu has settled, within 5 s.
        QVERIFY(test::waitUntilSettled(menu, std::chrono::seconds(5)));
        const QImage shot = menu->grab().toImage();
        int unchecked = 0;
        for (QAction* action : menu->actions()) {
            // Only unchecked sort choices: their empty boxes are the hardest to see.
            if (!action->isCheckable() || action->isChecked())
                continue;
            ++unchecked;
            // The strongest contrast against the row's own background left of its text.
            const QRect row = menu->actionGeometry(action);
            const QColor background = shot.pixelColor(row.right() - 2, row.center().y());
            int strongest = 0;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                // A 28 px strip from the row's left edge is scanned over its full height for the
                // strongest difference in grey level.
                for (int x = row.left(); x < row.left() + 28; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    strongest = std::max(strongest, std::abs(qGray(c.rgb()) - qGray(background.rgb())));
                }
            }
            // A grey-level difference of at least 60 counts as standing out, with the action's
            // text and value shown on failure.
            QVERIFY2(strongest >= 60, qPrintable(action->text() + u": "_s + QString::number(strongest)));
        }
        menu->close();
        test::applyAppTheme(false);
        // Four sort choices and one checked leave three unchecked; fewer would mean a choice was
        // skipped or lost its checkbox.
        QCOMPARE(unchecked, 3);
    }

    // The ⋮ menu has the application's menu rows (the sheets' one-line
    // entries), room above and below them and an edge, in both themes; its
    // texts, the sort choices' included, keep 4.5:1.
    void theOverflowMenuHasTheAppsMenuRows_data() { test::addThemeRows(); }
    void theOverflowMenuHasTheAppsMenuRows()
    {
        QFETCH(bool, dark);
        storeFavorites(3);
        test::applyAppTheme(dark);
        // The guard restores light even when a QVERIFY below returns early.
        const auto lightAgain = qScopeGuard([] { test::applyAppTheme(false); });
        QVERIFY(showPage(false, QSize(800, 560)));
        QToolButton* button = barButton(u"overflowButton"_s);
        QVERIFY(button && button->isVisible());
        QMenu* menu = m_page->appBar()->overflowMenu();
        QStringList problems;
        // Queued before the click, so it runs once the menu is shown from the click. A failed wait
        // inside it only leaves the lambda, and `problems` then stays empty.
        QTimer::singleShot(0, menu, [&] {
            QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
            problems = test::appMenuProblems(menu);
            menu->close();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // The lambda closes the menu; this waits for that before reading what it found.
        QTRY_VERIFY(!menu->isVisible());
        // Ensures the audit saw a real menu, not an empty one.
        QVERIFY(menu->actions().size() >= 4);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"; "_s)));
    }

    // ---- relinking ------------------------------------------------------------------------

    void relinkThroughThePicker()
    {
        storeFavorites(4);
        // Three favorites of the video "gone", which is not in the library, so each needs a
        // relink.
        for (int i = 0; i < 3; ++i) {
            Favorite f;
            f.id = u"gone-"_s + QString::number(i);
            f.videoId = u"gone"_s;
            f.startTime = std::chrono::seconds(5 + i);
            f.type = FavoriteType::sentence;
            f.content = u"From a deleted video %1"_s.arg(i);
            f.extra = uR"({"source_video_title":"Old"})"_s;
            f.createdAt = IsoDateTime::utc(2026, 2, 1, 8 + i);
            awaitTask(favorites().addFavorite(f));
        }
        // A stale override of this data space: pruned by the first listing.
        preferences().setString(u"favorites_relink_overrides:anon"_s, uR"({"stale":"v3"})"_s);
        signIn();
        QVERIFY(showPage());
        QTRY_COMPARE(preferences().getString(u"favorites_relink_overrides:anon"_s), std::optional(u"{}"_s));
        QVERIFY(m_page->relinkOverrides().isEmpty());

        Video chosen = test::makeLibraryVideo(u"v1"_s, u"Video 1"_s);
        // The picker will answer with v1 at once.
        m_pickAnswer = chosen;
        FavoriteRow* row = m_page->rowList()->rowFor(u"gone-2"_s);
        QVERIFY(row);
        QCOMPARE(row->favorite().videoId, u"gone"_s);
        const int before = m_page->listingsDone();
        // Playing a favorite whose video is missing opens the picker instead of playing.
        row->findChild<QToolButton*>(u"playOriginalButton"_s)->click();
        // All three favorites of "gone" are relinked by one pick, not just the row pressed.
        QTRY_VERIFY(snackTexts().contains(u"已重新关联3条收藏"_s));
        // One pick for the missing video, even though three favorites use it.
        QCOMPARE(m_pickedFor, QStringList{u"gone"_s});
        waitForNextListing(before);
        // The page keeps the mapping from gone to v1 for itself.
        QCOMPARE(m_page->playback()->inPageRelinks(), (RelinkOverrideMap{{u"gone"_s, u"v1"_s}}));
        // The listing carries the new id, so the override is pruned at once.
        QVERIFY(m_page->relinkOverrides().isEmpty());
        QCOMPARE(m_page->rowList()->rowFor(u"gone-2"_s)->favorite().videoId, u"v1"_s);
        test::RawDb db(dbPath());
        // No stored favorite still points at "gone".
        QCOMPARE(db.rows(u"SELECT COUNT(*) FROM favorites WHERE video_id = 'gone'"_s).first().first().toInt(), 0);

        // It played on the chosen video (whose file is missing here: the
        // snippet player reports it), and leaving the page stops the player.
        AudioSnippetPlayer& snippets = m_env->providers->read(audioSnippetPlayerProvider);
        // v1's file does not exist here, so the snippet player reports an error after trying.
        QTRY_VERIFY_WITH_TIMEOUT(!snippets.lastError().isEmpty(), 10000);
        // Each request raises this counter, so the stop on hiding shows up as one more.
        const qint64 played = snippets.latestRequest();
        m_page->hide();
        // Hiding the page sends exactly one further request, the one that stops playback.
        QTRY_COMPARE(snippets.latestRequest(), played + 1);
    }

    void pickAnsweredAfterThePageClosedChangesNothing()
    {
        storeFavorites(2);
        storeFavoriteOf(u"orphan"_s, u"gone"_s, FavoriteType::sentence);
        signIn();
        QVERIFY(showPage());
        m_pickAnswer = test::makeLibraryVideo(u"v1"_s, u"Video 1"_s);
        // 300 ms is long enough for the navigator to close while the pick still waits.
        m_pickDelay = 300ms;
        // Started directly, without clicking, so the pick runs as a task of its own.
        spawn(u"test"_s, m_page->playback()->openFavorite(m_page->rowList()->rowFor(u"orphan"_s)->favorite()));
        QTRY_COMPARE(m_pickedFor, QStringList{u"gone"_s});
        test::closeNavigatorAndWindows(m_navigator);
        // Closing deleted the page, and the QPointer turned null.
        QVERIFY(!m_page);
        // The answer still arrives after the page is gone; nothing may act on it.
        QTRY_COMPARE(m_picksAnswered, 1);
        QVERIFY(test::drainEventLoop());
        test::RawDb db(dbPath());
        // The stored favorite still points at "gone".
        QCOMPARE(db.rows(u"SELECT video_id FROM favorites WHERE id = 'orphan'"_s).first().first().toString(),
                 u"gone"_s);
        // No override key was written for the anonymous space.
        QVERIFY(!preferences().contains(u"favorites_relink_overrides:anon"_s));
    }

    void closingWhileListingIsHarmless()
    {
        storeFavorites(20);
        signIn();
        // The listing is not awaited, so the page closes while it may still be running.
        QVERIFY(showPage(false, {800, 600}, false));
        // A crash or a failed check here would come from the listing finishing after the page was
        // deleted.
        test::closeNavigatorAndWindows(m_navigator);
        QTRY_VERIFY(!m_page);
        QVERIFY(!m_page);
    }

    void cancelledPickChangesNothing()
    {
        storeFavorites(2);
        storeFavoriteOf(u"lost"_s, u"missing"_s, FavoriteType::word);
        signIn();
        QVERIFY(showPage());
        // m_pickAnswer is empty from init(), so this pick is cancelled.
        auto task = m_page->playback()->openFavorite(m_page->rowList()->rowFor(u"lost"_s)->favorite());
        awaitTask(std::move(task));
        QCOMPARE(m_pickedFor, QStringList{u"missing"_s});
        QVERIFY(m_page->playback()->inPageRelinks().isEmpty());
        QVERIFY(!preferences().contains(u"favorites_relink_overrides:anon"_s));
        QVERIFY(snackTexts().isEmpty());
        // A cancelled pick leaves the user on the list: no page is pushed.
        QCOMPARE(m_navigator->currentPage(), m_page.data());
    }

    // ---- signed out -----------------------------------------------------------------------

    void signedOutShowsOnlyTheSignInText()
    {
        storeFavorites(5);
        // Not signed in: the page shows the signed-out text and no rows.
        QVERIFY(showPage());
        QVERIFY(showsMessage(FavoritesPage::kSignedOutText));
        QVERIFY(m_page->rowList()->rows().isEmpty());
        // The count before signing in, to prove below that no new listing started.
        const int listings = m_page->listingsDone();
        // Signing in rebuilds with the listing already there; none is started.
        signIn();
        QTRY_COMPARE(m_page->rowList()->rows().size(), 5);
        // The rows appear without another listing.
        QCOMPARE(m_page->listingsDone(), listings);
    }

    // ---- the visual audit -----------------------------------------------------------------

    void visualAudit_data()
    {
        // Seven states in each theme, fourteen rows; each data tag, such as "dark, edit", names
        // the saved report.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("state");
        for (const bool dark : {false, true}) {
            for (const char* state : {"simple", "detailed", "edit", "signed out", "empty", "narrow", "list failed"})
                QTest::addRow("%s, %s", dark ? "dark" : "light", state) << dark << QString::fromLatin1(state);
        }
    }

    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(QString, state);
        test::applyAppTheme(dark);
        // useProfileSeven signs in itself, which is why this state is left out of the signIn()
        // below.
        if (state == u"list failed"_s)
            useProfileSeven(test::Response::text("oops", 500));
        else if (state != u"empty"_s)
            storeFavorites(state == u"simple"_s ? 60 : 30);
        if (state != u"signed out"_s && state != u"list failed"_s)
            signIn();
        // The narrow state uses 319 px, the width at which only the test action stays in the bar.
        QVERIFY(showPage(false, state == u"narrow"_s ? QSize(319, 560) : QSize(800, 600)));
        if (state == u"detailed"_s)
            m_page->chooseMenuValue(u"toggle_view"_s);
        // Edit mode with every row selected, so the audit sees checked boxes and the batch bar.
        if (state == u"edit"_s) {
            m_page->rowList()->toggleEditMode();
            m_page->rowList()->toggleSelectAll();
        }
        // The data tag becomes the report's name after audit() cleans it up.
        audit(QString::fromUtf8(QTest::currentDataTag()));
    }
};

// QTEST_MAIN creates the application object before the test object, and the widget tests need one.
QTEST_MAIN(TstFavoritesPage)
#include "tst_favorites_page.moc"
