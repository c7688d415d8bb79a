// The segment playback engine on the real libmpv player and generated clips.
// Timing bounds are loose on purpose; bench_segment_precision measures.

#include "core/preferences/preferences_store.h"
#include "features/player/application/segment_playback_engine.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <clocale>
#include <memory>

using namespace std::chrono_literals;
using parlowen::MediaPlayer;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::PlayCueOptions;
using parlowen::PreferencesStore;
using parlowen::SegmentPlaybackCallbacks;
using parlowen::SegmentPlaybackEngine;
using parlowen::SubtitleCue;
using parlowen::Video;
using parlowen::test::MediaFixtures;
using parlowen::test::TempHome;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

void await(QCoro::Task<void>&& task)
{
    parlowen::test::awaitTask(std::move(task));
}

QString clip(const QString& name)
{
    return name == "audio" ? MediaFixtures::audioOnly() : MediaFixtures::videoWithAudioMp4();
}

QList<SubtitleCue> fixtureCues()
{
    QList<SubtitleCue> cues;
    int number = 0;
    for (const auto& fixture : MediaFixtures::englishCues()) {
        SubtitleCue cue;
        cue.id = QStringLiteral("cue_%1").arg(++number);
        cue.index = number;
        cue.startTime = fixture.start;
        cue.endTime = fixture.end;
        cue.text = fixture.text;
        cues << cue;
    }
    return cues;
}

struct RealRig {
    TempHome home;
    PreferencesStore store{home.appData() + "/preferences.json"};
    std::unique_ptr<MpvPlayer> player;
    std::unique_ptr<SegmentPlaybackEngine> engine;
    QList<std::optional<SubtitleCue>> subtitleChanges;

    void start(const QString& clipName, QList<SubtitleCue> cues)
    {
        player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
        SegmentPlaybackCallbacks callbacks{
            .onSubtitleChanged = [this](const std::optional<SubtitleCue>& cue) { subtitleChanges << cue; },
            .onPositionChanged = {},
            .onSubtitlesLoaded = {},
            .onPlayingChanged = {},
        };
        engine = std::make_unique<SegmentPlaybackEngine>(
            Video{}, false, callbacks,
            SegmentPlaybackEngine::Dependencies{.preferences = &store, .trackAction = [](auto&&...) {}});
        engine->attachPlayer(player.get());
        await(player->open(clip(clipName)));
        engine->setLoadedCues(std::move(cues));
        engine->markInitialized();
        QTRY_VERIFY(engine->duration() > 4s);
    }

    ~RealRig()
    {
        engine.reset();
        player.reset();
    }
};

// Watches the reported positions for turns back to an earlier point. The
// turn itself falls somewhere between the last position reported before it
// and the landing; libmpv reports only the latest position, so on a busy
// machine the last one before the turn can be well short of it. The wall
// time between the two says how far playback may have got meanwhile.
// Likewise the peak: when the peak came after a silence, the process was not
// awake to turn back meanwhile, and playback went on at the rate.
struct TurnWatcher {
    microseconds last{-1};
    microseconds peak{0};
    // The silence before the peak of the pass under way.
    microseconds silenceBeforePeak{0};
    QElapsedTimer clock;
    qint64 lastAtNs = 0;
    QList<microseconds> peaksBeforeTurn;
    QList<microseconds> silencesBeforePeak;
    QList<microseconds> landings;
    QList<microseconds> silencesBeforeLanding;

    void see(microseconds position)
    {
        if (!clock.isValid())
            clock.start();
        const qint64 now = clock.nsecsElapsed();
        const microseconds silence = last >= 0us ? microseconds((now - lastAtNs) / 1000) : 0us;
        if (last >= 0us && position < last - 100ms) {
            peaksBeforeTurn << peak;
            silencesBeforePeak << silenceBeforePeak;
            landings << position;
            silencesBeforeLanding << silence;
            peak = position;
            silenceBeforePeak = silence;
        }
        if (position > peak) {
            peak = position;
            silenceBeforePeak = silence;
        }
        last = position;
        lastAtNs = now;
    }
};

// How far playback at `rate` gets in `silence`.
microseconds reachIn(microseconds silence, double rate)
{
    return microseconds(qint64(double(silence.count()) * rate));
}

