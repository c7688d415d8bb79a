// How the player page plays cues, on the real libmpv player and a generated
// clip: the loop switch against play-once, the speed presets and previews.
// The page's video view is never shown, so it opens nothing itself; the test
// gives its engine a player of its own.
#include "core/services/playback_speed_preferences_service.h"
#include "core/services/preferences_store.h"
#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"

#include <QTest>

#include <clocale>
#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using test::MediaFixtures;

class TstPlayerPagePlayback : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceSandbox> m_sandbox;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<PlayerPage> m_page;
    SegmentPlaybackCallbacks m_callbacks;
    QList<SubtitleCue> m_cues;

    SegmentPlaybackEngine& engine() { return *m_page->component()->engine(); }

    void openPage(bool looping)
    {
        m_preferences->setBool(PlayerPage::kLoopEnabledKey, looping);
        PlayerPageDependencies d;
        d.preferences = m_preferences.get();
        d.trackAction = [](const QString&, const AnalyticsParameters&) {};
        d.createComponent = [this](const Video& video, bool isLooping, std::optional<microseconds> start,
                                   SegmentPlaybackCallbacks callbacks, QWidget* parent) {
            m_callbacks = std::move(callbacks);
            VideoPlayerComponentDependencies componentDependencies;
            componentDependencies.preferences = m_preferences.get();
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
        m_page.reset();
        QTest::qWait(50); // commands still on their way complete before the player goes
        m_player.reset();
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
            QVERIFY(m_player->position() < cue.endTime);
            QVERIFY(m_player->position() > cue.endTime - 200ms);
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
};

QTEST_MAIN(TstPlayerPagePlayback)
#include "tst_player_page_playback.moc"
