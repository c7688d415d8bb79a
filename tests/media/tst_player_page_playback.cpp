// How the player page plays cues, on the real libmpv player and a generated
// clip: the loop switch against play-once, the speed presets and previews.
// There the page's video view is never shown, so it opens nothing itself; the
// test gives its engine a player of its own. The layout switch and the road
// of one action show the page, whose headless video view then opens the clip
// itself, with a real SQLite library behind it.
#include "playback/playback_speed_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "features/library/data/video_repository_impl.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/subtitle_cue_list_item.h"
#include "infra/db/database_service.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/player_page_rig.h"
#include "support/service_sandbox.h"
#include "support/subtitle_store.h"
#include "features/player/presentation/player_page_dialogs.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QAbstractButton>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::MediaFixtures;

// How long a wait for the real player (to start, to move on, to stop) may
// take: generous, since a busy machine starts and runs libmpv late.
constexpr int kPlayerWait = 15000;

class TstPlayerPagePlayback : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<PlayerPage> m_page;
    SegmentPlaybackCallbacks m_callbacks;
    QList<SubtitleCue> m_cues;

    std::unique_ptr<DatabaseService> m_database;
    std::unique_ptr<VideoRepositoryImpl> m_repository;
    QStringList m_snackBars;

    // The page's video view (headless) with a player that asks for a sound
    // output, as the app's does, where none can open: PulseAudio at a
    // socket that is not there, whatever this machine has.
    PlayerPageDependencies::ComponentFactory componentWithoutSoundDevice()
    {
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_sandbox->home().root()) + "/no-sound-server");
        VideoPlayerComponentDependencies dependencies;
        dependencies.preferences = m_preferences.get();
        dependencies.subtitleStore = &test::subtitleStore();
        dependencies.trackAction = [](const QString&, const AnalyticsParameters&) {};
        dependencies.headless = true;
        dependencies.trackListTimeout = 500ms;
        dependencies.playerFactory = [](const MpvPlayerConfig& config) {
            MpvPlayerConfig unopenable = config;
            unopenable.extraOptions.append(MpvPlayer::Option("ao", "pulse"));
            return std::make_unique<MpvPlayer>(unopenable);
        };
        return [dependencies](const Video& video, bool looping, std::optional<microseconds> start,
                              SegmentPlaybackCallbacks callbacks, QWidget* parent) {
            return new VideoPlayerComponent(video, looping, start, std::move(callbacks), dependencies, parent);
        };
    }

    // The sound-only clip as an MP3, made here.
    QString mp3Clip()
    {
        const QString out = m_sandbox->home().root() + u"/clip.mp3"_s;
        QProcess ffmpeg;
        ffmpeg.start(
            MediaFixtures::ffmpegPath(),
            {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, MediaFixtures::audioOnly(), u"-c:a"_s, u"libmp3lame"_s, out});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return {};
        return out;
    }

    SegmentPlaybackEngine& engine() { return *m_page->component()->engine(); }

    // The page as the app shows it: its video view starts up by itself
    // (headless, silent unless `createComponent` says otherwise) on the clip
    // (`filePath`, else the video) with its English subtitles.
    void showPage(QSize size, std::optional<microseconds> start = std::nullopt, QString filePath = {},
                  PlayerPageDependencies::ComponentFactory createComponent = {})
    {
        m_database = std::make_unique<DatabaseService>(m_sandbox->home().root() + u"/library.db"_s);
        m_repository = std::make_unique<VideoRepositoryImpl>(*m_database);
        Video video;
        video.id = u"v1"_s;
        video.title = u"Clip"_s;
        video.fileName = u"clip.mp4"_s;
        video.filePath = filePath.isEmpty() ? MediaFixtures::videoWithAudioMp4() : filePath;
        video.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
        video.subtitleTracks = {
            SubtitleTrack{.id = u"en"_s, .language = u"en"_s, .filePath = MediaFixtures::englishSrt()}};
        test::awaitTask(m_repository->saveVideo(video));

        PlayerPageDependencies d;
        d.videoRepository = m_repository.get();
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        d.createComponent = createComponent ? std::move(createComponent)
                                            : test::silentComponentFactory(m_preferences.get(), true, 500ms);
        m_page = std::make_unique<PlayerPage>(video, start, d);
        auto* snackBars = SnackBarOverlay::ensureFor(m_page.get());
        snackBars->setTimeScale(0.01);
        connect(snackBars, &SnackBarOverlay::snackBarShown, this, [this](const QString& text) { m_snackBars << text; });
        m_page->setAttribute(Qt::WA_DontShowOnScreen);
        m_page->resize(size);
        QSignalSpy initialized(m_page->component(), &VideoPlayerComponent::initialized);
        m_page->show();
        QVERIFY(initialized.wait(10000));
        QTRY_COMPARE(m_page->subtitleCues().size(), 3);
    }

    std::optional<microseconds> storedPosition()
    {
        const auto video = test::awaitTask(m_repository->getVideoById(u"v1"_s));
        return video ? video->lastPlayedPosition : std::nullopt;
    }

    // A real click on a row of the visible list.
    static void tapRow(SubtitleListComponent* list, int row)
    {
        QListView* view = list->listView();
        const QRect box = view->visualRect(view->model()->index(row, 0));
        QVERIFY(!box.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }

    static bool rowIsCurrent(SubtitleListComponent* list, int row)
    {
        return list->listView()->model()->index(row, 0).data(SubtitleCueListItem::IsCurrentRole).toBool();
    }

    void openPage(bool looping)
    {
        m_preferences->setBool(PlayerSession::kLoopEnabledKey, looping);
        PlayerPageDependencies d;
        d.preferences = m_preferences.get();
        d.subtitleStore = &test::subtitleStore();
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        d.createComponent = [this](const Video& video, bool isLooping, std::optional<microseconds> start,
                                   SegmentPlaybackCallbacks callbacks, QWidget* parent) {
            m_callbacks = std::move(callbacks);
            VideoPlayerComponentDependencies componentDependencies;
            componentDependencies.preferences = m_preferences.get();
            componentDependencies.subtitleStore = &test::subtitleStore();
            componentDependencies.trackAction = [](const QString&, const AnalyticsParameters&) {};
            componentDependencies.headless = true;
            return new VideoPlayerComponent(video, isLooping, start, {}, componentDependencies, parent);
        };
        Video video;
        video.id = u"v1"_s;
        video.filePath = MediaFixtures::audioOnly();
        m_page = std::make_unique<PlayerPage>(video, std::nullopt, d);

        m_player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = false});
        engine().attachPlayer(m_player.get());
        test::awaitTask(m_player->open(video.filePath));
        engine().setLoadedCues(m_cues);
        engine().markInitialized();
        m_callbacks.onSubtitlesLoaded(m_cues);
    }