void addRateRows(const char* what)
{
    for (const QString clipName : {"audio", "video"}) {
        for (const double rate : {0.5, 1.0, 2.0})
            QTest::addRow("%s, %s, rate %.1f", what, qPrintable(clipName), rate) << clipName << rate;
    }
}

} // namespace

class TstSegmentEngineReal : public QObject {
    Q_OBJECT

    // The second fixture cue looping at `rate`, its turns watched, some way
    // into its first pass; the cue is returned.
    SubtitleCue loopTheSecondCue(RealRig& rig, TurnWatcher& turns, const QString& clipName, double rate)
    {
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1]; // 2.000 - 3.000 s, effective end 3.080 s
        connect(rig.player.get(), &MpvPlayer::positionChanged, this, [&turns](microseconds p) { turns.see(p); });
        await(rig.engine->playCue(cue, true, false, PlayCueOptions{.speed = rate}));
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(rig.player->isPlaying() && rig.player->position() > cue.startTime + 200ms, 10000);
        }();
        return cue;
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
        QVERIFY(!MediaFixtures::videoWithAudioMp4().isEmpty());
    }

    void loopReturnsToTheCueStart_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<double>("rate");
        addRateRows("loop");
    }

    void loopReturnsToTheCueStart()
    {
        QFETCH(QString, clipName);
        QFETCH(double, rate);
        RealRig rig;
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1]; // 2.000 - 3.000 s
        TurnWatcher turns;
        connect(rig.player.get(), &MpvPlayer::positionChanged, this, [&](microseconds p) { turns.see(p); });
        QSignalSpy looping(rig.player.get(), &MediaPlayer::segmentLooping);
        QSignalSpy looped(rig.player.get(), &MediaPlayer::segmentLooped);

        await(rig.engine->playCue(cue, true, false, PlayCueOptions{.speed = rate}));
        QTRY_VERIFY(rig.engine->currentCue() && rig.engine->currentCue()->id == cue.id);
        rig.subtitleChanges.clear();
        QTRY_VERIFY_WITH_TIMEOUT(turns.landings.size() >= 2, 20000);
        if (rate == 1.0 && clipName == "audio") {
            // libmpv turned back by itself, every time.
            QVERIFY(looping.count() >= 2);
            QTRY_VERIFY(looped.count() >= 2);
        } else {
            // At other speeds and with video libmpv rests at the end and the
            // engine turns back.
            QCOMPARE(looping.count(), 0);
        }
        // Either way libmpv stopped at the end itself and never played past it.
        QVERIFY2(turns.peak <= *rig.engine->effectiveEnd() + 1ms, qPrintable(QString::number(turns.peak.count())));
        for (const microseconds peak : std::as_const(turns.peaksBeforeTurn))
            QVERIFY2(peak <= *rig.engine->effectiveEnd() + 1ms, qPrintable(QString::number(peak.count())));

        const microseconds effectiveEnd = *rig.engine->effectiveEnd();
        QCOMPARE(effectiveEnd, microseconds(3080ms));
        for (qsizetype i = 0; i < turns.landings.size(); ++i) {
            // How far playback may have got between the last position before
            // the turn and the first one after it.
            const microseconds reach = reachIn(turns.silencesBeforeLanding[i], rate);
            // libmpv stops at the end by itself, awake or not.
            const microseconds overrun = 0us;
            const QString seen = QStringLiteral(
                                     "last reported %1 us after %2 us of silence, then nothing for %3 us, then %4 us")
                                     .arg(turns.peaksBeforeTurn[i].count())
                                     .arg(turns.silencesBeforePeak[i].count())
                                     .arg(turns.silencesBeforeLanding[i].count())
                                     .arg(turns.landings[i].count());
            // Back at the start (a position may come a moment after the seek)...
            QVERIFY2(turns.landings[i] >= cue.startTime && turns.landings[i] < cue.startTime + 150ms + reach,
                     qPrintable(seen));
            // ...from about the effective end: not past it by more than the
            // process slept, and not so far short of it that playback could
            // not have reached it before the turn.
            QVERIFY2(turns.peaksBeforeTurn[i] + reach > effectiveEnd - 150ms
                         && turns.peaksBeforeTurn[i] < effectiveEnd + 150ms + overrun,
                     qPrintable(seen));
        }
        // The cue stayed current throughout, tail included.
        QVERIFY(rig.subtitleChanges.isEmpty());
        QCOMPARE(rig.engine->currentCue()->id, cue.id);
        QVERIFY(rig.engine->segmentStart());
    }

    void holdRestsJustBeforeTheCueEnd_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<double>("rate");
        addRateRows("hold");
    }

    void holdRestsJustBeforeTheCueEnd()
    {
        QFETCH(QString, clipName);
        QFETCH(double, rate);
        RealRig rig;
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1];
        QSignalSpy endReached(rig.player.get(), &MediaPlayer::segmentEndReached);
        microseconds furthest{0};
        connect(rig.player.get(), &MpvPlayer::positionChanged, this, [&](microseconds p) {
            if (!rig.engine->holding())
                furthest = std::max(furthest, p);
        });

        await(rig.engine->playCue(cue, std::nullopt, true, PlayCueOptions{.speed = rate}));
        QTRY_VERIFY(rig.engine->currentCue() && rig.engine->currentCue()->id == cue.id);
        rig.subtitleChanges.clear();
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->holding(), int(8000 / rate));
        // libmpv stopped at the effective end itself, not a moment past it.
        QCOMPARE(endReached.count(), 1);
        QVERIFY2(furthest <= cue.endTime + 80ms + 1ms && furthest > cue.endTime,
                 qPrintable(QString::number(furthest.count())));
        QTRY_VERIFY(!rig.player->isPlaying());
        // An exact seek: 1 ms before the cue end, not a packet before. With
        // video the player rests on the frame shown there, which starts up to
        // a frame (40 ms) earlier.
        const microseconds holdPoint = cue.endTime - 1ms;
        const microseconds earliest = clipName == "video" ? holdPoint - 40ms : holdPoint - 1us;
        QTRY_VERIFY2(rig.player->position() >= earliest && rig.player->position() <= holdPoint + 1us,
                     qPrintable(QString::number(rig.player->position().count())));
        QVERIFY(rig.engine->currentPosition() >= earliest && rig.engine->currentPosition() <= holdPoint);
        QCOMPARE(rig.engine->currentCue()->id, cue.id);
        QVERIFY(rig.subtitleChanges.isEmpty());
        QVERIFY(!rig.engine->segmentStart());

        // It stays there (over real time).
        QTest::qWait(300);
        QVERIFY(!rig.player->isPlaying());
        QCOMPARE(rig.player->position(), rig.engine->currentPosition());

        // play() goes on from the hold point without a segment.
        await(rig.engine->play());
        QTRY_VERIFY(rig.player->position() > cue.endTime + 100ms);
        QVERIFY(!rig.engine->holding());
    }

    // The held picture is the frame on screen at the hold point during
    // playback (frames every 40 ms from zero), never the next one, wherever
    // the cue end falls between frames.
    void holdShowsTheFrameOnScreenAtTheHoldPoint_data()
    {
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("frameMs");
        for (const double rate : {1.0, 2.0}) {
            QTest::addRow("end 3.000 (on a frame start), rate %.1f", rate) << qint64(3000) << rate << qint64(2960);
            QTest::addRow("end 3.003 (hold 2 ms into a frame), rate %.1f", rate)
                << qint64(3003) << rate << qint64(3000);
            QTest::addRow("end 3.010, rate %.1f", rate) << qint64(3010) << rate << qint64(3000);
            QTest::addRow("end 3.030, rate %.1f", rate) << qint64(3030) << rate << qint64(3000);
            QTest::addRow("end 3.039 (hold 2 ms before the next frame), rate %.1f", rate)
                << qint64(3039) << rate << qint64(3000);
        }
    }

    void holdShowsTheFrameOnScreenAtTheHoldPoint()
    {
        QFETCH(qint64, endMs);
        QFETCH(double, rate);
        QFETCH(qint64, frameMs);
        RealRig rig;
        QList<SubtitleCue> cues = fixtureCues();
        cues[1].endTime = milliseconds(endMs);
        rig.start("video", cues);
        const SubtitleCue cue = rig.engine->cues()[1];

        await(rig.engine->playCue(cue, std::nullopt, true, PlayCueOptions{.speed = rate}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->holding(), 8000);
        QTRY_VERIFY(!rig.player->isPlaying());
        // With video, "time-pos" is the time of the frame on screen.
        auto shownFrame = [&] {
            const auto seconds = rig.player->readDoubleProperty("time-pos");
            return seconds ? std::llround(*seconds * 1000) : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownFrame(), frameMs, 15000);
        QTest::qWait(300); // real time: the frame stays
        QCOMPARE(shownFrame(), frameMs);
        QCOMPARE(rig.engine->currentCue()->id, cue.id);
    }

    // Played once from a player resting past the cue, at speeds alternating
    // 2.0 and 1.0: libmpv re-sends the old position on the speed change and
    // while the seek is under way; none of that may end the new segment, so
    // every round ends in a hold at the cue. Where the paused player comes to
    // rest after the seek to 4.2 s varies: at speed 2.0 on a busy machine
    // libmpv has reported 3.88 s and stayed there, so the round waits until it
    // rests anywhere past the cue's effective end (3.08 s).
    void playOnceFromPastTheCueAtChangingSpeedsHolds_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::newRow("audio") << QStringLiteral("audio");
        QTest::newRow("video") << QStringLiteral("video");
    }

    void playOnceFromPastTheCueAtChangingSpeedsHolds()
    {
        QFETCH(QString, clipName);
        RealRig rig;
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1]; // 2.000 - 3.000 s
        const microseconds pastTheCue = cue.endTime + 200ms;
        for (int round = 0; round < 6; ++round) {
            const double rate = round % 2 == 0 ? 2.0 : 1.0;
            await(rig.engine->seekToTime(4200ms));
            QTRY_VERIFY_WITH_TIMEOUT(!rig.player->isPlaying(), 15000);
            QTRY_VERIFY2_WITH_TIMEOUT(rig.player->position() > pastTheCue,
                                      qPrintable(QStringLiteral("round %1: player at %2 us, engine at %3 us, %4")
                                                     .arg(round)
                                                     .arg(rig.player->position().count())
                                                     .arg(rig.engine->currentPosition().count())
                                                     .arg(rig.engine->isPlaying() ? u"playing" : u"paused")),
                                      15000);
            await(rig.engine->playCue(cue, std::nullopt, true, PlayCueOptions{.speed = rate}));
            QTRY_VERIFY2_WITH_TIMEOUT(rig.engine->holding(), qPrintable(QStringLiteral("round %1").arg(round)), 6000);
            QTRY_VERIFY(!rig.player->isPlaying());
            // Held at the cue, after having played it.
            QTRY_VERIFY2(
                rig.player->position() > cue.endTime - 100ms && rig.player->position() < cue.endTime,
                qPrintable(QStringLiteral("round %1 rests at %2 us").arg(round).arg(rig.player->position().count())));
            QCOMPARE(rig.engine->currentCue()->id, cue.id);
            QVERIFY(!rig.engine->segmentStart());
        }
    }

    // The last cue's tail runs past the end of the media.
    void aSegmentEndingBeyondTheMediaStillLoopsOrHolds_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<bool>("once");
        QTest::addColumn<bool>("precise");
        for (const QString clipName : {"audio", "video"}) {
            for (const bool precise : {true, false}) {
                QTest::addRow("%s, loop, %s", qPrintable(clipName), precise ? "scheduled" : "positions only")
                    << clipName << false << precise;
                QTest::addRow("%s, hold, %s", qPrintable(clipName), precise ? "scheduled" : "positions only")
                    << clipName << true << precise;
            }
        }
    }

    void aSegmentEndingBeyondTheMediaStillLoopsOrHolds()
    {
        QFETCH(QString, clipName);
        QFETCH(bool, once);
        QFETCH(bool, precise);
        RealRig rig;
        QList<SubtitleCue> cues = fixtureCues();
        SubtitleCue last = cues.last();
        last.id = "cue_last";
        last.startTime = 4300ms;
        last.endTime = 4990ms; // effective end 5.070 s, after the media's end
        cues.last() = last;
        rig.start(clipName, cues);
        rig.engine->setPreciseEndTiming(precise);
        TurnWatcher turns;
        connect(rig.player.get(), &MpvPlayer::positionChanged, this, [&](microseconds p) { turns.see(p); });
        QSignalSpy endReached(rig.player.get(), &MediaPlayer::segmentEndReached);
        QSignalSpy looping(rig.player.get(), &MediaPlayer::segmentLooping);

        await(rig.engine->playCue(last, true, once));
        QCOMPARE(rig.engine->effectiveEnd(), std::optional<microseconds>(5070ms));
        QVERIFY2(*rig.engine->effectiveEnd() > rig.engine->duration(),
                 qPrintable(QString::number(rig.engine->duration().count())));
        if (once) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.engine->holding(), 5000);
            // With video, on the frame shown at the hold point (up to 40 ms before it).
            const microseconds holdPoint = last.endTime - 1ms;
            const microseconds earliest = clipName == "video" ? holdPoint - 40ms : holdPoint - 1us;
            QTRY_VERIFY2(rig.player->position() >= earliest && rig.player->position() <= holdPoint + 1us,
                         qPrintable(QString::number(rig.player->position().count())));
            QTRY_VERIFY(!rig.player->isPlaying());
            QCOMPARE(rig.engine->currentCue()->id, last.id);
            // With precise timing libmpv ends it (at the end of the media).
            QCOMPARE(endReached.count(), precise ? 1 : 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(turns.landings.size() >= 2, 8000);
            // Where playback is when the process next hears of it: further on the
            // longer it went unheard before the landing (a busy machine).
            for (qsizetype i = 0; i < turns.landings.size(); ++i)
                QVERIFY(turns.landings[i] >= last.startTime
                        && turns.landings[i] < last.startTime + 150ms + reachIn(turns.silencesBeforeLanding[i], 1.0));
            QTRY_VERIFY(rig.player->isPlaying());
            QCOMPARE(rig.engine->currentCue()->id, last.id);
            // libmpv's own loop with sound alone; with video it rests at
            // the end of the media and the engine turns back.
            QCOMPARE(looping.count() >= 2, precise && clipName == "audio");
            QCOMPARE(endReached.count() >= 2, precise && clipName == "video");
        }
    }

    // The speed changes while the segment plays: libmpv's end still holds.
    void aSpeedChangeMidSegmentKeepsTheEnd_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<bool>("once");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        for (const QString clipName : {"audio", "video"}) {
            QTest::addRow("%s, hold, 1.0 to 2.0", qPrintable(clipName)) << clipName << true << 1.0 << 2.0;
            QTest::addRow("%s, hold, 1.0 to 0.5", qPrintable(clipName)) << clipName << true << 1.0 << 0.5;
            QTest::addRow("%s, loop, 1.0 to 2.0", qPrintable(clipName)) << clipName << false << 1.0 << 2.0;
            QTest::addRow("%s, loop, 2.0 to 1.0", qPrintable(clipName)) << clipName << false << 2.0 << 1.0;
        }
    }

    void aSpeedChangeMidSegmentKeepsTheEnd()
    {
        QFETCH(QString, clipName);
        QFETCH(bool, once);
        QFETCH(double, from);
        QFETCH(double, to);
        RealRig rig;
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1]; // 2.000 - 3.000 s, effective end 3.080 s
        TurnWatcher turns;
        connect(rig.player.get(), &MpvPlayer::positionChanged, this, [&](microseconds p) {
            if (!rig.engine->holding())
                turns.see(p);
        });
        QSignalSpy endReached(rig.player.get(), &MediaPlayer::segmentEndReached);
        QSignalSpy looped(rig.player.get(), &MediaPlayer::segmentLooped);

        await(rig.engine->playCue(cue, once ? std::nullopt : std::optional<bool>(true), once,
                                  PlayCueOptions{.speed = from}));
        QTRY_VERIFY(rig.player->isPlaying() && rig.player->position() > cue.startTime + 200ms);
        await(rig.player->setRate(to));
        if (once) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.engine->holding(), 8000);
            QCOMPARE(endReached.count(), 1);
            QTRY_VERIFY(!rig.player->isPlaying());
            QTRY_VERIFY(rig.player->position() > cue.endTime - 45ms && rig.player->position() < cue.endTime);
        } else {
            // Right after a speed change mpv reports sound alone up to its
            // output buffer early for a moment (it counts the buffered sound
            // at the new speed); the turns are watched from the next pass on.
            // libmpv loops at speed 1, the schedule at others; the end is
            // handed over or taken back as the speed changes.
            QTest::qWait(300);
            turns = TurnWatcher{};
            QTRY_VERIFY_WITH_TIMEOUT(turns.landings.size() >= 2, 15000);
            QVERIFY(to == 1.0 && clipName == "audio" ? looped.count() >= 1
                                                     : rig.player->readStringProperty("ab-loop-b") == "no");
        }
        // libmpv keeps the end at every speed: nothing is reported past it,
        // however late this process wakes.
        const microseconds slack = 1ms;
        const microseconds effectiveEnd = rig.engine->computeEffectiveEnd(cue, false);
        QCOMPARE(effectiveEnd, cue.endTime + 80ms);
        auto allowance = [](microseconds) { return 0us; };
        for (qsizetype i = 0; i < turns.landings.size(); ++i) {
            // Not past the end by more than the process slept.
            QVERIFY2(turns.peaksBeforeTurn[i] <= effectiveEnd + slack + allowance(turns.silencesBeforePeak[i]),
                     qPrintable(QString::number(turns.peaksBeforeTurn[i].count())));
            // A hold's only step back is the early report right after the
            // speed change; a loop's turns are watched from the next pass on.
            if (once)
                continue;
            const QString seen = QStringLiteral("peak %1 us after %2 us of silence, then %3 us of silence, then %4 us")
                                     .arg(turns.peaksBeforeTurn[i].count())
                                     .arg(turns.silencesBeforePeak[i].count())
                                     .arg(turns.silencesBeforeLanding[i].count())
                                     .arg(turns.landings[i].count());
            // Back at the start (the first position this process hears may
            // come a while after the turn).
            const microseconds landingReach = reachIn(turns.silencesBeforeLanding[i], to);
            QVERIFY2(turns.landings[i] >= cue.startTime && turns.landings[i] < cue.startTime + 150ms + landingReach,
                     qPrintable(seen));
            // From the end, never before playback could have got there.
            QVERIFY2(turns.peaksBeforeTurn[i] + landingReach > effectiveEnd - 150ms, qPrintable(seen));
        }
        QVERIFY2(turns.peak <= effectiveEnd + slack + allowance(turns.silenceBeforePeak),
                 qPrintable(QStringLiteral("peak %1 us after %2 us of silence")
                                .arg(turns.peak.count())
                                .arg(turns.silenceBeforePeak.count())));
    }

    // A loop at another speed: this process stalls (its event loop blocked)
    // across the end while libmpv plays on. libmpv stops at the end itself,
    // so nothing past it is ever reported, and the loop turns back once the
    // process wakes.
    void aLoopAtAnotherSpeedStopsAtItsEndWhileThisProcessStalls_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<double>("rate");
        for (const QString clipName : {"audio", "video"}) {
            for (const double rate : {0.5, 2.0})
                QTest::addRow("%s, rate %.1f", qPrintable(clipName), rate) << clipName << rate;
        }
    }

    void aLoopAtAnotherSpeedStopsAtItsEndWhileThisProcessStalls()
    {
        QFETCH(QString, clipName);
        QFETCH(double, rate);
        RealRig rig;
        TurnWatcher turns;
        const SubtitleCue cue = loopTheSecondCue(rig, turns, clipName, rate);
        if (QTest::currentTestFailed())
            return;
        const microseconds effectiveEnd = rig.engine->computeEffectiveEnd(cue, false);
        // Blocked for three times as long as playback needs to get to the end.
        const auto remaining = std::chrono::duration_cast<milliseconds>(effectiveEnd - rig.player->position());
        QTest::qSleep(int(double(remaining.count()) * 3 / rate) + 300);
        QTRY_VERIFY_WITH_TIMEOUT(turns.landings.size() >= 2, 20000);
        for (qsizetype i = 0; i < turns.landings.size(); ++i) {
            QVERIFY2(turns.peaksBeforeTurn[i] <= effectiveEnd + 1ms,
                     qPrintable(QStringLiteral("turn %1 from %2 us").arg(i).arg(turns.peaksBeforeTurn[i].count())));
            QVERIFY(turns.landings[i] >= cue.startTime
                    && turns.landings[i] < cue.startTime + 150ms + reachIn(turns.silencesBeforeLanding[i], rate));
        }
        QCOMPARE(rig.engine->currentCue()->id, cue.id);
    }

    // The whole process, libmpv's threads included, is frozen for a moment
    // (stopped and continued by a child) during a loop at another speed. By
    // the clock playback is long past the end afterwards; libmpv is not,
    // and the loop turns back only once it got to the end.
    void aFrozenProcessDoesNotTurnALoopEarly_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("freezeMs");
        for (const QString clipName : {"audio", "video"}) {
            QTest::addRow("%s, rate 0.5", qPrintable(clipName)) << clipName << 0.5 << 2500;
            QTest::addRow("%s, rate 2.0", qPrintable(clipName)) << clipName << 2.0 << 1500;
        }
    }

    void aFrozenProcessDoesNotTurnALoopEarly()
    {
        QFETCH(QString, clipName);
        QFETCH(double, rate);
        QFETCH(int, freezeMs);
        RealRig rig;
        TurnWatcher turns;
        // Frozen early in a pass: at 2.0 positions near the end are held
        // back while mpv still plays its output's buffer.
        const SubtitleCue cue = loopTheSecondCue(rig, turns, clipName, rate);
        if (QTest::currentTestFailed())
            return;
        const microseconds effectiveEnd = rig.engine->computeEffectiveEnd(cue, false);
        QProcess freezer;
        freezer.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                           .arg(QCoreApplication::applicationPid())
                           .arg(double(freezeMs) / 1000.0, 0, 'f', 3)});
        QVERIFY(freezer.waitForFinished(30000));
        QCOMPARE(freezer.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(turns.landings.size() >= 2, 20000);
        for (qsizetype i = 0; i < turns.landings.size(); ++i) {
            // Turned from the end (with video the position of the last frame
            // shown, up to a frame before it), never before it.
            QVERIFY2(turns.peaksBeforeTurn[i] > effectiveEnd - 41ms && turns.peaksBeforeTurn[i] <= effectiveEnd + 1ms,
                     qPrintable(QStringLiteral("turn %1 from %2 us").arg(i).arg(turns.peaksBeforeTurn[i].count())));
        }
        QCOMPARE(rig.engine->currentCue()->id, cue.id);
    }

    // Leaving a segment takes libmpv's end back: free play after it runs
    // past the old end.
    void freePlayAfterASegmentRunsPastItsEnd_data()
    {
        QTest::addColumn<QString>("clipName");
        QTest::addColumn<bool>("once");
        for (const QString clipName : {"audio", "video"}) {
            QTest::addRow("%s, hold", qPrintable(clipName)) << clipName << true;
            QTest::addRow("%s, loop", qPrintable(clipName)) << clipName << false;
        }
    }

    void freePlayAfterASegmentRunsPastItsEnd()
    {
        QFETCH(QString, clipName);
        QFETCH(bool, once);
        RealRig rig;
        rig.start(clipName, fixtureCues());
        const SubtitleCue cue = rig.engine->cues()[1]; // 2.000 - 3.000 s, effective end 3.080 s
        await(rig.engine->playCue(cue, once ? std::nullopt : std::optional<bool>(true), once));
        QTRY_VERIFY(rig.player->isPlaying() && rig.player->position() > cue.startTime + 100ms);
        QVERIFY(rig.player->readStringProperty(once ? "end" : "ab-loop-b") != QStringLiteral("none"));

        // Back before the segment's start: a loop point left behind would
        // turn playback back again, an end would stop it.
        await(rig.engine->seekToTime(cue.startTime - 300ms));
        QTRY_VERIFY(rig.player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(rig.player->position() > cue.endTime + 500ms, 10000);
        QVERIFY(rig.player->isPlaying());
        QVERIFY(!rig.engine->holding());
        QCOMPARE(rig.player->readStringProperty("end"), QStringLiteral("none"));
        QCOMPARE(rig.player->readStringProperty("ab-loop-a"), QStringLiteral("no"));
        QCOMPARE(rig.player->readStringProperty("ab-loop-b"), QStringLiteral("no"));
    }
};

QTEST_GUILESS_MAIN(TstSegmentEngineReal)
#include "tst_segment_engine_real.moc"
