// The player page over a real SQLite library: progress writes, the start
// position, the cue list rules, speeds, full screen and back, the redraw
// requests and the "/player" route. The page is driven through the callbacks
// it hands to its video view and through its own methods; the video view
// itself runs headless and is told nothing (its callbacks stay unset).
#include "app/app_router.h"
#include "domain/player_route.h"
#include "shared/navigation/navigator.h"
#include "infra/db/database_providers.h"
#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "playback/playback_speed_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "features/library/data/video_repository_impl.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "features/player/presentation/subtitle_list_component.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "features/player/presentation/video_player_component.h"
#include "host_api/windows_view_channel.h"
#include "infra/db/database_service.h"
#include "platform/widgets/qt_window_manager.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/service_sandbox.h"
#include "support/visual_audit.h"
#include "support/subtitle_store.h"

#include <QApplication>
#include <QCloseEvent>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::awaitTask;

namespace {

// The real repository, with a record of the progress writes asked of it.
class RecordingRepository final : public VideoRepository {
public:
    // Wraps a repository owned by the fixture and forwards every call to it, so the wrapper must
    // go before m_repository does; cleanup resets it first.
    explicit RecordingRepository(VideoRepository& inner)
        : m_inner(inner)
    {}

    QList<qint64> writtenMs; // whole milliseconds, in call order

    QCoro::Task<void> saveVideo(Video video) override { return m_inner.saveVideo(std::move(video)); }
    QCoro::Task<void> updateVideo(Video video) override { return m_inner.updateVideo(std::move(video)); }
    // Counts reads so a test can show that a start position from the route skips loading the
    // stored resume position.
    QCoro::Task<std::optional<Video>> getVideoById(QString id, std::optional<QString> dataSpace) override
    {
        ++reads;
        return m_inner.getVideoById(std::move(id), std::move(dataSpace));
    }
    QCoro::Task<QList<Video>> getAllVideos(QString dataSpace) override { return m_inner.getAllVideos(dataSpace); }
    QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString dataSpace) override
    {
        return m_inner.findVideoByHash(std::move(hash), std::move(dataSpace));
    }
    QCoro::Task<void> updateLastPlayedPosition(QString videoId, microseconds position) override
    {
        // The position is recorded before forwarding, so writtenMs lists every write the page asks
        // for even while the database write is still running.
        writtenMs << toWholeMilliseconds(position);
        return m_inner.updateLastPlayedPosition(std::move(videoId), position);
    }
    QCoro::Task<void> updateDuration(QString videoId, microseconds duration, IsoDateTime updatedAt) override
    {
        return m_inner.updateDuration(std::move(videoId), duration, std::move(updatedAt));
    }
    QCoro::Task<void> deleteVideo(QString id, bool deleteManagedFiles) override
    {
        return m_inner.deleteVideo(std::move(id), deleteManagedFiles);
    }
    QCoro::Task<QStringList> getAllStorageKeys() override { return m_inner.getAllStorageKeys(); }
    QCoro::Task<QStringList> getDataSpaces() override { return m_inner.getDataSpaces(); }
    QCoro::Task<void> replaceAllInSpace(QString dataSpace, QList<Video> videos) override
    {
        return m_inner.replaceAllInSpace(std::move(dataSpace), std::move(videos));
    }

    int reads = 0;

private:
    VideoRepository& m_inner;
};

// The one video that init stores and every page opens, under id v1. Its file path points nowhere
// and the video view runs headless. lastPlayed becomes the stored resume position.
Video makeVideo(std::optional<microseconds> lastPlayed = std::nullopt)
{
    Video v;
    v.id = u"v1"_s;
    v.title = u"Lesson"_s;
    v.fileName = u"lesson.mp4"_s;
    v.filePath = u"/nonexistent/lesson.mp4"_s;
    v.fileSize = 1000;
    v.duration = 600s;
    v.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
    v.lastPlayedPosition = lastPlayed;
    return v;
}

// An empty text falls back to the id, so texts() of such cues reads as their ids.
SubtitleCue cue(const QString& id, microseconds start, microseconds end, const QString& text = {})
{
    SubtitleCue c;
    c.id = id;
    c.startTime = start;
    c.endTime = end;
    c.text = text.isEmpty() ? id : text;
    return c;
}

// n cues of 2 s with 1 s gaps: "c0" at 0-2 s, "c1" at 3-5 s, ...
QList<SubtitleCue> evenCues(int n)
{
    QList<SubtitleCue> cues;
    for (int i = 0; i < n; ++i)
        cues << cue(u"c%1"_s.arg(i), microseconds(i * 3'000'000LL), microseconds(i * 3'000'000LL + 2'000'000));
    return cues;
}

// Both ends are inclusive: texts(cues, 6, 14) gives nine texts.
QStringList texts(const QList<SubtitleCue>& cues, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << cues.at(i).text;
    return out;
}

} // namespace

