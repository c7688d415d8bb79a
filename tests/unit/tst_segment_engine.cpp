// The segment playback engine against a scripted player.

#include "core/errors/app_error.h"
#include "core/preferences/preferences_store.h"
#include "features/player/application/segment_playback_engine.h"
#include "media/media_player.h"
#include "support/await_task.h"
#include "support/temp_home.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using parlowen::AnalyticsParameters;
using parlowen::AppError;
using parlowen::MediaPlayer;
using parlowen::MediaTrack;
using parlowen::PlayCueOptions;
using parlowen::PreferencesStore;
using parlowen::SegmentPlaybackCallbacks;
using parlowen::SegmentPlaybackEngine;
using parlowen::SubtitleCue;
using parlowen::Video;
using parlowen::test::TempHome;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Records every command. With `autoEvents` each command reports what a real
// player would (position and seek completion, playing state, rate) at once;
// positions while playing come only when the test reports them.
class FakePlayer final : public MediaPlayer {
public:
    // Starts the clock when the player is made, so each entry of callMs is milliseconds since
    // construction; timing tests subtract a reading taken just before they report a position.
    FakePlayer() { clock.start(); }

    // One entry per command, in the order the engine issued it, in the same text that seekTo and
    // the rate strings in the tests build. Tests clear it after setup so they compare only what
    // follows.
    QStringList calls;
    QElapsedTimer clock;
    // record() keeps this parallel to calls, so callMs[i] is the time of calls[i]; clear both
    // together or the indexes drift apart.
    QList<qint64> callMs; // when each call came, on `clock`
    // When false, play, pause and seek only record, and setRate emits no rateChanged. No
    // playingChanged, positionChanged or seekCompleted follows, so a test can leave a seek
    // unfinished and emit seekCompleted itself.
    bool autoEvents = true;
    // seek records first and only then throws, so a refused seek still appears in calls.
    bool failSeek = false;
    // A dropped seek is recorded but neither moves the position nor emits seekCompleted; each one
    // uses up one count.
    int dropSeeks = 0; // seeks that go nowhere, as a busy media engine may do
    // setRate throws before it assigns m_rate, so rate() keeps the earlier value after a refusal.
    bool failRate = false;
    // What libmpv does around a seek or a rate change: positions from where
    // playback was before, reported while the command is under way.
    bool resendPositionOnRate = false;   // the old position again on a rate change
    // The sleep comes after rateChanged and any resent position, so the engine gets those events
    // while its await of setRate is still pending.
    int rateDelayMs = 0;                 // the rate change answers this late
    // The sleep comes before setPlaying(false), so isPlaying() stays true this long after the
    // pause was issued; the latency tests use it as the media engine's round trip.
    int pauseDelayMs = 0;                // a pause takes effect this late
    // Each seek takes this list and empties it, so a test has to refill it before every seek that
    // should see stale positions.
    QList<microseconds> beforeSeekLands; // reported before the seek takes effect
    QList<microseconds> afterSeekLands;  // reported just after it took effect

    // Only records; it opens nothing and emits nothing.
    QCoro::Task<void> open(QString source) override
    {
        record("open " + source);
        co_return;
    }
    // Under autoEvents, playingChanged(true) is emitted before the task finishes, so the engine
    // sees playback start within its own await.
    QCoro::Task<void> play() override
    {
        record("play");
        if (autoEvents)
            setPlaying(true);
        co_return;
    }
    // The optional delay runs before the state changes; with autoEvents off, a pause leaves
    // isPlaying() as it was.
    QCoro::Task<void> pause() override
    {
        record("pause");
        if (pauseDelayMs > 0) {
            auto taking = QCoro::sleepFor(milliseconds(pauseDelayMs));
            co_await std::move(taking);
        }
        if (autoEvents)
            setPlaying(false);
        co_return;
    }
    // Order of effects: record, throw if failSeek, swallow if a drop is pending, and otherwise the
    // stale positions, the target, seekCompleted and the later stale positions. The engine
    // therefore sees the target position before it hears that the seek completed.
    QCoro::Task<void> seek(microseconds position) override
    {
        record(QStringLiteral("seek %1").arg(position.count()));
        if (failSeek)
            throw AppError("seek refused");
        if (dropSeeks > 0) {
            --dropSeeks;
            co_return;
        }
        if (autoEvents) {
            // std::exchange leaves the list empty before the loop, so these stale positions serve
            // this one seek only.
            for (const microseconds stale : std::exchange(beforeSeekLands, {}))
                report(stale);
            report(position);
            Q_EMIT seekCompleted();
            for (const microseconds stale : std::exchange(afterSeekLands, {}))
                report(stale);
        }
        co_return;
    }
    // Order: record, maybe throw, store the rate, rateChanged, optionally the old position, then
    // the delay.
    QCoro::Task<void> setRate(double rate) override
    {
        record(QStringLiteral("rate %1").arg(rate));
        if (failRate)
            throw AppError("rate refused");
        m_rate = rate;
        if (autoEvents)
            Q_EMIT rateChanged(rate);
        // This is outside the autoEvents check and re-sends wherever the player last was. In the
        // stale-position test that is a place past the cue the engine is about to seek to.
        if (resendPositionOnRate)
            report(m_position);
        if (rateDelayMs > 0) {
            auto answer = QCoro::sleepFor(milliseconds(rateDelayMs));
            co_await std::move(answer);
        }
        co_return;
    }
    // Volume and track changes are only recorded; no test here expects an event from them.
    QCoro::Task<void> setVolume(double volume) override
    {
        record(QStringLiteral("volume %1").arg(volume));
        co_return;
    }
    QCoro::Task<void> setAudioTrack(QString id) override
    {
        record("aid " + id);
        co_return;
    }
    QCoro::Task<void> setSubtitleTrack(QString id) override
    {
        record("sid " + id);
        co_return;
    }

    // The getters return the last values set through report, setPlaying, setDuration or setRate,
    // so the engine reads back exactly what the test last reported.
    bool isPlaying() const override { return m_playing; }
    microseconds position() const override { return m_position; }
    microseconds duration() const override { return m_duration; }
    double rate() const override { return m_rate; }
    // There are no tracks, so anything that selects a track from this list finds none.
    QList<MediaTrack> trackList() const override { return {}; }

    void record(const QString& call)
    {
        calls << call;
        callMs << clock.elapsed();
    }
    // The position is stored before the signal, so a handler that calls position() sees the new
    // value.
    void report(microseconds position)
    {
        m_position = position;
        Q_EMIT positionChanged(position);
    }
    // Emits only on a real change: setPlaying(false) on a paused player sends nothing, and that is
    // why tests can call it freely to force a state.
    void setPlaying(bool playing)
    {
        if (playing == m_playing)
            return;
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }
    // Unlike setPlaying, this emits on every call, even when the value is the same.
    void setDuration(microseconds duration)
    {
        m_duration = duration;
        Q_EMIT durationChanged(duration);
    }

private:
    // A new player is paused at zero with no duration and rate 1.0. The refused-boost test relies
    // on that 1.0 still being the speed.
    bool m_playing = false;
    microseconds m_position{0};
    microseconds m_duration{0};
    double m_rate = 1.0;
};

