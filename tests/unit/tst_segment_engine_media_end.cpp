// The segment playback engine with a player that ends segments itself
// (MediaPlayer::setSegmentEnd), scripted: when the end is handed over and
// taken back, and the engine's own end as the fallback.

#include "core/preferences/preferences_store.h"
#include "features/player/application/segment_playback_engine.h"
#include "media/media_player.h"
#include "playback/segment_end_schedule.h"
#include "support/await_task.h"
#include "support/silent_media_player.h"
#include "support/temp_home.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using parlowen::PreferencesStore;
using parlowen::SegmentEndControl;
using parlowen::SegmentEndSchedule;
using parlowen::SegmentPlaybackEngine;
using parlowen::SubtitleCue;
using parlowen::Video;
using parlowen::test::StubMediaPlayer;
using parlowen::test::TempHome;
using std::chrono::microseconds;

namespace {

// Records every command; seeks land and play/pause take effect at once.
class EndKeepingPlayer final : public StubMediaPlayer {
public:
    QStringList calls;

    QCoro::Task<void> play() override
    {
        calls << "play";
        setPlaying(true);
        co_return;
    }
    QCoro::Task<void> pause() override
    {
        calls << "pause";
        setPlaying(false);
        co_return;
    }
    QCoro::Task<void> seek(microseconds position) override
    {
        calls << QStringLiteral("seek %1").arg(position.count());
        report(position);
        Q_EMIT seekCompleted();
        co_return;
    }
    bool setSegmentEnd(microseconds start, microseconds end, bool loop) override
    {
        calls << QStringLiteral("end %1 %2 %3").arg(start.count()).arg(end.count()).arg(loop ? "loop" : "once");
        return true;
    }
    void clearSegmentEnd() override { calls << "clear end"; }
    QCoro::Task<void> setRate(double rate) override
    {
        m_rate = rate;
        Q_EMIT rateChanged(rate);
        co_return;
    }
    double rate() const override { return m_rate; }
    QList<parlowen::MediaTrack> trackList() const override { return m_tracks; }
    void showVideo()
    {
        m_tracks = {parlowen::MediaTrack{.type = parlowen::MediaTrack::Type::Video, .id = "1", .selected = true}};
        Q_EMIT trackListChanged(m_tracks);
    }

    bool isPlaying() const override { return m_playing; }
    microseconds position() const override { return m_position; }
    microseconds duration() const override { return 10s; }

    void report(microseconds position)
    {
        m_position = position;
        Q_EMIT positionChanged(position);
    }
    void setPlaying(bool playing)
    {
        if (playing == m_playing)
            return;
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }

private:
    bool m_playing = false;
    microseconds m_position{0};
    double m_rate = 1.0;
    QList<parlowen::MediaTrack> m_tracks;
};

SubtitleCue cue(const QString& id, qint64 startMs, qint64 endMs)
{
    SubtitleCue c;
    c.id = id;
    c.startTime = std::chrono::milliseconds(startMs);
    c.endTime = std::chrono::milliseconds(endMs);
    c.text = id;
    return c;
}

void await(QCoro::Task<void>&& task)
{
    parlowen::test::awaitTask(std::move(task));
}

// cue_1 plays 1.000 - 2.080 s (its tail), cue_2 comes at 3 s.
constexpr microseconds kStart = 1s;
constexpr microseconds kEnd = 2080ms;
constexpr microseconds kHold = 1999ms;

struct Rig {
    TempHome home;
    PreferencesStore store{home.appData() + "/preferences.json"};
    EndKeepingPlayer player;
    std::unique_ptr<SegmentPlaybackEngine> engine;

    explicit Rig(bool precise)
    {
        engine = std::make_unique<SegmentPlaybackEngine>(
            Video{}, false, parlowen::SegmentPlaybackCallbacks{},
            SegmentPlaybackEngine::Dependencies{.preferences = &store, .trackAction = [](auto&&...) {}});
        engine->setPreciseEndTiming(precise);
        engine->attachPlayer(&player);
        engine->setLoadedCues({cue("cue_1", 1000, 2000), cue("cue_2", 3000, 4000)});
        engine->markInitialized();
    }