private slots:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
    }

    void init()
    {
        m_sandbox = std::make_unique<test::ServiceSandbox>();
        m_preferences = std::make_unique<PreferencesStore>(m_sandbox->home().root() + u"/prefs.json"_s);
        m_preferences->setDouble(PlaybackSpeedPreferencesService::kSlowPlaySpeedKey, 0.75);
        m_preferences->setDouble(PlaybackSpeedPreferencesService::kFastPlaySpeedKey, 2.0);
        m_cues.clear();
        int number = 0;
        for (const auto& fixture : MediaFixtures::englishCues()) {
            SubtitleCue cue;
            cue.id = u"cue_%1"_s.arg(++number);
            cue.startTime = fixture.start;
            cue.endTime = fixture.end;
            cue.text = fixture.text;
            m_cues << cue;
        }
    }

    void cleanup()
    {
        qunsetenv("PULSE_SERVER");
        m_snackBars.clear();
        m_page.reset();
        QTest::qWait(50); // commands still on their way complete before the player goes
        m_player.reset();
        m_repository.reset();
        m_database.reset();
        m_preferences.reset();
        m_sandbox.reset();
    }

    void cuesPlayByPolicyAndSpeed_data()
    {
        QTest::addColumn<bool>("loopSwitch");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("loops");
        QTest::addColumn<double>("speed");
        QTest::newRow("row tap, loop off: once") << false << u"tap"_s << false << 1.0;
        QTest::newRow("row tap, loop on: loops") << true << u"tap"_s << true << 1.0;
        QTest::newRow("normal, loop on") << true << u"normal"_s << true << 1.0;
        QTest::newRow("slow, loop off: once at the slow speed") << false << u"slow"_s << false << 0.75;
        QTest::newRow("fast, loop on") << true << u"fast"_s << true << 2.0;
        QTest::newRow("normal once, loop on: once") << true << u"normalOnce"_s << false << 1.0;
        QTest::newRow("slow once, loop on") << true << u"slowOnce"_s << false << 0.75;
        QTest::newRow("fast once, loop off") << false << u"fastOnce"_s << false << 2.0;
        QTest::newRow("preview, loop on: once") << true << u"preview"_s << false << 1.0;
    }

    void cuesPlayByPolicyAndSpeed()
    {
        QFETCH(bool, loopSwitch);
        QFETCH(QString, action);
        QFETCH(bool, loops);
        QFETCH(double, speed);
        openPage(loopSwitch);
        const SubtitleCue& cue = m_cues[1];
        m_callbacks.onSubtitleChanged(cue);
        const QHash<QString, std::function<void()>> actions{
            {u"tap"_s, [&] { m_page->onSubtitleItemTap(1); }},
            {u"normal"_s, [&] { m_page->playCurrentNormal(); }},
            {u"slow"_s, [&] { m_page->playCurrentQuarter(); }},
            {u"fast"_s, [&] { m_page->playCurrentFast(); }},
            {u"normalOnce"_s, [&] { m_page->playCurrentNormalOnce(); }},
            {u"slowOnce"_s, [&] { m_page->playCurrentQuarterOnce(); }},
            {u"fastOnce"_s, [&] { m_page->playCurrentFastOnce(); }},
            {u"preview"_s, [&] { m_page->playPreviewCue(cue); }},
        };
        actions.value(action)();
        QCOMPARE(engine().segmentStart(), std::optional<microseconds>(cue.startTime));
        QCOMPARE(engine().loopOverride(), std::optional<bool>(loops));
        QCOMPARE(engine().playOnce(), !loops);
        QTRY_COMPARE(m_player->rate(), speed);
        QCOMPARE(m_page->getCurrentPlaybackSpeed(), speed);
        if (!loops) {
            // Once: playback rests just before the cue's end.
            QTRY_VERIFY_WITH_TIMEOUT(engine().holding(), 5000);
            QTRY_VERIFY(!m_player->isPlaying());
            // The hold seek may still be landing when the pause is reported.
            QTRY_VERIFY(m_player->position() < cue.endTime && m_player->position() > cue.endTime - 200ms);
        }
    }

    void slowSpeedStaysForTheNextRowTap()
    {
        openPage(false);
        m_callbacks.onSubtitleChanged(m_cues[0]);
        m_page->playCurrentQuarter();
        QTRY_COMPARE(m_player->rate(), 0.75);
        m_page->onSubtitleItemTap(2);
        QCOMPARE(engine().segmentStart(), std::optional<microseconds>(m_cues[2].startTime));
        QTRY_VERIFY(m_player->isPlaying());
        QCOMPARE(m_player->rate(), 0.75);
        QCOMPARE(m_page->getCurrentPlaybackSpeed(), 0.75);
    }

    void stopPreviewPauses()
    {
        openPage(true);
        m_page->playPreviewCue(m_cues[0], true);
        QCOMPARE(engine().effectiveEnd(), engine().computeEffectiveEnd(m_cues[0], true));
        QTRY_VERIFY(m_player->isPlaying());
        m_page->stopPreviewCue();
        QTRY_VERIFY(!m_player->isPlaying());
    }

    void layoutSwitchKeepsTheOnePlaybackRunning()
    {
        showPage(QSize(1280, 720));
        QCOMPARE(m_page->layoutMode(), PlayerLayoutMode::landscape);
        VideoPlayerComponent* component = m_page->component();
        SegmentPlaybackEngine* engine = component->engine();
        MediaPlayer* player = component->player();
        QSignalSpy reopened(player, &MediaPlayer::fileLoaded);
        m_page->cyclePlaybackSpeed(); // 1.0 -> 0.75
        QTRY_COMPARE(player->rate(), 0.75);
        test::awaitTask(engine->play());
        QTRY_VERIFY(player->isPlaying());

        const QList<std::pair<QSize, bool>> steps{{QSize(480, 900), false}, // portrait
                                                  {QSize(480, 900), true},  // full screen
                                                  {QSize(480, 900), false},
                                                  {QSize(1280, 720), false}};
        for (const auto& [size, fullscreen] : steps) {
            const microseconds before = player->position();
            if (m_page->isVideoFullscreen() != fullscreen)
                m_page->toggleVideoFullscreen();
            m_page->resize(size);
            QCOMPARE(m_page->component(), component);
            QCOMPARE(component->engine(), engine);
            QCOMPARE(component->player(), player);
            QVERIFY(player->isPlaying());
            // Playback runs on from where it was, at the same speed.
            QTRY_VERIFY_WITH_TIMEOUT(player->position() > before + 200ms, kPlayerWait);
            QVERIFY(player->isPlaying());
            QCOMPARE(player->rate(), 0.75);
            QCOMPARE(m_page->getCurrentPlaybackSpeed(), 0.75);
        }
        QCOMPARE(reopened.count(), 0);
        // The current cue followed playback through the switches.
        QVERIFY(m_page->currentSubtitle());
        QVERIFY(m_page->currentSubtitle()->startTime <= player->position());
    }

    void fullScreenKeepsTheRunningSegment()
    {
        showPage(QSize(1280, 720));
        m_page->setSentenceLooping(true);
        MediaPlayer* player = m_page->component()->player();
        const SubtitleCue looped = m_page->subtitleCues()[0];
        tapRow(m_page->columnSubtitleList(), 0);
        QTRY_VERIFY(player->isPlaying());
        m_page->toggleVideoFullscreen();
        QCOMPARE(m_page->layoutMode(), PlayerLayoutMode::fullscreen);
        m_page->toggleVideoFullscreen();
        QCOMPARE(m_page->layoutMode(), PlayerLayoutMode::landscape);
        QCOMPARE(engine().segmentStart(), std::optional<microseconds>(looped.startTime));
        QCOMPARE(engine().loopOverride(), std::optional<bool>(true));
        QCOMPARE(m_page->currentSubtitle()->id, looped.id);
        // The segment still loops: playback comes near its end, then back.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > looped.endTime - 150ms, kPlayerWait);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() < looped.startTime + 300ms, kPlayerWait);
        QVERIFY(player->isPlaying());
    }

    void roadOfOneAction()
    {
        showPage(QSize(1280, 720));
        SubtitleListComponent* list = m_page->columnSubtitleList();
        QVERIFY(list && list->isVisible());
        MediaPlayer* player = m_page->component()->player();
        const SubtitleCue tapped = m_page->subtitleCues()[1];

        tapRow(list, 1);
        // The cue plays as a segment from its start to its effective end.
        QCOMPARE(engine().segmentStart(), std::optional<microseconds>(tapped.startTime));
        QCOMPARE(engine().effectiveEnd(), std::optional<microseconds>(tapped.endTime + 80ms));
        QCOMPARE(m_page->currentSubtitle()->id, tapped.id);
        QCOMPARE(list->settings().currentIndex, 1);
        QVERIFY(rowIsCurrent(list, 1));
        // Its start is the last played position, in the library itself.
        QTRY_COMPARE(storedPosition(), std::optional<microseconds>(tapped.startTime));
        QTRY_VERIFY(player->isPlaying());
        QVERIFY(player->position() >= tapped.startTime - 50ms);
        // Loop off: once, resting just before the cue's end.
        QTRY_VERIFY_WITH_TIMEOUT(engine().holding(), 5000);
        QTRY_VERIFY(!player->isPlaying());
        // The hold seek may still be landing when the pause is reported (on a
        // busy machine the player can have run past the end meanwhile).
        QTRY_VERIFY(player->position() < tapped.endTime && player->position() > tapped.endTime - 200ms);
        QVERIFY(!player->isPlaying());

        // Free playback into the next cue: the list and the progress follow.
        const SubtitleCue next = m_page->subtitleCues()[2];
        test::awaitTask(engine().seekToTime(next.startTime - 300ms));
        test::awaitTask(engine().play());
        QTRY_VERIFY_WITH_TIMEOUT(m_page->currentSubtitle() && m_page->currentSubtitle()->id == next.id, kPlayerWait);
        QCOMPARE(list->settings().currentIndex, 2);
        QVERIFY(rowIsCurrent(list, 2));
        QVERIFY(!rowIsCurrent(list, 1));
        QTRY_COMPARE(storedPosition(), std::optional<microseconds>(next.startTime));
    }

    void playButtonPlaysRightAfterOpening_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::newRow("from the start") << qint64(-1);
        QTest::newRow("saved at 0 s") << qint64(0);
        QTest::newRow("saved at 1.5 s") << qint64(1500);
    }

    // The first thing a learner may do: press play as soon as the page is
    // ready, before any cue was played.
    void playButtonPlaysRightAfterOpening()
    {
        QFETCH(qint64, startMs);
        const std::optional<microseconds> start = startMs >= 0
            ? std::optional<microseconds>(std::chrono::milliseconds(startMs))
            : std::nullopt;
        showPage(QSize(1280, 720), start);
        if (start)
            QTRY_VERIFY_WITH_TIMEOUT(engine().initialSeekApplied(), 5000);
        MediaPlayer* player = m_page->component()->player();
        QVERIFY(!player->isPlaying());
        QVERIFY(!engine().isPlaying());
        auto* button = m_page->component()->findChild<QAbstractButton*>(u"playPauseButton"_s);
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        // The click lands where the button is drawn, on whatever is on top.
        QWidget* window = button->window();
        QCOMPARE(window->childAt(button->mapTo(window, button->rect().center())), button);
        const microseconds before = player->position();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), kPlayerWait);
        QTRY_VERIFY(engine().isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > before + 300ms, kPlayerWait);

        // And the same button pauses again.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), kPlayerWait);
        QTRY_VERIFY(!engine().isPlaying());
    }

    // A speed in the preferences file that the player would refuse (the file
    // edited by hand) counts as none: the video opens, plays and says 1.0x.
    void aStoredSpeedThePlayerRefusesCountsAsNone_data()
    {
        QTest::addColumn<double>("stored");
        QTest::newRow("150") << 150.0;
        QTest::newRow("1e7") << 1e7;
        QTest::newRow("1e308") << 1e308;
    }

    void aStoredSpeedThePlayerRefusesCountsAsNone()
    {
        QFETCH(double, stored);
        m_preferences->setDouble(SegmentPlaybackEngine::kPlaybackSpeedKey, stored);
        showPage(QSize(1280, 720));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(engine().playbackSpeed(), 1.0);
        MediaPlayer* player = m_page->component()->player();
        QTRY_COMPARE(player->rate(), 1.0);
        auto* speed = m_page->sentencePanel()->findChild<QAbstractButton*>(u"speedButton"_s);
        QVERIFY(speed);
        QTRY_COMPARE(speed->text(), u"1.0x"_s);
        auto* play = m_page->component()->findChild<QAbstractButton*>(u"playPauseButton"_s);
        QTRY_VERIFY(play && play->isVisible());
        QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), kPlayerWait);
    }

    void playsWithoutASoundDevice_data()
    {
        QTest::addColumn<bool>("soundOnly");
        QTest::newRow("mp3") << true;
        QTest::newRow("video") << false;
    }

    // No sound device opens: the media still plays (silently) with its
    // timing, the cue's end still holds, and the learner is told why there
    // is no sound once, and again by the audio diagnosis.
    void playsWithoutASoundDevice()
    {
        QFETCH(bool, soundOnly);
        const QString clip = soundOnly ? mp3Clip() : MediaFixtures::videoWithAudioMp4();
        QVERIFY(!clip.isEmpty());
        showPage(QSize(1280, 720), std::nullopt, clip, componentWithoutSoundDevice());
        const QString notice = VideoPlayerComponent::kNoSoundDeviceText;
        MediaPlayer* player = m_page->component()->player();

        // Play: positions move.
        auto* button = m_page->component()->findChild<QAbstractButton*>(u"playPauseButton"_s);
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        const microseconds before = player->position();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), kPlayerWait);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > before + 300ms, kPlayerWait);
        QTRY_COMPARE(m_snackBars.count(notice), 1);
        QVERIFY(player->soundDeviceMissing());
        QCOMPARE(player->audioState().output, u"null"_s);

        // A tapped cue plays to its end and holds there.
        const SubtitleCue tapped = m_page->subtitleCues()[1];
        tapRow(m_page->columnSubtitleList(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(engine().holding(), kPlayerWait);
        QTRY_VERIFY(!player->isPlaying());
        QTRY_VERIFY(player->position() < tapped.endTime && player->position() > tapped.endTime - 200ms);
        QCOMPARE(m_snackBars.count(notice), 1);

        // The audio diagnosis says the same.
        test::LogCapture log;
        m_page->component()->findChild<QAbstractButton*>(u"settingsButton"_s)->click();
        PlayerSettingsSheet* sheet = m_page->settingsSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        sheet->rows()[int(PlayerSettingsSheet::Entry::audioDiagnosis)]->click();
        QTRY_COMPARE(m_snackBars.count(notice), 2);
        QVERIFY(!m_snackBars.contains(u"音频诊断已执行，请查看控制台日志"_s));
        QVERIFY(log.contains(u"output=null"_s));
    }

    // With a sound output of its own choosing (null here) nobody is told.
    void silentOutputIsNoMissingDevice()
    {
        showPage(QSize(1280, 720));
        MediaPlayer* player = m_page->component()->player();
        test::awaitTask(engine().playCue(m_page->subtitleCues()[0], false, true));
        QTRY_VERIFY_WITH_TIMEOUT(engine().holding(), kPlayerWait);
        QVERIFY(!player->soundDeviceMissing());
        QVERIFY(!m_snackBars.contains(VideoPlayerComponent::kNoSoundDeviceText));
    }

    void audioDiagnosisLogsTheRealAudioState()
    {
        showPage(QSize(1280, 720));
        test::LogCapture log;
        m_page->component()->engine()->diagnoseAudio();
        QVERIFY(log.contains(u"Audio Diagnosis: track=1, volume="_s));
        QVERIFY(log.contains(u"muted=false"_s));
    }
};

QTEST_MAIN(TstPlayerPagePlayback)
#include "tst_player_page_playback.moc"