// Builds a cue from whole milliseconds, with its text set to its id. Tests that need microsecond
// ends overwrite endTime afterwards.
SubtitleCue cue(const QString& id, qint64 startMs, qint64 endMs)
{
    SubtitleCue c;
    c.id = id;
    c.startTime = milliseconds(startMs);
    c.endTime = milliseconds(endMs);
    c.text = id;
    return c;
}

// Three sentences with gaps, and a fourth right after the third.
QList<SubtitleCue> sentences()
{
    // Timeline used throughout: cue_1 runs 1–2 s, cue_2 3–4 s, cue_3 5–6 s and cue_4 6–7 s. With
    // its 80 ms tail, cue_2 ends in effect at 4.08 s, the hold point just before its end is 3.999
    // s, and cue_3 and cue_4 touch at 6 s.
    return {cue("cue_1", 1000, 2000), cue("cue_2", 3000, 4000), cue("cue_3", 5000, 6000), cue("cue_4", 6000, 7000)};
}

// Produces the text FakePlayer::seek records. For example, seekTo(3s) gives "seek 3000000",
// because the count is in microseconds.
QString seekTo(microseconds position)
{
    return QStringLiteral("seek %1").arg(position.count());
}

// Runs a task to completion through the shared helper. The task is moved in, so each task can be
// awaited only once.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return parlowen::test::awaitTask(std::move(task));
}

// An engine on a fake player with recorded callbacks.
struct Rig {
    // Members are built in declaration order, so the temporary home exists before the preferences
    // file path is made from it.
    TempHome home;
    PreferencesStore store{home.appData() + "/preferences.json"};
    // The player is declared before the engine, so it is destroyed after it and the engine never
    // outlives the player it is attached to.
    FakePlayer player;
    // Each list records one engine callback in call order, so tests can clear them and then check
    // only what a step produced.
    QList<std::optional<SubtitleCue>> subtitleChanges;
    QList<microseconds> positions;
    QList<bool> playingChanges;
    QList<QList<SubtitleCue>> loads;
    QList<std::pair<QString, AnalyticsParameters>> events;
    std::unique_ptr<SegmentPlaybackEngine> engine;

    // The looping flag is the page's own setting. precise switches on scheduled end timing, which
    // most state tests leave off so that only reported positions drive them.
    explicit Rig(bool looping = false, Video video = {}, bool precise = false)
    {
        // The lambdas capture this, so they write into this Rig's lists; the Rig owns the engine
        // and so outlives every callback.
        SegmentPlaybackCallbacks callbacks{
            .onSubtitleChanged = [this](const std::optional<SubtitleCue>& c) { subtitleChanges << c; },
            .onPositionChanged = [this](microseconds p) { positions << p; },
            .onSubtitlesLoaded = [this](const QList<SubtitleCue>& cues) { loads << cues; },
            .onPlayingChanged = [this](bool playing) { playingChanges << playing; },
        };
        // Analytics events go into events as name and parameter pairs, which the long-press test
        // compares.
        SegmentPlaybackEngine::Dependencies dependencies{
            .preferences = &store,
            .trackAction =
                [this](const QString& name, const AnalyticsParameters& p) {
                    events.append({name, p});
                },
        };
        engine = std::make_unique<SegmentPlaybackEngine>(std::move(video), looping, callbacks, dependencies);
        // The state machine is tested on reported positions alone; the
        // scheduled ends have tests of their own.
        engine->setPreciseEndTiming(precise);
        // Attaching, loading and marking as initialised all happen here, in this order. An engine
        // that skips markInitialized ignores commands, as the start-up test shows. The load also
        // produces the first entry in loads.
        engine->attachPlayer(&player);
        engine->setLoadedCues(sentences());
        engine->markInitialized();
    }

    // Plays the cue with this id from the engine's current list, then clears calls and callMs so
    // the test sees only the commands that follow the start.
    void playCue(const QString& id, std::optional<bool> loop, bool once, PlayCueOptions options = {})
    {
        const auto& cues = engine->cues();
        for (const SubtitleCue& c : cues) {
            if (c.id == id) {
                await(engine->playCue(c, loop, once, options));
                player.calls.clear();
                player.callMs.clear();
                return;
            }
        }
        // Reached only when no cue in the engine's list has this id.
        QFAIL("no such cue");
    }
};

} // namespace

class TstSegmentEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect the cue end plus an 80 ms tail, cut to 20 ms before the next cue's start
    // when that comes sooner. The cut applies only when the next cue starts at least 20 ms after
    // the target's start and the target is in the list. With exact bounds, or an end before the
    // start, the bare cue end is returned.
    void effectiveEnd_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endUs");
        QTest::addColumn<qint64>("nextStartUs"); // -1: no next cue
        QTest::addColumn<bool>("inList");
        // true asks for the plain cue end with no tail and no limit.
        QTest::addColumn<bool>("exactBounds");
        QTest::addColumn<qint64>("expectedUs");
        // 12.050 s − 20 ms = 12.030 s, which is earlier than the tail end of 12.080 s, so the
        // limit wins.
        QTest::newRow("next cue 50 ms later: 20 ms before it")
            << qint64(10000) << qint64(12000000) << qint64(12050000) << true << false << qint64(12030000);
        QTest::newRow("next cue 200 ms later: 80 ms tail")
            << qint64(10000) << qint64(12000000) << qint64(12200000) << true << false << qint64(12080000);
        // Limit 11.980 s, which falls even before the cue's own end.
        QTest::newRow("back to back: 20 ms before the end")
            << qint64(10000) << qint64(12000000) << qint64(12000000) << true << false << qint64(11980000);
        QTest::newRow("limit equal to the tail")
            << qint64(10000) << qint64(12000000) << qint64(12100000) << true << false << qint64(12080000);
        // The next cue at 10.010 s is earlier than start + 20 ms (10.020 s), so it sets no limit
        // and the tail stands.
        QTest::newRow("next cue starts before start + 20 ms: no limit")
            << qint64(10000) << qint64(12000000) << qint64(10010000) << true << false << qint64(12080000);
        QTest::newRow("last cue") << qint64(10000) << qint64(12000000) << qint64(-1) << true << false
                                  << qint64(12080000);
        QTest::newRow("zero length, no next cue")
            << qint64(10000) << qint64(10000000) << qint64(-1) << true << false << qint64(10080000);
        QTest::newRow("exact bounds") << qint64(10000) << qint64(12000000) << qint64(12050000) << true << true
                                      << qint64(12000000);
        QTest::newRow("not in the list: tail, no limit")
            << qint64(10000) << qint64(12000000) << qint64(12050000) << false << false << qint64(12080000);
        // The end of 9.9 s lies before the start of 10 s and comes back unchanged, with no tail
        // added.
        QTest::newRow("end far before start: the cue end")
            << qint64(10000) << qint64(9900000) << qint64(-1) << true << false << qint64(9900000);
        // 12.040001 s − 20 ms = 12.020001 s, which is under the tail end of 12.0805 s; no digit is
        // rounded off.
        QTest::newRow("microseconds kept")
            << qint64(10000) << qint64(12000500) << qint64(12040001) << true << false << qint64(12020001);
    }

    // A cue at 0–0.5 s always comes first, a next cue (when nextStartUs is not −1) lasts 1 s, and
    // the target is built with a zero end that is then overwritten in microseconds.
    void effectiveEnd()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, endUs);
        QFETCH(qint64, nextStartUs);
        QFETCH(bool, inList);
        QFETCH(bool, exactBounds);
        QFETCH(qint64, expectedUs);

        Rig rig;
        SubtitleCue target = cue("target", startMs, 0);
        target.endTime = microseconds(endUs);
        QList<SubtitleCue> cues{cue("before", 0, 500)};
        if (inList)
            cues << target;
        if (nextStartUs >= 0) {
            SubtitleCue next = cue("next", 0, 0);
            next.startTime = microseconds(nextStartUs);
            next.endTime = next.startTime + 1s;
            cues << next;
        }
        // Replaces the Rig's four sentences with this list for the computation.
        rig.engine->updateSubtitles(cues);
        QCOMPARE(rig.engine->computeEffectiveEnd(target, exactBounds).count(), expectedUs);
    }

    // cue_3 starts a whole second after cue_2 ends, so nothing limits the tail and the effective
    // end is 4.0 s + 80 ms = 4.08 s.
    void playCueStartsASegment()
    {
        Rig rig;
        await(rig.engine->playCue(sentences()[1], std::nullopt, false, {.speed = 0.75}));
        // The rate is set before the seek and play, so the cue is heard at its speed from the
        // first frame.
        QCOMPARE(rig.player.calls, QStringList({"rate 0.75", seekTo(3s), "play"}));
        QCOMPARE(rig.engine->segmentStart(), microseconds(3s));
        QCOMPARE(rig.engine->segmentEnd(), microseconds(4s));
        QCOMPARE(rig.engine->effectiveEnd(), microseconds(4080ms));
        QCOMPARE(rig.engine->playbackSpeed(), 0.75);
        // The speed of one cue is not stored.
        QVERIFY(!rig.store.contains(SegmentPlaybackEngine::kPlaybackSpeedKey));
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_2"));
    }

    // The engine is attached but never marked initialised. None of the four commands reaches the
    // player and no segment starts.
    void commandsBeforeStartUpAreIgnored()
    {
        Rig rig;
        SegmentPlaybackEngine fresh(Video{}, false, {}, {.preferences = &rig.store, .trackAction = {}});
        fresh.attachPlayer(&rig.player);
        await(fresh.playCue(sentences()[0], true, false));
        await(fresh.seekToTime(2s));
        await(fresh.jumpToCueStart(sentences()[1]));
        await(fresh.play());
        QVERIFY(rig.player.calls.isEmpty());
        QVERIFY(!fresh.segmentStart());
    }

    // Cue 0–2 s with no next cue: the effective end is 2.08 s and the hold point is 1 ms before
    // the cue end, 1.999 s. The first hold seek is dropped and the player stays at 2.08 s.
    void aHoldSeekThatDidNotLandIsMadeAgain()
    {
        Rig rig;
        SubtitleCue only = cue("only", 0, 0);
        only.endTime = 2s;
        rig.engine->updateSubtitles({only});
        await(rig.engine->playCue(only, std::nullopt, true));
        rig.player.calls.clear();
        rig.player.dropSeeks = 1;
        const microseconds end = *rig.engine->effectiveEnd();
        rig.player.report(end);
        QCOMPARE(rig.player.calls, QStringList({"pause", seekTo(1'999ms)}));
        QCOMPARE(rig.player.position(), end); // the seek went nowhere
        // QTRY polls the event loop, which lets the engine's delayed hold check notice the
        // position and seek once more.
        QTRY_COMPARE(rig.player.calls, QStringList({"pause", seekTo(1'999ms), seekTo(1'999ms)}));
        QCOMPARE(rig.player.position(), 1'999ms);
        // Landed: no further seek.
        QTest::qWait(int(SegmentPlaybackEngine::kHoldCheckDelay.count()) + 200); // real time past the hold check
        // The second seek landed at 1.999 s, so the check that ran after it added nothing.
        QCOMPARE(rig.player.calls.size(), 3);
    }

    // A cue ending at 500 µs would have its hold point 1 ms before the end at −500 µs; the row
    // expects 0.
    void playOnceHoldsJustBeforeTheCueEnd_data()
    {
        QTest::addColumn<qint64>("endUs");
        QTest::addColumn<qint64>("holdUs");
        QTest::newRow("cue ending at 2 s") << qint64(2000000) << qint64(1999000);
        QTest::newRow("cue ending at 0.0005 s") << qint64(500) << qint64(0);
    }

    void playOnceHoldsJustBeforeTheCueEnd()
    {
        QFETCH(qint64, endUs);
        QFETCH(qint64, holdUs);
        Rig rig;
        SubtitleCue only = cue("only", 0, 0);
        only.endTime = microseconds(endUs);
        rig.engine->updateSubtitles({only});
        await(rig.engine->playCue(only, std::nullopt, true));
        rig.player.calls.clear();
        rig.subtitleChanges.clear();

        const microseconds end = *rig.engine->effectiveEnd();
        // One microsecond short of the effective end triggers nothing, so the end itself is the
        // first position that acts.
        rig.player.report(end - 1us);
        QVERIFY(rig.player.calls.isEmpty());
        rig.player.report(end);
        QCOMPARE(rig.player.calls, QStringList({"pause", seekTo(microseconds(holdUs))}));
        // The hold ends the segment and the play-once mode but keeps the cue current, and no
        // subtitle change is reported.
        QVERIFY(rig.engine->holding());
        QVERIFY(!rig.engine->segmentStart());
        QVERIFY(!rig.engine->playOnce());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("only"));
        QVERIFY(rig.subtitleChanges.isEmpty());
        // The page sees the untouched position of the event and the hold point.
        QVERIFY(rig.positions.contains(end));
        QVERIFY(rig.positions.contains(microseconds(holdUs)));
        QCOMPARE(rig.engine->currentPosition(), microseconds(holdUs));

        // A late event at the old end does nothing more.
        rig.player.calls.clear();
        // The segment is already over, so a position past the old end starts no second hold.
        rig.player.report(end + 10ms);
        QVERIFY(rig.player.calls.isEmpty());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("only"));

        // play() goes on freely from the hold point.
        await(rig.engine->play());
        // Playing from a hold issues only "play"; the player resumes from 3.999 s-like hold points
        // without a new seek.
        QCOMPARE(rig.player.calls, QStringList({"play"}));
        QVERIFY(!rig.engine->holding());
    }

    // The player rests (or plays on) past the cue when it is played once at
    // another speed: whatever the player still reports from there must not
    // end the new segment before its seek, or the cue plays on for ever.
    void positionsFromBeforeTheCueSeekNeverEndIt_data()
    {
        QTest::addColumn<bool>("precise");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("stale");
        for (const bool precise : {false, true}) {
            const char* mode = precise ? "scheduled" : "positions only";
            QTest::addRow("old position re-sent on the rate change, %s", mode) << precise << false << "rate";
            QTest::addRow("old position while the seek is under way, %s", mode) << precise << false << "seeking";
            QTest::addRow("old position just after the seek, %s", mode) << precise << true << "after seek";
        }
        QTest::addRow("schedule still running from the old position") << true << true << "schedule";
    }

    void positionsFromBeforeTheCueSeekNeverEndIt()
    {
        QFETCH(bool, precise);
        QFETCH(bool, playing);
        QFETCH(QString, stale);
        Rig rig(false, {}, precise);
        // The player is parked at 4.5 s, beyond cue_2's effective end, so any stale report of it
        // would look like the end of the new segment.
        const microseconds past = 4500ms; // after cue_2 (3.0 - 4.0 s, effective end 4.08 s)
        rig.player.report(past);
        rig.player.setPlaying(playing);
        rig.player.calls.clear();
        rig.player.resendPositionOnRate = stale == "rate";
        // The 30 ms rate delay keeps the engine waiting on setRate while the stale position or a
        // running schedule acts.
        rig.player.rateDelayMs = stale == "schedule" || stale == "rate" ? 30 : 0;
        if (stale == "seeking")
            rig.player.beforeSeekLands = {past, past + 40ms};
        if (stale == "after seek")
            rig.player.afterSeekLands = {past};

        // Two rounds: 2.0 starts from the parked position, and 1.0 starts from the hold the first
        // round ended in.
        for (const double rate : {2.0, 1.0}) {
            rig.player.calls.clear();
            await(rig.engine->playCue(sentences()[1], std::nullopt, true, {.speed = rate}));
            // The stale position arrives between "rate" and the seek, yet the calls show only the
            // expected three, with no pause or hold seek among them.
            QCOMPARE(rig.player.calls, QStringList({QStringLiteral("rate %1").arg(rate), seekTo(3s), "play"}));
            QVERIFY(!rig.engine->holding());
            QCOMPARE(rig.engine->segmentStart(), microseconds(3s));
            QVERIFY(rig.engine->playOnce());

            // The segment still ends in a hold where it should.
            rig.player.calls.clear();
            rig.player.report(3500ms);
            QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_2"));
            // 4.08 s is cue_2's effective end: the hold pauses and seeks 1 ms before its 4.0 s
            // end.
            rig.player.report(4080ms);
            QCOMPARE(rig.player.calls, QStringList({"pause", seekTo(3999ms)}));
            QVERIFY(rig.engine->holding());
            // Parks the player past the cue again and refills the stale lists, which the seek
            // emptied, so the second round meets the same conditions.
            rig.player.report(past); // back past the cue for the next round
            rig.player.setPlaying(playing);
            if (stale == "seeking")
                rig.player.beforeSeekLands = {past, past + 40ms};
            if (stale == "after seek")
                rig.player.afterSeekLands = {past};
        }
    }

    // A cue tapped again while the rate change of the previous tap is still
    // under way: only the later one seeks and plays.
    void aLaterPlayCueSupersedesOneStillWaiting()
    {
        // The first start's rate change sleeps 50 ms. The second start, which has no speed of its
        // own, takes over meanwhile, so only "rate 2" shows from the first and only the second
        // seeks to cue_3's 5 s and plays.
        Rig rig;
        rig.player.rateDelayMs = 50;
        auto first = rig.engine->playCue(sentences()[0], std::nullopt, true, {.speed = 2.0});
        rig.player.rateDelayMs = 0;
        await(rig.engine->playCue(sentences()[2], std::nullopt, true));
        // Finishing the first task afterwards must add no seek or play of its own.
        await(std::move(first));
        QCOMPARE(rig.player.calls, QStringList({"rate 2", seekTo(5s), "play"}));
        QCOMPARE(rig.engine->segmentStart(), microseconds(5s));
    }

    // A played cue whose seek never reports back is sought again, and in the
    // end its segment ends on positions rather than playing on.
    void aCueSeekThatNeverReportsBackIsMadeAgain()
    {
        // The seek is dropped while the player sits at 4.5 s, so no position ever confirms the
        // start at 3 s until the engine seeks again.
        Rig rig;
        rig.player.report(4500ms);
        rig.player.calls.clear();
        rig.player.dropSeeks = 1;
        await(rig.engine->playCue(sentences()[1], std::nullopt, true));
        QCOMPARE(rig.player.calls, QStringList({seekTo(3s), "play"}));
        QTRY_COMPARE(rig.player.calls, QStringList({seekTo(3s), "play", seekTo(3s)}));
        rig.player.report(4080ms);
        // After the repeated seek lands at 3 s, reaching 4.08 s holds as usual; mid(3) skips the
        // three start commands.
        QCOMPARE(rig.player.calls.mid(3), QStringList({"pause", seekTo(3999ms)}));
    }

    // 2.04 s lies within cue_1's tail (2.0–2.08 s) and does nothing. 2.08 s is the effective end
    // and seeks back to 1 s, with no "play" because the player is still playing. No round ever
    // reports a subtitle change.
    void loopingReturnsToTheStartEveryTime()
    {
        Rig rig(/*looping=*/true);
        rig.playCue("cue_1", std::nullopt, false);
        rig.subtitleChanges.clear();
        for (int round = 0; round < 3; ++round) {
            rig.player.report(1500ms);
            rig.player.report(2040ms); // in the tail
            QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_1"));
            QVERIFY(rig.player.calls.isEmpty());
            rig.player.report(2080ms);
            QCOMPARE(rig.player.calls, QStringList({seekTo(1s)}));
            rig.player.calls.clear();
        }
        QVERIFY(rig.subtitleChanges.isEmpty());
        QVERIFY(rig.engine->segmentStart());
    }

    // An override given with the cue beats the page setting in both directions.
    void loopOverrideDecides_data()
    {
        QTest::addColumn<bool>("pageLooping");
        QTest::addColumn<int>("loopOverride"); // -1 none, 0 false, 1 true
        QTest::addColumn<bool>("loops");
        QTest::newRow("page loop, no override") << true << -1 << true;
        QTest::newRow("no page loop, no override") << false << -1 << false;
        QTest::newRow("override on") << false << 1 << true;
        QTest::newRow("override off") << true << 0 << false;
    }

    void loopOverrideDecides()
    {
        QFETCH(bool, pageLooping);
        QFETCH(int, loopOverride);
        QFETCH(bool, loops);
        Rig rig(pageLooping);
        // Maps −1, 0 and 1 to no override, false and true.
        rig.playCue("cue_1", loopOverride < 0 ? std::nullopt : std::optional<bool>(loopOverride == 1), false);
        rig.player.report(2080ms);
        if (loops) {
            QCOMPARE(rig.player.calls, QStringList({seekTo(1s)}));
            QVERIFY(rig.engine->segmentStart());
        } else {
            // Pass-through: the segment ends and playback runs on.
            QVERIFY(rig.player.calls.isEmpty());
            QVERIFY(!rig.engine->segmentStart());
            rig.player.report(2500ms);
            QCOMPARE(rig.engine->currentCue(), std::nullopt);
        }
    }

    // Switching looping off during a looping segment stores an override of false and turns the
    // segment into play-once, so its end becomes a hold at 3.999 s instead of a turn.
    void loopSwitchedOffMidSegmentEndsInAHold()
    {
        Rig rig(true);
        rig.playCue("cue_2", std::nullopt, false);
        rig.player.report(3500ms);
        rig.engine->setLooping(false);
        QCOMPARE(rig.engine->loopOverride(), std::optional<bool>(false));
        QVERIFY(rig.engine->playOnce());
        rig.player.report(4080ms);
        QCOMPARE(rig.player.calls, QStringList({"pause", seekTo(3999ms)}));
        QVERIFY(rig.engine->holding());
    }

    // The player is paused inside cue_2 at 3.5 s. Switching looping on only arms a segment for
    // that cue (3 s to 4.08 s), sends no command and sets no override.
    void loopSwitchedOnWhilePausedOnlyArms()
    {
        Rig rig(false);
        rig.player.report(3500ms);
        rig.player.calls.clear();
        rig.engine->setLooping(true);
        QVERIFY(rig.player.calls.isEmpty());
        QCOMPARE(rig.engine->segmentStart(), microseconds(3s));
        QCOMPARE(rig.engine->effectiveEnd(), microseconds(4080ms));
        QCOMPARE(rig.engine->loopOverride(), std::nullopt);
        QVERIFY(!rig.engine->playOnce());
        // It acts once playback gets there.
        rig.player.report(4080ms);
        QCOMPARE(rig.player.calls, QStringList({seekTo(3s)}));
    }

    // At 2.5 s no cue is current, so there is no segment to arm and only the flag changes.
    void loopSwitchedOnWithoutACueChangesOnlyTheFlag()
    {
        Rig rig(false);
        rig.player.report(2500ms); // between cues
        rig.player.calls.clear();
        rig.engine->setLooping(true);
        QVERIFY(rig.engine->isLooping());
        QVERIFY(!rig.engine->segmentStart());
        QVERIFY(rig.player.calls.isEmpty());
    }

    // Both 2.0 s (the cue end) and 2.079 s are still short of 2.08 s, so cue_1 stays current and
    // no change reaches the page.
    void tailAndGapsKeepTheCue()
    {
        Rig rig(true);
        rig.playCue("cue_1", std::nullopt, false);
        rig.subtitleChanges.clear();
        rig.player.report(2000ms); // exactly the cue end
        rig.player.report(2079ms);
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_1"));
        QVERIFY(rig.subtitleChanges.isEmpty());
    }

    // With no segment running, each crossing produces one change: cue_1 at 1.5 s, none in the gap
    // at 2.5 s, and cue_2 exactly at its 3.0 s start.
    void freePlayTracksCuesAndGaps()
    {
        Rig rig;
        rig.player.report(1500ms);
        rig.player.report(2500ms);
        rig.player.report(3000ms);
        QCOMPARE(rig.subtitleChanges.size(), 3);
        QCOMPARE(rig.subtitleChanges[0]->id, QStringLiteral("cue_1"));
        QCOMPARE(rig.subtitleChanges[1], std::nullopt);
        QCOMPARE(rig.subtitleChanges[2]->id, QStringLiteral("cue_2"));
    }

    // "play" follows the seek only when the player was playing before it.
    void freeSeekEndsTheSegment_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("paused") << false << QStringList({seekTo(5500ms)});
        QTest::newRow("playing") << true << QStringList({seekTo(5500ms), "play"});
    }

    // A seek to 5.5 s, inside cue_3, ends even a looping play-once segment. The position and cue
    // are set at once, and the position reaches the page.
    void freeSeekEndsTheSegment()
    {
        QFETCH(bool, playing);
        QFETCH(QStringList, calls);
        Rig rig(true);
        rig.playCue("cue_1", std::nullopt, true);
        if (!playing)
            rig.player.setPlaying(false);
        rig.player.calls.clear();
        rig.positions.clear();
        await(rig.engine->seekToTime(5500ms));
        QCOMPARE(rig.player.calls, calls);
        QVERIFY(!rig.engine->segmentStart());
        QVERIFY(!rig.engine->playOnce());
        QCOMPARE(rig.engine->currentPosition(), microseconds(5500ms));
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_3"));
        QVERIFY(rig.positions.contains(microseconds(5500ms)));
    }

    void aFailedSeekIsLoggedAndTheSeekGoesOn()
    {
        Rig rig;
        rig.player.failSeek = true;
        // The expected debug message must be registered before the call that logs it.
        QTest::ignoreMessage(QtDebugMsg, "Seek failed: seek refused");
        await(rig.engine->seekToTime(3500ms));
        // The seek failed, but the engine still takes 3.5 s as its position and cue_2 as its cue.
        QCOMPARE(rig.engine->currentPosition(), microseconds(3500ms));
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_2"));

        QTest::ignoreMessage(QtDebugMsg, "Jump seek failed: seek refused");
        // The jump goes from cue_2 to cue_3 despite the refused seek, and logs under its own text.
        await(rig.engine->jumpToNextCue());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_3"));
    }

    // Rows expect the previous cue to be the one before the current cue when there is one (cue_3
    // for 6.5 s in cue_4), or else the last one before the position. The next cue is the first one
    // starting after the position or the current cue.
    void nextAndPrevious_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QString>("current"); // "" none
        QTest::addColumn<QString>("next");    // "" none
        QTest::addColumn<QString>("previous");
        QTest::newRow("inside a middle cue") << qint64(3500) << "cue_2"
                                             << "cue_3"
                                             << "cue_1";
        QTest::newRow("last cue, position in it") << qint64(6500) << "cue_4"
                                                  << ""
                                                  << "cue_3";
        QTest::newRow("first cue") << qint64(1500) << "cue_1"
                                   << "cue_2"
                                   << "";
        QTest::newRow("gap, no current cue") << qint64(2500) << ""
                                             << "cue_2"
                                             << "cue_1";
        QTest::newRow("before everything") << qint64(500) << ""
                                           << "cue_1"
                                           << "";
        QTest::newRow("after everything") << qint64(8000) << ""
                                          << ""
                                          << "cue_4";
    }

    void nextAndPrevious()
    {
        QFETCH(qint64, positionMs);
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        Rig rig;
        rig.player.report(milliseconds(positionMs));
        // An empty string stands for no current cue in the comparison.
        QCOMPARE(rig.engine->currentCue() ? rig.engine->currentCue()->id : QString(), current);
        const auto foundNext = rig.engine->findNextCue();
        const auto foundPrevious = rig.engine->findPreviousCue();
        QCOMPARE(foundNext ? foundNext->id : QString(), next);
        QCOMPARE(foundPrevious ? foundPrevious->id : QString(), previous);
    }

    // With no cues, both searches find nothing and a jump sends no command.
    void nextAndPreviousWithoutCues()
    {
        Rig rig;
        rig.engine->updateSubtitles({});
        QCOMPARE(rig.engine->findNextCue(), std::nullopt);
        QCOMPARE(rig.engine->findPreviousCue(), std::nullopt);
        rig.player.calls.clear();
        await(rig.engine->jumpToNextCue());
        QVERIFY(rig.player.calls.isEmpty());
    }

    // After the seek, the jump re-issues whichever of play or pause matches the earlier state.
    void jumpKeepsThePlayingState_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("paused") << false << QStringList({seekTo(3s), "pause"});
        QTest::newRow("playing") << true << QStringList({seekTo(3s), "play"});
    }

    // From 1.5 s in cue_1, the next cue is cue_2 at 3 s. The jump reports the cue and the position
    // but starts no segment.
    void jumpKeepsThePlayingState()
    {
        QFETCH(bool, playing);
        QFETCH(QStringList, calls);
        Rig rig;
        rig.player.report(1500ms);
        rig.player.setPlaying(playing);
        rig.player.calls.clear();
        rig.subtitleChanges.clear();
        await(rig.engine->jumpToNextCue());
        QCOMPARE(rig.player.calls, calls);
        QVERIFY(!rig.engine->segmentStart());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_2"));
        QCOMPARE(rig.subtitleChanges.last()->id, QStringLiteral("cue_2"));
        QCOMPARE(rig.positions.last(), microseconds(3s));
    }

    // The rows expect 1.0, 0.75, 0.5, 1.25, then 1.5 to 2.0 and 2.0 back to 1.0; a speed outside
    // the presets, such as 0.6, goes to 1.0.
    void speedCycle_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("1.0") << 1.0 << 0.75;
        QTest::newRow("0.75") << 0.75 << 0.5;
        QTest::newRow("0.5") << 0.5 << 1.25;
        QTest::newRow("1.5") << 1.5 << 2.0;
        QTest::newRow("2.0 wraps") << 2.0 << 1.0;
        QTest::newRow("0.6 is no preset") << 0.6 << 1.0;
    }

    // setPlaybackSpeed sends nothing to the player, since calls holds only the cycle's one rate
    // change. Unlike a cue's own speed, the cycled speed is saved in preferences.
    void speedCycle()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        Rig rig;
        rig.engine->setPlaybackSpeed(from);
        await(rig.engine->cyclePlaybackSpeed());
        QCOMPARE(rig.engine->playbackSpeed(), to);
        QCOMPARE(rig.player.calls, QStringList({QStringLiteral("rate %1").arg(to)}));
        QCOMPARE(rig.store.getDouble(SegmentPlaybackEngine::kPlaybackSpeedKey), std::optional<double>(to));
    }

    // Without a stored value, the right side boosts to 1.5 and the left to 0.5. A stored value is
    // taken as it is, even 3.0.
    void longPressBoostsAndRestores_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<QVariant>("stored"); // double, or invalid: nothing stored
        QTest::addColumn<double>("target");
        QTest::newRow("right, default") << false << QVariant() << 1.5;
        QTest::newRow("left, default") << true << QVariant() << 0.5;
        QTest::newRow("right, stored 3.0 used unchecked") << false << QVariant(3.0) << 3.0;
        QTest::newRow("left, stored 0.75") << true << QVariant(0.75) << 0.75;
    }

    void longPressBoostsAndRestores()
    {
        QFETCH(bool, left);
        QFETCH(QVariant, stored);
        QFETCH(double, target);
        Rig rig;
        // Each side reads its own preference key.
        if (stored.isValid())
            rig.store.setDouble(left ? "player_slow_play_speed" : "player_fast_play_speed", stored.toDouble());
        // The speed before the press came from one cue's own speed.
        rig.playCue("cue_1", std::nullopt, false, {.speed = 0.75});

        await(rig.engine->handleLongPressStart(left));
        QCOMPARE(rig.player.calls, QStringList({QStringLiteral("rate %1").arg(target)}));
        QVERIFY(rig.engine->longPressActive());
        QVERIFY(rig.engine->showSpeedBadge());
        QCOMPARE(rig.engine->longPressTargetSpeed(), std::optional<double>(target));
        QCOMPARE(rig.engine->playbackSpeed(), target);
        // The running segment goes on.
        QVERIFY(rig.engine->segmentStart());

        // A second press while one is active is ignored.
        await(rig.engine->handleLongPressStart(!left));
        QCOMPARE(rig.player.calls.size(), 1);

        // The release goes back to 0.75, the speed that ran before the press, and saves no
        // playback speed.
        await(rig.engine->restoreLongPressSpeed());
        QCOMPARE(rig.player.calls.last(), QStringLiteral("rate 0.75"));
        QCOMPARE(rig.engine->playbackSpeed(), 0.75);
        QVERIFY(!rig.engine->longPressActive());
        QVERIFY(!rig.engine->showSpeedBadge());
        QCOMPARE(rig.engine->speedBeforeLongPress(), std::nullopt);
        QVERIFY(!rig.store.contains(SegmentPlaybackEngine::kPlaybackSpeedKey));

        // The start event carries the earlier speed, the boost and the side; the end event carries
        // only the speed returned to.
        QCOMPARE(rig.events.size(), 2);
        QCOMPARE(rig.events[0].first, SegmentPlaybackEngine::kBoostStartEvent);
        QCOMPARE(rig.events[0].second,
                 AnalyticsParameters(
                     {{"original_speed", 0.75}, {"target_speed", target}, {"side", left ? "left" : "right"}}));
        QCOMPARE(rig.events[1].first, SegmentPlaybackEngine::kBoostEndEvent);
        QCOMPARE(rig.events[1].second, AnalyticsParameters({{"target_speed", 0.75}}));

        // A release without an active boost and without a saved speed does nothing.
        rig.player.calls.clear();
        // The boost has ended and its saved speed is cleared, so a second release sends nothing
        // and logs nothing.
        await(rig.engine->restoreLongPressSpeed());
        QVERIFY(rig.player.calls.isEmpty());
        QCOMPARE(rig.events.size(), 2);
    }

    // The player refuses the rate change, and the engine keeps neither the boost flag, the badge
    // nor a saved speed; the speed stays at the player's starting 1.0.
    void aRefusedBoostLeavesNoBoost()
    {
        Rig rig;
        rig.player.failRate = true;
        await(rig.engine->handleLongPressStart(false));
        QVERIFY(!rig.engine->longPressActive());
        QVERIFY(!rig.engine->showSpeedBadge());
        QCOMPARE(rig.engine->speedBeforeLongPress(), std::nullopt);
        QCOMPARE(rig.engine->playbackSpeed(), 1.0);
    }

    // Disposing returns a running boost to the speed before it ("rate 1"), and after that, player
    // positions no longer reach the page.
    void disposingRestoresABoostAndIgnoresEvents()
    {
        Rig rig;
        await(rig.engine->handleLongPressStart(false));
        rig.player.calls.clear();
        rig.engine->dispose();
        QCOMPARE(rig.player.calls, QStringList({"rate 1"}));
        const int before = rig.positions.size();
        rig.player.report(3500ms);
        QCOMPARE(rig.positions.size(), before);
    }

    // At 3.5 s, cue_2 is current. A list with its text edited reports the new cue once, and the
    // identical list a second time reports nothing.
    void editedCuesReachThePage()
    {
        Rig rig;
        rig.player.report(3500ms);
        rig.subtitleChanges.clear();
        QList<SubtitleCue> edited = sentences();
        edited[1].text = "edited";
        rig.engine->updateSubtitles(edited);
        QCOMPARE(rig.subtitleChanges.size(), 1);
        QCOMPARE(rig.subtitleChanges[0]->text, QStringLiteral("edited"));
        // The same list again changes nothing.
        rig.engine->updateSubtitles(edited);
        QCOMPARE(rig.subtitleChanges.size(), 1);
    }

    void callbacksForPlayingStateAndLoads()
    {
        Rig rig;
        // The Rig's own setLoadedCues has already produced the first load.
        QCOMPARE(rig.loads.size(), 1);
        QCOMPARE(rig.loads[0].size(), 4);
        // Reporting a load with an empty list reaches the callback but leaves the engine's four
        // cues in place.
        rig.engine->reportSubtitlesLoaded({});
        QCOMPARE(rig.loads.size(), 2);
        QCOMPARE(rig.engine->cues().size(), 4);

        rig.player.setPlaying(true);
        rig.player.setPlaying(false);
        QCOMPARE(rig.playingChanges, QList<bool>({true, false}));
        QVERIFY(!rig.engine->isPlaying());
    }

    // The rows expect the player's reported duration first, then the video's, then the last cue's
    // end (7 s for cue_4), and finally 0.
    void totalDuration_data()
    {
        QTest::addColumn<qint64>("reportedMs");
        QTest::addColumn<qint64>("videoMs");
        QTest::addColumn<bool>("withCues");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("reported") << qint64(9000) << qint64(8000) << true << qint64(9000);
        QTest::newRow("the video's") << qint64(0) << qint64(8000) << true << qint64(8000);
        QTest::newRow("the last cue's end") << qint64(0) << qint64(0) << true << qint64(7000);
        QTest::newRow("nothing") << qint64(0) << qint64(0) << false << qint64(0);
    }

    void totalDuration()
    {
        QFETCH(qint64, reportedMs);
        QFETCH(qint64, videoMs);
        QFETCH(bool, withCues);
        QFETCH(qint64, expectedMs);
        Video video;
        video.duration = milliseconds(videoMs);
        Rig rig(false, video);
        if (!withCues)
            rig.engine->updateSubtitles({});
        // Zero stands for no reported duration, so setDuration is called only for a real value.
        if (reportedMs)
            rig.player.setDuration(milliseconds(reportedMs));
        QCOMPARE(rig.engine->effectiveTotalDuration(), microseconds(milliseconds(expectedMs)));
    }

    // The preferred start is applied when the duration arrives: it seeks there and pauses. The
    // later position of 3.6 s does not repeat it.
    void initialSeekOnce()
    {
        Rig rig;
        rig.engine->setPreferredInitialPosition(3500ms);
        rig.player.setDuration(8s);
        QCOMPARE(rig.player.calls, QStringList({seekTo(3500ms), "pause"}));
        QVERIFY(rig.engine->initialSeekApplied());
        rig.player.report(3600ms);
        QCOMPARE(rig.player.calls.size(), 2);
    }

    // The loader hands over cues without a lookup while the start position's
    // seek is under way; the paused player then reports no more positions.
    void cuesThatCameDuringTheInitialSeekFindTheirCue()
    {
        Rig rig;
        // Empties the cue list first, so the initial seek starts with nothing to look up.
        rig.engine->setLoadedCues({});
        // The 200 ms pause keeps the initial seek unfinished while the cues arrive.
        rig.player.pauseDelayMs = 200;
        rig.engine->setPreferredInitialPosition(3500ms);
        rig.player.setDuration(8s);
        QCOMPARE(rig.player.calls, QStringList({seekTo(3500ms), "pause"}));
        // The seek and pause have been issued, but until the pause returns the start does not
        // count as applied.
        QVERIFY(!rig.engine->initialSeekApplied());
        QVERIFY(!rig.engine->currentCue());
        rig.engine->setLoadedCues(sentences());
        // Once the pause returns, cue_2 is found for 3.5 s with no new position report and no
        // further command.
        QTRY_VERIFY(rig.engine->initialSeekApplied());
        QVERIFY(rig.engine->currentCue());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_2"));
        QCOMPARE(rig.player.calls.size(), 2);
    }

    // ---- The end of the media ----------------------------------------------

    void endOfMediaInsideASegment_data()
    {
        QTest::addColumn<bool>("once");
        QTest::addColumn<QStringList>("calls");
        // Looping goes back to cue_4's 6 s start and, because the player rests at the end, plays
        // again; play-once holds at 6.999 s.
        QTest::newRow("loop goes back and plays on") << false << QStringList({seekTo(6s), "play"});
        QTest::newRow("play once holds") << true << QStringList({"pause", seekTo(6999ms)});
    }

    void endOfMediaInsideASegment()
    {
        QFETCH(bool, once);
        QFETCH(QStringList, calls);
        Rig rig(true);
        // The media ends at 7.02 s, before cue_4's effective end of 7.08 s, so no position can
        // reach that end.
        rig.player.setDuration(7020ms); // the last cue's tail runs past the end
        rig.playCue("cue_4", std::nullopt, once);
        // 7.02 s is still short of 7.08 s, so only the end-of-file signal can close the segment.
        rig.player.report(7020ms);
        QVERIFY(rig.player.calls.isEmpty());
        // The player comes to rest at the end ("keep-open").
        rig.player.setPlaying(false);
        Q_EMIT rig.player.endOfFile();
        QCOMPARE(rig.player.calls, calls);
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_4"));
    }

    // At 7.02 s there is no segment, and the end of the media sends no command.
    void endOfMediaOutsideASegmentDoesNothing()
    {
        Rig rig;
        rig.player.report(7020ms);
        rig.player.calls.clear();
        Q_EMIT rig.player.endOfFile();
        QVERIFY(rig.player.calls.isEmpty());
    }

    // ---- Scheduled ends ------------------------------------------------------

    void theEndIsScheduledFromTheLastPositionAndTheRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("once");
        QTest::newRow("loop at 0.5") << 0.5 << false;
        QTest::newRow("loop at 1.0") << 1.0 << false;
        QTest::newRow("hold at 2.0") << 2.0 << true;
    }

    void theEndIsScheduledFromTheLastPositionAndTheRate()
    {
        QFETCH(double, rate);
        QFETCH(bool, once);
        Rig rig(true, {}, /*precise=*/true);
        // cue_1's effective end is 2.08 s. Reporting 1.98 s leaves 100 ms of media, which takes
        // 100 / rate of wall time: 200 ms at 0.5, 100 ms at 1.0 and 50 ms at 2.0.
        rig.playCue("cue_1", std::nullopt, once, {.speed = rate});
        // One position 100 ms of media before the end, then silence.
        const qint64 reportedAt = rig.player.clock.elapsed();
        rig.player.report(1980ms);
        const qint64 expectedMs = qint64(100 / rate);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.calls.isEmpty(), 3000);
        // Time from the report to the first command, on the player's clock.
        const qint64 elapsed = rig.player.callMs.first() - reportedAt;
        // Not before the end; the upper bound only tells "scheduled" from "never".
        QVERIFY2(elapsed >= expectedMs - 3 && elapsed < expectedMs + 400,
                 qPrintable(QStringLiteral("acted after %1 ms, expected %2").arg(elapsed).arg(expectedMs)));
        if (once) {
            QCOMPARE(rig.player.calls, QStringList({"pause", seekTo(1999ms)}));
            QVERIFY(rig.engine->holding());
        } else {
            QCOMPARE(rig.player.calls, QStringList({seekTo(1s)}));
        }
    }

    // Playback stops only when the media engine gets to the pause: the
    // engine learns that latency from its holds and issues ends that much
    // early, within a bound.
    void scheduledEndsLeadByTheLearnedLatency_data()
    {
        // The pause delay stands in for the round trip. The rows expect the learned lead to stay
        // near it and never above 10 ms.
        QTest::addColumn<int>("roundTripMs");
        QTest::addColumn<int>("minLeadMs");
        QTest::addColumn<int>("maxLeadMs");
        QTest::newRow("immediate") << 0 << 0 << 2;
        QTest::newRow("16 ms there and back") << 16 << 5 << 10;
        QTest::newRow("slow engine: capped") << 120 << 10 << 10;
    }

    void scheduledEndsLeadByTheLearnedLatency()
    {
        QFETCH(int, roundTripMs);
        QFETCH(int, minLeadMs);
        QFETCH(int, maxLeadMs);
        Rig rig(false, {}, true);
        rig.player.pauseDelayMs = roundTripMs;
        // Eight play-once holds give the engine eight measured pauses to learn from.
        for (int round = 0; round < 8; ++round) {
            rig.playCue("cue_1", std::nullopt, true);
            // 1 ms before cue_1's effective end of 2.08 s, so each round ends by the schedule
            // almost at once.
            rig.player.report(2079ms);
            QTRY_VERIFY_WITH_TIMEOUT(rig.engine->holding() && !rig.player.isPlaying(), 2000);
        }
        // Compared with milliseconds here and divided by 1000 below, so it counts microseconds.
        const auto lead = rig.engine->commandLatency();
        QVERIFY2(lead >= milliseconds(minLeadMs) && lead <= milliseconds(maxLeadMs),
                 qPrintable(QString::number(lead.count())));

        // The next end is issued that much before the schedule alone would.
        rig.player.pauseDelayMs = 0;
        rig.playCue("cue_2", std::nullopt, true);
        const qint64 reportedAt = rig.player.clock.elapsed();
        rig.player.report(3980ms);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.calls.isEmpty(), 2000);
        const qint64 elapsed = rig.player.callMs.first() - reportedAt;
        // From 3.98 s to cue_2's 4.08 s is 100 ms, less the lead: for example, a lead of 10 ms
        // gives 90 ms.
        const qint64 expected = 100 - qint64(lead.count() / 1000);
        QVERIFY2(elapsed >= expected - 3 && elapsed < expected + 400, qPrintable(QString::number(elapsed)));
    }

    // Heard at 1.94 s, the loop end of 2.08 s is 140 ms away against 100 ms by the position, so
    // the bound is 140 ms less 3 ms of slack.
    void theOutputPositionIsTheBetterClock()
    {
        Rig rig(true, {}, true);
        rig.playCue("cue_1", std::nullopt, false);
        // The position runs a frame ahead of what is heard: 1.980 s is
        // reported while the sound is at 1.940 s.
        const qint64 reportedAt = rig.player.clock.elapsed();
        // The output position comes before the position report so the schedule computed on that
        // report can use it.
        Q_EMIT rig.player.outputPositionChanged(1940ms);
        rig.player.report(1980ms);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.calls.isEmpty(), 2000);
        const qint64 elapsed = rig.player.callMs.first() - reportedAt;
        // Later than the position alone would give (100 ms).
        QVERIFY2(elapsed >= 137 && elapsed < 500, qPrintable(QString::number(elapsed)));
        QCOMPARE(rig.player.calls.first(), seekTo(1s));
    }

    void theScheduleFollowsEveryEvent()
    {
        Rig rig(true, {}, true);
        rig.playCue("cue_1", std::nullopt, false);
        rig.player.report(1500ms);
        // A seek elsewhere ends the segment: nothing may fire afterwards.
        rig.player.autoEvents = false;
        await(rig.engine->seekToTime(5s));
        rig.player.calls.clear();
        // From 1.5 s, cue_1's turn at 2.08 s would fire 580 ms later, which this wait passes.
        QTest::qWait(700); // real time past where the segment's end would fire
        QVERIFY(rig.player.calls.isEmpty());

        // Pausing stops the schedule too.
        rig.player.autoEvents = true;
        rig.playCue("cue_2", std::nullopt, false);
        // 180 ms before cue_2's effective end of 4.08 s; pausing right after must cancel the
        // schedule.
        rig.player.report(3900ms);
        rig.player.setPlaying(false);
        QTest::qWait(300); // real time past where the schedule would fire
        QVERIFY(rig.player.calls.isEmpty());
        // ...and playing again resumes it.
        rig.player.setPlaying(true);
        // Playing again resumes the schedule, and since the player is already playing, the turn is
        // only a seek.
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls, QStringList({seekTo(3s)}), 2000);
    }

    void noScheduleWhileASeekIsUnderWay()
    {
        Rig rig(true, {}, true);
        rig.playCue("cue_1", std::nullopt, false);
        rig.player.autoEvents = false;
        // 10 ms before the effective end of 2.08 s. With events off, the turn to 1 s is issued but
        // never completes.
        rig.player.report(2070ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls, QStringList({seekTo(1s)}), 1000);
        // Positions from before the seek took effect do not schedule a second turn.
        rig.player.report(2075ms - 10ms);
        QTest::qWait(200); // real time: a second turn would be scheduled within it
        QCOMPARE(rig.player.calls.size(), 1);
        // Once the seek is done, the next turn is scheduled again.
        rig.player.report(1s);
        Q_EMIT rig.player.seekCompleted();
        rig.player.report(1500ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls.size(), 2, 1000);
    }

    void theScheduleStopsAtTheEndOfTheMedia()
    {
        Rig rig(true, {}, true);
        // The media ends at 7.01 s, before cue_4's effective end of 7.08 s.
        rig.player.setDuration(7010ms);
        rig.playCue("cue_4", std::nullopt, false);
        const qint64 reportedAt = rig.player.clock.elapsed();
        // From 6.96 s the media end is 50 ms away; the bound allows 5 ms of slack.
        rig.player.report(6960ms);
        // The loop turns at the media's end (50 ms away), not at 7.080 s.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.player.calls.isEmpty(), 2000);
        const qint64 elapsed = rig.player.callMs.first() - reportedAt;
        QVERIFY2(elapsed >= 45 && elapsed < 500, qPrintable(QString::number(elapsed)));
        // At the end of the media the player may already rest there, so the
        // loop also plays again.
        QCOMPARE(rig.player.calls.mid(0, 2), QStringList({seekTo(6s), "play"}));
    }

    // Without scheduling, 2.0 s falls short of cue_1's 2.08 s end and nothing happens over the
    // wait; only the later report of 2.1 s turns the loop.
    void withoutScheduleOnlyPositionsAct()
    {
        Rig rig(true, {}, false);
        rig.playCue("cue_1", std::nullopt, false);
        rig.player.report(2000ms);
        QTest::qWait(250); // real time: a schedule would act within it
        QVERIFY(rig.player.calls.isEmpty());
        rig.player.report(2100ms);
        QCOMPARE(rig.player.calls, QStringList({seekTo(1s)}));
    }
};

// Runs with a non-GUI application; its event loop drives the engine's timers, the QTRY waits and
// the coroutine sleeps.
QTEST_GUILESS_MAIN(TstSegmentEngine)
#include "tst_segment_engine.moc"