    void playCue(bool once, double speed = 1.0)
    {
        await(engine->playCue(engine->cues().first(), once ? std::nullopt : std::optional<bool>(true), once,
                              parlowen::PlayCueOptions{.speed = speed}));
    }
};

QString seekTo(microseconds position)
{
    return QStringLiteral("seek %1").arg(position.count());
}

QString endAt(bool once)
{
    return QStringLiteral("end %1 %2 %3").arg(kStart.count()).arg(kEnd.count()).arg(once ? "once" : "loop");
}

microseconds grace()
{
    return SegmentEndControl::kEngineEndGrace;
}

} // namespace

class TstSegmentEngineMediaEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onceAndLoop_data()
    {
        QTest::addColumn<bool>("once");
        QTest::newRow("once") << true;
        QTest::newRow("loop") << false;
    }

    // After the seek to the start (before it, the end would apply where
    // playback still is), before playback starts.
    void theEndGoesToThePlayerAfterTheSeek_data() { onceAndLoop_data(); }
    void theEndGoesToThePlayerAfterTheSeek()
    {
        QFETCH(bool, once);
        Rig rig(true);
        rig.playCue(once);
        QCOMPARE(rig.player.calls, QStringList({seekTo(kStart), endAt(once), "play"}));
    }

    void positionsOnlyWithoutPreciseTiming()
    {
        Rig rig(false);
        rig.playCue(true);
        QCOMPARE(rig.player.calls, QStringList({seekTo(kStart), "play"}));
    }

    // The player rests at the end: the engine holds as always, taking the
    // end back before the hold seek (a player would rest at it again).
    void theEndReachedHolds()
    {
        Rig rig(true);
        rig.playCue(true);
        rig.player.calls.clear();
        rig.player.report(kEnd - 300ms);
        rig.player.setPlaying(false);
        rig.player.report(kEnd);
        QVERIFY(rig.player.calls.isEmpty());
        Q_EMIT rig.player.segmentEndReached();
        QCOMPARE(rig.player.calls.join(", "), QStringList({"pause", "clear end", seekTo(kHold)}).join(", "));
        QVERIFY(rig.engine->holding());
        QVERIFY(!rig.engine->segmentStart());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_1"));
    }

    // A hold that rests past its point (seen on a busy machine for a seek
    // made as libmpv comes to rest at its end) is sought again.
    void aHoldPastItsPointIsSoughtAgain()
    {
        Rig rig(true);
        rig.playCue(true);
        rig.player.setPlaying(false);
        rig.player.report(kEnd);
        Q_EMIT rig.player.segmentEndReached();
        QVERIFY(rig.engine->holding());
        rig.player.calls.clear();
        rig.player.report(kHold + 10ms);
        QTRY_COMPARE(rig.player.calls, QStringList({seekTo(kHold)}));
        QCOMPARE(rig.player.position(), kHold);
        // Real time past the engine's hold check: a second seek would come by then.
        QTest::qWait(int(SegmentPlaybackEngine::kHoldCheckDelay.count()) + 200);
        QCOMPARE(rig.player.calls.size(), 1);
    }

    // Looping is the player's: the engine sends nothing at the turn.
    void theLoopIsLeftToThePlayer()
    {
        Rig rig(true);
        rig.playCue(false);
        rig.player.calls.clear();
        for (int pass = 0; pass < 3; ++pass) {
            rig.player.report(kStart + 500ms);
            rig.player.report(kEnd - 5ms);
            Q_EMIT rig.player.segmentLooping();
            // The output still plays the end: whatever it reports now.
            rig.player.report(kEnd + 20ms);
            Q_EMIT rig.player.seekCompleted();
            rig.player.report(kStart + 2ms);
            Q_EMIT rig.player.segmentLooped();
        }
        QTest::qWait(50); // real time: the engine's checks run on short timers
        QVERIFY2(rig.player.calls.isEmpty(), qPrintable(rig.player.calls.join(", ")));
        QVERIFY(rig.engine->segmentStart());
        QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_1"));
    }

    // At other speeds the player's own loop is not exact, and with video it
    // has a gap anyway: the player rests at the end as for a hold, and the
    // engine turns back from the rest,
    // taking the end back for the seek (the player would rest at it again)
    // and handing it over again behind it. Nothing turns on the clock, so a
    // late or frozen process neither plays past the end nor turns early.
    void aLoopAtAnotherSpeedOrWithVideoTurnsBackFromTheRest_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("video");
        QTest::newRow("0.5") << 0.5 << false;
        QTest::newRow("0.75") << 0.75 << false;
        QTest::newRow("2.0") << 2.0 << false;
        QTest::newRow("video, 1.0") << 1.0 << true;
        QTest::newRow("video, 2.0") << 2.0 << true;
    }
    void aLoopAtAnotherSpeedOrWithVideoTurnsBackFromTheRest()
    {
        QFETCH(double, speed);
        QFETCH(bool, video);
        Rig rig(true);
        if (video)
            rig.player.showVideo();
        rig.playCue(false, speed);
        QCOMPARE(rig.player.calls, QStringList({seekTo(kStart), endAt(true), "play"}));
        for (int pass = 0; pass < 3; ++pass) {
            rig.player.calls.clear();
            rig.player.report(kStart + 500ms);
            rig.player.report(kEnd - 1ms);
            // However long the clock says playback has run, the player decides.
            QSignalSpy woke(&rig.engine->endSchedule(), &SegmentEndSchedule::due);
            QVERIFY(woke.wait(5000));
            QVERIFY2(rig.player.calls.isEmpty(), qPrintable(rig.player.calls.join(", ")));
            rig.player.setPlaying(false);
            rig.player.report(kEnd);
            Q_EMIT rig.player.segmentEndReached();
            QCOMPARE(rig.player.calls.join(", "),
                     QStringList({"clear end", seekTo(kStart), endAt(true), "play"}).join(", "));
            QVERIFY(!rig.engine->holding());
            QCOMPARE(rig.engine->segmentStart(), std::optional<microseconds>(kStart));
            QCOMPARE(rig.engine->currentCue()->id, QStringLiteral("cue_1"));
        }
        // Back to speed 1 the player's own loop takes over, for sound alone.
        rig.player.calls.clear();
        await(rig.player.setRate(1.0));
        QCOMPARE(rig.player.calls, video ? QStringList() : QStringList({endAt(false)}));
    }

    // A player that took the end but does not report it: positions end the
    // segment once they are past it by the grace.
    void positionsPastTheGraceStandIn_data() { onceAndLoop_data(); }
    void positionsPastTheGraceStandIn()
    {
        QFETCH(bool, once);
        Rig rig(true);
        rig.engine->setPreciseEndTiming(true);
        rig.playCue(once);
        rig.player.calls.clear();
        rig.player.report(kEnd + grace() - 1ms);
        QVERIFY2(rig.player.calls.isEmpty(), qPrintable(rig.player.calls.join(", ")));
        rig.player.report(kEnd + grace());
        if (once)
            QCOMPARE(rig.player.calls, QStringList({"pause", "clear end", seekTo(kHold)}));
        else
            QCOMPARE(rig.player.calls, QStringList({seekTo(kStart)}));
    }

    // ...and once playback was seen at the end, without a further
    // position, the schedule does.
    void theScheduleStandsIn_data() { onceAndLoop_data(); }
    void theScheduleStandsIn()
    {
        QFETCH(bool, once);
        Rig rig(true);
        rig.playCue(once);
        rig.player.calls.clear();
        rig.player.report(kEnd);
        if (once) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls, QStringList({"pause", "clear end", seekTo(kHold)}), 5000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls, QStringList({seekTo(kStart)}), 5000);
        }
    }

    // A starved media engine falls behind the clock: by the clock playback
    // is long past the end and its grace, by the player it is still short
    // of the end. The fallback waits for the player, however often the
    // schedule wakes, and stands in once playback got to the end.
    void theFallbackWaitsForThePlayerToReachTheEnd_data() { onceAndLoop_data(); }
    void theFallbackWaitsForThePlayerToReachTheEnd()
    {
        QFETCH(bool, once);
        Rig rig(true);
        rig.playCue(once);
        rig.player.calls.clear();
        QSignalSpy woke(&rig.engine->endSchedule(), &SegmentEndSchedule::due);
        for (const microseconds lagging : {kStart + 500ms, kEnd - 20ms, kEnd - 1ms}) {
            rig.player.report(lagging);
            QVERIFY(woke.wait(5000));
            QVERIFY2(rig.player.calls.isEmpty(), qPrintable(rig.player.calls.join(", ")));
            QVERIFY(rig.engine->segmentStart());
            QVERIFY(!rig.engine->holding());
        }
        rig.player.report(kEnd);
        const QStringList ended = once ? QStringList({"pause", "clear end", seekTo(kHold)})
                                       : QStringList({seekTo(kStart)});
        QTRY_COMPARE_WITH_TIMEOUT(rig.player.calls, ended, 5000);
    }

    // Free play never stops at an old end: every way out of the segment
    // takes the end back before it moves playback.
    void leavingTheSegmentTakesTheEndBack_data()
    {
        QTest::addColumn<bool>("once");
        QTest::addColumn<QString>("how");
        for (const bool once : {true, false}) {
            for (const char* how : {"free seek", "jump", "other cue", "loop off then free seek", "dispose"})
                QTest::addRow("%s, %s", once ? "once" : "loop", how) << once << QString::fromLatin1(how);
        }
    }

    void leavingTheSegmentTakesTheEndBack()
    {
        QFETCH(bool, once);
        QFETCH(QString, how);
        Rig rig(true);
        rig.playCue(once);
        rig.player.report(kStart + 100ms);
        rig.player.calls.clear();
        QStringList expected;
        if (how == "free seek") {
            await(rig.engine->seekToTime(500ms));
            expected = QStringList({"clear end", seekTo(500ms)});
        } else if (how == "jump") {
            await(rig.engine->jumpToNextCue());
            expected = QStringList({"clear end", seekTo(3s)});
        } else if (how == "other cue") {
            await(rig.engine->playCue(rig.engine->cues()[1], std::nullopt, true));
            expected = QStringList(
                {"clear end", seekTo(3s),
                 QStringLiteral("end %1 %2 once").arg(microseconds(3s).count()).arg(microseconds(4080ms).count())});
        } else if (how == "loop off then free seek") {
            rig.engine->setLooping(false);
            await(rig.engine->seekToTime(500ms));
            // Looping off turns the rest of a loop into a play-once segment.
            expected = once ? QStringList({"clear end", seekTo(500ms)})
                            : QStringList({endAt(true), "clear end", seekTo(500ms)});
        } else {
            rig.engine->dispose();
            expected = QStringList({"clear end"});
        }
        QVERIFY2(rig.player.calls.mid(0, expected.size()) == expected, qPrintable(rig.player.calls.join(", ")));
        QVERIFY(!rig.player.calls.mid(expected.size()).contains("clear end"));
        // Playing on from there sends no end.
        rig.player.calls.clear();
        rig.player.report(kEnd + grace() + 10ms);
        QVERIFY(!rig.player.calls.join(",").contains("end "));
    }
};

QTEST_GUILESS_MAIN(TstSegmentEngineMediaEnd)
#include "tst_segment_engine_media_end.moc"