// init builds a new SQLite file, the recording repository over it, preferences, a host window with
// its window manager and the redraw channel, and stores v1. Each test then builds a PlayerPage
// from dependencies() and plays the engine's part through m_callbacks. cleanup tears these down in
// reverse order after waiting for pending writes.
class TstPlayerPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<DatabaseService> m_database;
    std::unique_ptr<VideoRepositoryImpl> m_repository;
    std::unique_ptr<RecordingRepository> m_recorder;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its Qt parent. A test sets it to null to run the page without one.
    QtWindowManager* m_windowManager = nullptr;
    MethodChannelRegistry m_channels;
    // Counts writes the page still has running, and cleanup waits for it to reach zero before
    // closing the database.
    PendingWrites m_pendingWrites;
    // Bumped by the windows-view channel handler each time the page requests a redraw.
    int m_redraws = 0;
    // Names and parameters of the page's tracked events, aligned by index with m_eventParameters.
    QStringList m_events;
    QList<AnalyticsParameters> m_eventParameters;

    // What the page handed to its video view.
    SegmentPlaybackCallbacks m_callbacks;
    // What the page passed to its view as looping and start position when it created it.
    bool m_componentLooping = false;
    std::optional<microseconds> m_componentStart;

    PlayerPageDependencies dependencies()
    {
        // Each call makes a new set pointing at this fixture's objects, so a test that changes
        // m_windowManager first sees the change in the next page.
        PlayerPageDependencies d;
        d.videoRepository = m_recorder.get();
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.windowManager = m_windowManager;
        d.channels = &m_channels;
        d.pendingWrites = &m_pendingWrites;
        d.trackAction = [this](const QString& name, const AnalyticsParameters& parameters) {
            m_events << name;
            m_eventParameters << parameters;
        };
        d.createComponent = [this](const Video& video, bool looping, std::optional<microseconds> start,
                                   SegmentPlaybackCallbacks callbacks, QWidget* parent) {
            // Kept so tests can call onSubtitleChanged, onSubtitlesLoaded and onPositionChanged
            // directly, as the engine would.
            m_callbacks = std::move(callbacks);
            m_componentLooping = looping;
            m_componentStart = start;
            VideoPlayerComponentDependencies componentDependencies;
            componentDependencies.preferences = m_preferences.get();
            componentDependencies.subtitleStore = &test::subtitleStore();
            // The view's own events are dropped, so m_events holds only the page's events.
            componentDependencies.trackAction = [](const QString&, const AnalyticsParameters&) {};
            componentDependencies.headless = true;
            // The real component is built with empty callbacks of its own, so only the page's
            // callbacks stay in the test's hands.
            return new VideoPlayerComponent(video, looping, start, {}, componentDependencies, parent);
        };
        return d;
    }

    std::unique_ptr<PlayerPage> makePage(std::optional<microseconds> initial = std::nullopt)
    {
        return std::make_unique<PlayerPage>(makeVideo(), initial, dependencies());
    }

    void store(const Video& video) { awaitTask(m_repository->saveVideo(video)); }
    // Reads through the inner repository rather than the recorder, so these checks never count as
    // reads.
    std::optional<microseconds> storedPosition()
    {
        const auto video = awaitTask(m_repository->getVideoById(u"v1"_s));
        return video ? video->lastPlayedPosition : std::nullopt;
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_database = std::make_unique<DatabaseService>(m_sandbox->home().root() + u"/library.db"_s);
        m_repository = std::make_unique<VideoRepositoryImpl>(*m_database);
        m_recorder = std::make_unique<RecordingRepository>(*m_repository);
        m_preferences = std::make_unique<PreferencesStore>(m_sandbox->home().root() + u"/prefs.json"_s);
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        // Quit-on-close is off so that closing this window in a full-screen test does not end the
        // test run.
        m_window->setAttribute(Qt::WA_QuitOnClose, false);
        m_windowManager = new QtWindowManager(m_window.get(), m_window.get());
        m_redraws = 0;
        // Every redraw request the page sends on the windows-view channel lands in m_redraws.
        m_channels.setHandler(kWindowsViewChannel, makeWindowsViewHandler([this] { ++m_redraws; }));
        m_events.clear();
        m_eventParameters.clear();
        m_callbacks = {};
        m_componentLooping = false;
        m_componentStart.reset();
        // v1 is stored with no resume position, so each page opens an existing row.
        store(makeVideo());
    }

    void cleanup()
    {
        // The route test sets the router's providers, and they are reset here too in case a failed
        // check returned before its own reset.
        AppRouter::setProviders(nullptr);
        // Closing the window deletes the pages parented to it, which may start their exit writes.
        m_window.reset();
        QTRY_COMPARE(m_pendingWrites.count(), 0); // the exit writes finish before the database goes
        // Lets deferred deletes and queued work run while the database is still open.
        QVERIFY(test::drainEventLoop());
        // Reverse order of init: the recorder wraps the repository, which uses the database.
        m_recorder.reset();
        m_repository.reset();
        m_database.reset();
        m_preferences.reset();
        m_sandbox.reset();
    }

    // ---- progress -------------------------------------------------------------

    void progressFollowsReportedCues_data()
    {
        QTest::addColumn<QList<qint64>>("reportedStartsUs"); // -1: no current cue
        QTest::addColumn<QList<qint64>>("writtenMs");
        // A write happens only when the cue start differs in whole milliseconds from the last
        // write: 1 000 000 us and 1 000 900 us both give 1000 ms and one write, while 1 001 000 us
        // gives a second write.
        QTest::newRow("same cue twice") << QList<qint64>{1'000'000, 1'000'000} << QList<qint64>{1000};
        QTest::newRow("same whole millisecond") << QList<qint64>{1'000'000, 1'000'900} << QList<qint64>{1000};
        QTest::newRow("next millisecond") << QList<qint64>{1'000'000, 1'001'000} << QList<qint64>{1000, 1001};
        QTest::newRow("a cue at zero is saved") << QList<qint64>{0} << QList<qint64>{0};
        QTest::newRow("no cue writes nothing") << QList<qint64>{-1} << QList<qint64>{};
        // Going back from 5 s to 1 s writes again, and the repeated 1 s does not.
        QTest::newRow("back to an earlier cue")
            << QList<qint64>{5'000'000, 1'000'000, 1'000'000} << QList<qint64>{5000, 1000};
    }

    void progressFollowsReportedCues()
    {
        QFETCH(QList<qint64>, reportedStartsUs);
        QFETCH(QList<qint64>, writtenMs);
        auto page = makePage();
        int n = 0;
        for (qint64 start : reportedStartsUs) {
            if (start < 0) {
                m_callbacks.onSubtitleChanged(std::nullopt);
                QVERIFY(!page->currentSubtitle());
                continue;
            }
            // Each reported cue gets a new id, so only its start decides whether a write happens.
            const SubtitleCue reported = cue(u"r%1"_s.arg(n++), microseconds(start), microseconds(start) + 1s);
            m_callbacks.onSubtitleChanged(reported);
            QCOMPARE(page->currentSubtitle(), std::optional<SubtitleCue>(reported));
        }
        QCOMPARE(m_recorder->writtenMs, writtenMs);
        // The database write runs asynchronously, hence the polling.
        if (!writtenMs.isEmpty())
            QTRY_COMPARE(storedPosition(), std::optional<microseconds>(std::chrono::milliseconds(writtenMs.last())));
    }

    void rowTapWritesTheCueStart()
    {
        auto page = makePage();
        test::LogCapture log;
        const QList<SubtitleCue> cues{cue(u"a"_s, 1s, 2s), cue(u"b"_s, 3'250ms, 4'500ms)};
        m_callbacks.onSubtitlesLoaded(cues);
        m_callbacks.onSubtitleChanged(cues[1]);
        // A tap writes even when the engine already reported that cue.
        page->onSubtitleItemTap(1);
        QCOMPARE(page->currentSubtitle(), std::optional<SubtitleCue>(cues[1]));
        // Two writes of 3250: the first from the onSubtitleChanged report, the second from the
        // tap.
        QCOMPARE(m_recorder->writtenMs, (QList<qint64>{3250, 3250}));
        QCOMPARE(page->lastSavedStart(), std::optional<microseconds>(3'250ms));
        QCOMPARE(m_events, QStringList{u"player_subtitle_item_tap"_s});
        QVERIFY(log.contains(
            u"[SentenceLoop][v1] subtitle item tap: cue=b, loopEnabled=false, start=3250ms, end=4500ms"_s));
        QTRY_COMPARE(storedPosition(), std::optional<microseconds>(3'250ms));
    }

    // The landscape column and the portrait sheet in edit mode: deleting a
    // cue below the current one leaves the current row where it is.
    void deletingBelowTheCurrentCueKeepsTheList_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("portraitSheet");
        QTest::newRow("column, the next cue") << 1 << false;
        QTest::newRow("column, two below") << 2 << false;
        QTest::newRow("sheet, the next cue") << 1 << true;
        QTest::newRow("sheet, two below") << 2 << true;
    }

    void deletingBelowTheCurrentCueKeepsTheList()
    {
        QFETCH(int, offset);
        QFETCH(bool, portraitSheet);
        auto page = makePage();
        // The portrait size gives the bottom-sheet list and the landscape size the side column.
        page->resize(portraitSheet ? QSize(600, 1000) : QSize(1000, 600));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        const QList<SubtitleCue> cues = evenCues(200);
        m_callbacks.onSubtitlesLoaded(cues);
        QVERIFY(test::waitUntilSettled(page.get(), std::chrono::seconds(5))); // the lists are laid out first
        m_callbacks.onSubtitleChanged(cues[100]);
        if (portraitSheet)
            page->openSubtitleSheet(true);
        SubtitleListComponent* list = nullptr;
        QTRY_VERIFY((list = portraitSheet ? page->sheetSubtitleList() : page->columnSubtitleList()));
        QListView* view = list->listView();
        const auto rowTop = [view](int row) { return view->visualRect(view->model()->index(row, 0)).top(); };
        // The current row 100 is first aligned to the list's top inset.
        QTRY_COMPARE(rowTop(100), SubtitleListComponent::kAlignTopInset);
        // The sheet was opened straight into edit mode, while the column needs its edit button
        // pressed.
        if (!portraitSheet)
            list->findChild<QToolButton*>(u"editModeButton"_s)->click();
        QTRY_VERIFY(list->isEditMode());
        QVERIFY(test::waitForAnimations(page.get()));
        QVERIFY(test::waitUntilSettled(page.get(), std::chrono::seconds(5)));
        // The scroll value and the current row's top are taken once everything has settled, to
        // compare after the delete.
        const int scroll = view->verticalScrollBar()->value();
        const int top = rowTop(100);

        const int row = 100 + offset;
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // Clicks the centre of the delete button of the row offset below the current one, computed
        // from that row's visual rect.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, SubtitleCueListItem::deleteButtonRect(rect).center());
        CompactAlertDialog* confirm = nullptr;
        // The confirmation opens as its own top-level window, so it is looked up among the
        // application's windows.
        QTRY_VERIFY((confirm = [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<CompactAlertDialog*>(w); d && d->isVisible())
                    return d;
            }
            return static_cast<CompactAlertDialog*>(nullptr);
        }()));
        confirm->findChild<QPushButton*>(u"confirmDeleteButton"_s)->click();
        // 200 cues become 199 once the delete is confirmed.
        QTRY_COMPARE(view->model()->rowCount(), 199);
        // Any alignment that would follow has run.
        QVERIFY(test::drainEventLoop());
        QVERIFY(test::waitForAnimations(page.get()));
        QVERIFY(test::waitUntilSettled(page.get(), std::chrono::seconds(5)));
        QCOMPARE(page->currentSubtitle(), std::optional<SubtitleCue>(cues[100]));
        QCOMPARE(view->verticalScrollBar()->value(), scroll);
        QCOMPARE(rowTop(100), top);
    }

    void rowTapOutsideTheListIsIgnored_data()
    {
        QTest::addColumn<int>("index");
        // Rows 0 to 2 are valid for three cues, and each index here lies outside them.
        QTest::newRow("-1") << -1;
        QTest::newRow("one past the end") << 3;
        QTest::newRow("far beyond") << 100;
    }

    void rowTapOutsideTheListIsIgnored()
    {
        QFETCH(int, index);
        auto page = makePage();
        m_callbacks.onSubtitlesLoaded(evenCues(3));
        const int rebuilds = page->rebuildCount();
        page->onSubtitleItemTap(index);
        QVERIFY(!page->currentSubtitle());
        QVERIFY(m_recorder->writtenMs.isEmpty());
        QVERIFY(m_events.isEmpty());
        // An out-of-range tap causes no rebuild, no write and no event.
        QCOMPARE(page->rebuildCount(), rebuilds);
    }

    void leavingSavesTheProgress_data()
    {
        QTest::addColumn<QList<SubtitleCue>>("cues");
        QTest::addColumn<int>("currentIndex"); // -1: none
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QList<qint64>>("writtenOnExitMs");
        // Cues at 1-2 s and 5-6 s: 3.9 s is 1.9 s after a and 1.1 s before b, so b's 5000 wins; at
        // 3.5 s both are 1.5 s away and the earlier 1000 wins.
        const QList<SubtitleCue> two{cue(u"a"_s, 1s, 2s), cue(u"b"_s, 5s, 6s)};
        // With a current cue its start is written, even though 5.5 s lies inside b.
        QTest::newRow("the current cue's start") << two << 0 << qint64(5500) << QList<qint64>{1000};
        QTest::newRow("in a gap: the nearest cue's start") << two << -1 << qint64(3900) << QList<qint64>{5000};
        QTest::newRow("in a gap, tie: the earlier cue") << two << -1 << qint64(3500) << QList<qint64>{1000};
        // Without cues the raw position is written, except at zero, where nothing is.
        QTest::newRow("no cues: the position") << QList<SubtitleCue>{} << -1 << qint64(7000) << QList<qint64>{7000};
        QTest::newRow("no cues at zero: nothing") << QList<SubtitleCue>{} << -1 << qint64(0) << QList<qint64>{};
    }

    void leavingSavesTheProgress()
    {
        QFETCH(QList<SubtitleCue>, cues);
        QFETCH(int, currentIndex);
        QFETCH(qint64, positionMs);
        QFETCH(QList<qint64>, writtenOnExitMs);
        auto page = makePage();
        m_callbacks.onSubtitlesLoaded(cues);
        if (currentIndex >= 0)
            m_callbacks.onSubtitleChanged(cues[currentIndex]);
        m_callbacks.onPositionChanged(std::chrono::milliseconds(positionMs));
        // Destroying the page is the exit, and only the writes after `before` belong to it.
        const qsizetype before = m_recorder->writtenMs.size();
        page.reset();
        QCOMPARE(m_recorder->writtenMs.mid(before), writtenOnExitMs);
        if (!writtenOnExitMs.isEmpty())
            QTRY_COMPARE(storedPosition(),
                         std::optional<microseconds>(std::chrono::milliseconds(writtenOnExitMs.last())));
    }

    // ---- start position --------------------------------------------------------

    void startPositionFromTheRouteMakesItsCueCurrent()
    {
        // A stored 12.5 s that the route's 65 s must override.
        store(makeVideo(12'500ms));
        const auto args = parsePlayerArguments(
            QVariantMap{{u"video"_s, QVariant::fromValue(makeVideo())},
                        {u"initialPositionMs"_s, QVariant::fromValue<qint64>(65000)}});
        QVERIFY(args && args->initialPositionMs);
        test::LogCapture log;
        auto page = std::make_unique<PlayerPage>(args->video, fromMilliseconds(*args->initialPositionMs),
                                                 dependencies());
        // The route's position reaches the view as its start.
        QCOMPARE(m_componentStart, std::optional<microseconds>(65s));
        const QList<SubtitleCue> cues{cue(u"a"_s, 60s, 64s), cue(u"b"_s, 64'500ms, 66s), cue(u"c"_s, 66s, 70s)};
        m_callbacks.onSubtitlesLoaded(cues);
        // 65 s lies in b (64.5-66 s), so b becomes current as soon as the cues load.
        QCOMPARE(page->currentSubtitle(), std::optional<SubtitleCue>(cues[1]));
        QCOMPARE(page->currentPosition(), microseconds(65s));
        QTRY_VERIFY(page->startSeekDone());
        // No reads: with a start position the stored resume position is never fetched.
        QCOMPARE(m_recorder->reads, 0);
        QVERIFY(!page->resumePosition());
        QVERIFY(!log.contains(u">>> Loaded resume position from DB"_s));
        QVERIFY(!log.contains(u">>> Applying resume seek"_s));
    }

    void resumePositionIsReadAndApplied_data()
    {
        QTest::addColumn<std::optional<microseconds>>("stored");
        QTest::addColumn<QString>("loadedLine");
        QTest::addColumn<QString>("seekLine");
        QTest::newRow("12.5 s") << std::optional<microseconds>(12'500ms)
                                << u">>> Loaded resume position from DB: 0:00:12.500000"_s
                                << u">>> Applying resume seek at 0:00:12.500000 after subtitles loaded"_s;
        // With nothing stored the null is still logged, but no seek follows and no cue becomes
        // current.
        QTest::newRow("none stored") << std::optional<microseconds>() << u">>> Loaded resume position from DB: null"_s
                                     << QString();
    }

    void resumePositionIsReadAndApplied()
    {
        QFETCH(std::optional<microseconds>, stored);
        QFETCH(QString, loadedLine);
        QFETCH(QString, seekLine);
        store(makeVideo(stored));
        test::LogCapture log;
        auto page = makePage();
        QTRY_VERIFY(log.contains(loadedLine));
        QCOMPARE(page->resumePosition(), stored);
        const QList<SubtitleCue> cues{cue(u"a"_s, 10s, 12s), cue(u"b"_s, 12s, 14s)};
        m_callbacks.onSubtitlesLoaded(cues);
        if (seekLine.isEmpty()) {
            QTest::qWait(120); // real time past the page's 50 ms start-seek delay
            QVERIFY(!page->startSeekDone());
            QVERIFY(!page->currentSubtitle());
            return;
        }
        // 12.5 s falls in b (12-14 s).
        QCOMPARE(page->currentSubtitle(), std::optional<SubtitleCue>(cues[1]));
        QTRY_VERIFY(log.contains(seekLine));
        QVERIFY(page->startSeekDone());
        // A later load sets the cue again but seeks no more.
        log.clear();
        m_callbacks.onSubtitlesLoaded(cues);
        QTest::qWait(120); // real time past the page's 50 ms start-seek delay
        QVERIFY(!log.contains(u">>> Applying resume seek"_s));
    }

    void emptyCueListIsLogged()
    {
        auto page = makePage();
        test::LogCapture log;
        m_callbacks.onSubtitlesLoaded({});
        QVERIFY(log.contains(u"WARNING: Subtitles list is empty!"_s));
        QCOMPARE(page->getCurrentSubtitleIndex(), -1);
        QVERIFY(log.contains(u"Returning -1: subtitleCues is empty"_s));
        QVERIFY(page->buildContextWindow().isEmpty());
    }

    void setAsideWorkingCopyIsAnnounced()
    {
        auto page = makePage();
        // The overlay is made a child of the page, and its snackBarShown signal captures what the
        // page announced.
        auto* snacks = new SnackBarOverlay(page.get());
        QSignalSpy shown(snacks, &SnackBarOverlay::snackBarShown);
        auto* component = page->findChild<VideoPlayerComponent*>();
        QVERIFY(component);
        Q_EMIT component->workingCopySetAside(u"/data/subtitles/a_custom.srt.unreadable-20250101-120000"_s);
        QCOMPARE(shown.size(), 1);
        // Only the file name of the set-aside path appears in the message.
        QCOMPARE(shown.first().first().toString(),
                 u"字幕副本无法读取，已另存为 a_custom.srt.unreadable-20250101-120000"_s);
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<QString>("text");
        // Hours, minutes, seconds and six fractional digits, with unpadded hours: 36 061.5 s gives
        // 10:01:01.500000.
        QTest::newRow("zero") << qint64(0) << u"0:00:00.000000"_s;
        QTest::newRow("65.25 s") << qint64(65'250'000) << u"0:01:05.250000"_s;
        QTest::newRow("microseconds") << qint64(1'000'001) << u"0:00:01.000001"_s;
        QTest::newRow("over ten hours") << qint64(36'061'500'000) << u"10:01:01.500000"_s;
    }

    void durationText()
    {
        QFETCH(qint64, us);
        QFETCH(QString, text);
        QCOMPARE(PlayerSession::formatDurationText(microseconds(us)), text);
    }

    // ---- speeds and play buttons -------------------------------------------------

    void speedPresets_data()
    {
        QTest::addColumn<QVariant>("storedSlow");
        QTest::addColumn<QVariant>("storedFast");
        QTest::addColumn<double>("slow");
        QTest::addColumn<double>("fast");
        // Only listed presets are kept. 0.6 and 3.0 fall back to the defaults 0.5 and 1.5, and so
        // does an integer 2 stored under the fast key.
        QTest::newRow("defaults") << QVariant() << QVariant() << 0.5 << 1.5;
        QTest::newRow("stored presets") << QVariant(0.75) << QVariant(2.0) << 0.75 << 2.0;
        QTest::newRow("values outside the presets") << QVariant(0.6) << QVariant(3.0) << 0.5 << 1.5;
        QTest::newRow("an integer is not a speed") << QVariant() << QVariant(qint64(2)) << 0.5 << 1.5;
    }

    void speedPresets()
    {
        QFETCH(QVariant, storedSlow);
        QFETCH(QVariant, storedFast);
        QFETCH(double, slow);
        QFETCH(double, fast);
        // Doubles are stored as doubles and any other valid value as an integer, so the last row
        // stores a real integer. An invalid QVariant stores nothing.
        auto put = [this](const QString& key, const QVariant& value) {
            if (value.metaType() == QMetaType::fromType<double>())
                m_preferences->setDouble(key, value.toDouble());
            else if (value.isValid())
                m_preferences->setInt(key, value.toLongLong());
        };
        put(PlaybackSpeedPreferencesService::kSlowPlaySpeedKey, storedSlow);
        put(PlaybackSpeedPreferencesService::kFastPlaySpeedKey, storedFast);
        auto page = makePage();
        QCOMPARE(page->resolvePlaybackSpeed(SentencePlaybackSpeedPreset::normal), 1.0);
        QCOMPARE(page->resolvePlaybackSpeed(SentencePlaybackSpeedPreset::slow), slow);
        QCOMPARE(page->resolvePlaybackSpeed(SentencePlaybackSpeedPreset::fast), fast);
    }

    void playButtonsReportTheirEvents_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("event");
        // The indices follow the member pointers below: the first three report an event and the
        // Once variants report none.
        QTest::newRow("normal") << 0 << u"player_play_current_normal"_s;
        QTest::newRow("slow") << 1 << u"player_play_current_half"_s;
        QTest::newRow("fast") << 2 << u"player_play_current_fast"_s;
        QTest::newRow("normal once") << 3 << QString();
        QTest::newRow("slow once") << 4 << QString();
        QTest::newRow("fast once") << 5 << QString();
    }

    void playButtonsReportTheirEvents()
    {
        QFETCH(int, button);
        QFETCH(QString, event);
        auto page = makePage();
        const QList<void (PlayerPage::*)()> buttons{
            &PlayerPage::playCurrentNormal,     &PlayerPage::playCurrentQuarter,     &PlayerPage::playCurrentFast,
            &PlayerPage::playCurrentNormalOnce, &PlayerPage::playCurrentQuarterOnce, &PlayerPage::playCurrentFastOnce};
        (page.get()->*buttons[button])();
        QCOMPARE(m_events, event.isEmpty() ? QStringList() : QStringList{event});
        // Nothing to play: the page stays as it was.
        QVERIFY(!page->currentSubtitle());
        // With no cues loaded the speed stays at 1.0.
        QCOMPARE(page->getCurrentPlaybackSpeed(), 1.0);
    }

    void speedCycleReportsTheSpeedBeforeTheStep()
    {
        auto page = makePage();
        page->cyclePlaybackSpeed();
        QCOMPARE(m_events, QStringList{u"player_playback_speed_cycle"_s});
        // One parameter, current_speed, holding 1.0, which is the speed before the cycle step.
        QCOMPARE(m_eventParameters.first().size(), 1);
        QCOMPARE(m_eventParameters.first().first().first, u"current_speed"_s);
        QCOMPARE(m_eventParameters.first().first().second.toDouble(), 1.0);
    }

    // ---- loop switch --------------------------------------------------------------

    void loopSwitchIsStoredAndHandedToTheVideoView_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("initial");
        // With no stored value looping starts off.
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("stored on") << QVariant(true) << true;
        QTest::newRow("stored off") << QVariant(false) << false;
    }

    void loopSwitchIsStoredAndHandedToTheVideoView()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, initial);
        if (stored.isValid())
            m_preferences->setBool(PlayerSession::kLoopEnabledKey, stored.toBool());
        auto page = makePage();
        QCOMPARE(page->isSentenceLooping(), initial);
        QCOMPARE(m_componentLooping, initial);
        page->setSentenceLooping(!initial);
        QCOMPARE(page->isSentenceLooping(), !initial);
        // The toggled value is written back under the same preference key.
        QCOMPARE(m_preferences->getBool(PlayerSession::kLoopEnabledKey), std::optional<bool>(!initial));
    }

    // ---- cue list rules -------------------------------------------------------------

    void contextWindow_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // The window reaches up to four cues on each side of the current one and is clipped at the
        // ends: cue 10 of 20 gives 6..14, cue 1 gives 0..5 and cue 19 gives 15..19.
        QTest::newRow("2nd of 20") << 20 << 1 << 0 << 5;
        QTest::newRow("last of 20") << 20 << 19 << 15 << 19;
        QTest::newRow("middle of 20: nine") << 20 << 10 << 6 << 14;
        QTest::newRow("only cue") << 1 << 0 << 0 << 0;
    }

    void contextWindow()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(int, first);
        QFETCH(int, last);
        auto page = makePage();
        const QList<SubtitleCue> cues = evenCues(count);
        m_callbacks.onSubtitlesLoaded(cues);
        m_callbacks.onSubtitleChanged(cues[current]);
        QCOMPARE(page->getCurrentSubtitleIndex(), current);
        QCOMPARE(page->buildContextWindow(), texts(cues, first, last));
    }

    void currentIndexFallsBackToTheNearestCue_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<int>("index");
        // Cues at 0-2 s, 3-5 s, 6-8 s.
        QTest::newRow("inside") << qint64(4000) << 1;
        QTest::newRow("on an end (inclusive)") << qint64(5000) << 1;
        // 5.9 s is 0.9 s after c1 ends and 0.1 s before c2 starts.
        QTest::newRow("gap, closer to the next") << qint64(5900) << 2;
        // 5.5 s is 0.5 s from both c1 and c2, and the earlier cue wins.
        QTest::newRow("gap, tie: the earlier") << qint64(5500) << 1;
        // Past the last cue the last index is kept.
        QTest::newRow("after the last") << qint64(60000) << 2;
    }

    void currentIndexFallsBackToTheNearestCue()
    {
        QFETCH(qint64, positionMs);
        QFETCH(int, index);
        auto page = makePage();
        m_callbacks.onSubtitlesLoaded(evenCues(3));
        m_callbacks.onPositionChanged(std::chrono::milliseconds(positionMs));
        QCOMPARE(page->getCurrentSubtitleIndex(), index);
    }

    void editedListResolvesTheCurrentCue_data()
    {
        QTest::addColumn<QList<SubtitleCue>>("edited");
        QTest::addColumn<QString>("currentId"); // empty: none
        QTest::addColumn<QString>("currentText");
        // Before the edit: a 0-1 s, b 2-3 s (current), c 4-5 s; position 3.2 s.
        const SubtitleCue a = cue(u"a"_s, 0s, 1s);
        const SubtitleCue c = cue(u"c"_s, 4s, 5s);
        // The position is 3.2 s. When b is replaced, split_1 (3-3.5 s) contains it. When b is
        // simply gone, c at 4 s is 0.8 s away against a's 2.2 s.
        QTest::newRow("kept by id, edited text")
            << QList<SubtitleCue>{a, cue(u"b"_s, 2s, 3s, u"new text"_s), c} << u"b"_s << u"new text"_s;
        QTest::newRow("deleted: the cue at the position")
            << QList<SubtitleCue>{a, cue(u"split_1"_s, 3s, 3'500ms), c} << u"split_1"_s << u"split_1"_s;
        QTest::newRow("deleted: the nearest cue") << QList<SubtitleCue>{a, c} << u"c"_s << u"c"_s;
        // An emptied list leaves no current cue.
        QTest::newRow("emptied: none") << QList<SubtitleCue>{} << QString() << QString();
    }

    void editedListResolvesTheCurrentCue()
    {
        QFETCH(QList<SubtitleCue>, edited);
        QFETCH(QString, currentId);
        QFETCH(QString, currentText);
        auto page = makePage();
        const QList<SubtitleCue> cues{cue(u"a"_s, 0s, 1s), cue(u"b"_s, 2s, 3s), cue(u"c"_s, 4s, 5s)};
        m_callbacks.onSubtitlesLoaded(cues);
        m_callbacks.onSubtitleChanged(cues[1]);
        m_callbacks.onPositionChanged(3'200ms);
        // The page resolves the current cue by id first, then by position, then by nearest start.
        page->onSubtitlesUpdated(edited);
        QCOMPARE(page->subtitleCues(), edited);
        if (currentId.isEmpty()) {
            QVERIFY(!page->currentSubtitle());
            return;
        }
        QVERIFY(page->currentSubtitle());
        QCOMPARE(page->currentSubtitle()->id, currentId);
        QCOMPARE(page->currentSubtitle()->text, currentText);
    }

    // ---- full screen, back, redraw ----------------------------------------------------

    void backInFullScreenStaysThenLeaves_data()
    {
        QTest::addColumn<bool>("overlayButton");
        QTest::newRow("system back (Escape)") << false;
        QTest::newRow("overlay back button") << true;
    }

    void backInFullScreenStaysThenLeaves()
    {
        QFETCH(bool, overlayButton);
        // The route factory builds nothing, and both pages are pushed as ready-made routes.
        Navigator* navigator = new Navigator([](const RouteSettings&) { return std::nullopt; }, m_window.get());
        m_window->show();
        navigator->resize(m_window->size());
        // QPointer turns null when the navigator deletes the page, and the final check waits for
        // that.
        QPointer<PlayerPage> page;
        spawn(u"test"_s, navigator->push(Route{{u"/base"_s, {}}, [] { return new QWidget; }}));
        spawn(u"test"_s, navigator->push(Route{{routes::player, {}}, [this, &page] {
                                                   // The page is released to the navigator, which takes
                                                   // it as the route's widget.
                                                   page = makePage().release();
                                                   return page.data();
                                               }}));
        QTRY_VERIFY(page);
        const int depth = navigator->depth();
        auto back = [&] {
            if (overlayButton)
                Q_EMIT page->component()->backRequested();
            else
                QTest::keyClick(page, Qt::Key_Escape);
        };

        Q_EMIT page->component()->fullscreenToggleRequested();
        QVERIFY(page->isVideoFullscreen());
        QVERIFY(m_window->isFullScreen());
        QCOMPARE(page->layoutMode(), PlayerLayoutMode::fullscreen);
        QVERIFY(page->sentencePanelSlot()->isHidden());
        // The first back only leaves full screen: depth and page stay.
        back();
        QVERIFY(page);
        QCOMPARE(navigator->depth(), depth);
        QVERIFY(!page->isVideoFullscreen());
        QVERIFY(!m_window->isFullScreen());
        QVERIFY(page->layoutMode() != PlayerLayoutMode::fullscreen);
        QVERIFY(!page->sentencePanelSlot()->isHidden());
        // The second back pops the player page.
        back();
        QCOMPARE(navigator->depth(), depth - 1);
        QTRY_VERIFY(!page);
    }

    // A window close (Alt+F4, the title bar) is the user leaving the
    // application, in full screen too: one close, not one per screen state.
    void closingTheWindowInFullScreenClosesIt_data()
    {
        QTest::addColumn<bool>("sentThroughTheApplication");
        QTest::newRow("close()") << false;
        QTest::newRow("close event") << true;
    }

    void closingTheWindowInFullScreenClosesIt()
    {
        QFETCH(bool, sentThroughTheApplication);
        // Ownership passes to the window through the parent, so the window's teardown in cleanup
        // deletes the page.
        auto* page = makePage().release();
        page->setParent(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        page->toggleVideoFullscreen();
        QVERIFY(m_window->isFullScreen());
        if (sentThroughTheApplication) {
            // What the window manager's close comes as; accepted, the
            // window goes.
            QCloseEvent event;
            // Sent straight to the window, as a window manager's close would arrive.
            QApplication::sendEvent(m_window.get(), &event);
            QVERIFY(event.isAccepted());
        } else {
            QVERIFY(m_window->close());
            QVERIFY(!m_window->isVisible());
        }
    }

    void leavingInFullScreenRestoresTheWindow()
    {
        auto* page = makePage().release();
        page->setParent(m_window.get());
        m_window->show();
        page->toggleVideoFullscreen();
        QVERIFY(m_window->isFullScreen());
        // Deleting the page while in full screen brings the window back out of full screen.
        delete page;
        QVERIFY(!m_window->isFullScreen());
    }

    void fullScreenWithoutWindowManagerKeepsTheFlag()
    {
        // Without a window manager the change cannot reach a window, yet the page keeps its own
        // flag and logs the failure.
        m_windowManager = nullptr;
        auto page = makePage();
        test::LogCapture log;
        page->toggleVideoFullscreen();
        QVERIFY(page->isVideoFullscreen());
        QVERIFY(log.contains(u"[PlayerPage] Full-screen change failed: "_s));
    }

    // One redraw follows the first frame and one follows the first non-empty cue list. An empty
    // list and a later list add none.
    void redrawRequestsRunAtMostTwice()
    {
        auto* page = makePage().release();
        page->setParent(m_window.get());
        m_window->show();
        const QSize size = m_window->size();
        QTRY_COMPARE(m_redraws, 1); // the first frame
        m_callbacks.onSubtitlesLoaded({});
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_redraws, 1);
        m_callbacks.onSubtitlesLoaded(evenCues(2));
        QTRY_COMPARE(m_redraws, 2);
        m_callbacks.onSubtitlesLoaded(evenCues(3));
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_redraws, 2);
        QCOMPARE(m_window->size(), size); // no resizing on this platform
    }

    void missingRedrawChannelIsIgnored()
    {
        // With an empty handler on the channel the page logs a skip instead of requesting a
        // redraw.
        m_channels.setHandler(kWindowsViewChannel, {});
        test::LogCapture log;
        auto* page = makePage().release();
        page->setParent(m_window.get());
        m_window->show();
        QTRY_VERIFY(log.contains(u"[PlayerPage] Redraw (first-post-frame) skipped"_s));
    }

    // ---- route ------------------------------------------------------------------------

    void routeBuildsThePageWithItsStartPosition()
    {
        // The router builds from these providers, where only the database is replaced by a file in
        // the sandbox.
        Providers providers;
        const QString dbPath = m_sandbox->home().root() + u"/route.db"_s;
        providers.overrideWith(databaseServiceProvider,
                               [dbPath](Providers&) { return std::make_shared<DatabaseService>(dbPath); });
        AppRouter::setProviders(&providers);
        const auto route = AppRouter::generateRoute(
            {routes::player, playerArgumentsWithPosition(makeVideo(), 65'000'400us)});
        QVERIFY(route);
        std::unique_ptr<QWidget> built(route->builder());
        auto* page = qobject_cast<PlayerPage*>(built.get());
        QVERIFY(page);
        QCOMPARE(page->video().id, u"v1"_s);
        QCOMPARE(page->initialPosition(), std::optional<microseconds>(65s));
        built.reset();
        // Deferred work from the page runs before the router loses its providers.
        QVERIFY(test::drainEventLoop());
        AppRouter::setProviders(nullptr);
    }
};

QTEST_MAIN(TstPlayerPage)
#include "tst_player_page.moc"
