// The audio snippet player: its bounds and stop-timer rules without media,
// then on the real libmpv player (no sound device) with a generated clip.
// Timing bounds are loose on purpose; bench_snippet_end measures.

#include "media/media_providers.h"
#include "core/di/providers.h"
#include "playback/audio_snippet_player.h"
#include "features/study/application/favorite_snippet.h"
#include "playback/playback_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "media/mpv_player.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/service_sandbox.h"
#include "support/silent_media_player.h"
#include "support/temp_home.h"
#include "support/subtitle_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cmath>
#include <memory>
#include <utility>

using namespace std::chrono_literals;
using parlowen::AudioSnippetPlayer;
using parlowen::Favorite;
using parlowen::MediaPlayer;
using parlowen::MpvPlayer;
using parlowen::MpvPlayerConfig;
using parlowen::SnippetBounds;
using parlowen::SubtitleCue;
using parlowen::SubtitleEditorService;
using parlowen::Video;
using parlowen::test::LogCapture;
using parlowen::test::MediaFixtures;
using parlowen::test::ServiceSandbox;
using parlowen::test::StubMediaPlayer;
using parlowen::test::TempHome;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Takes the task by rvalue and blocks on it through awaitTask until it finishes, so each test step
// runs in order even though the player's calls are coroutines.
void await(QCoro::Task<void>&& task)
{
    parlowen::test::awaitTask(std::move(task));
}

// "start-end,start-end" in milliseconds.
QList<SubtitleCue> cuesFrom(const QString& text)
{
    // A row such as "1000-2000,2050-3000" gives two cues: cue_1 from 1000 to 2000 ms and cue_2
    // from 2050 to 3000 ms. SkipEmptyParts turns an empty string into an empty list, which the "no
    // cues" rows rely on.
    QList<SubtitleCue> cues;
    for (const QString& range : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList times = range.split(QLatin1Char('-'));
        SubtitleCue cue;
        // Indices count from 1 in the order given, so the ids run cue_1, cue_2 and so on.
        cue.index = int(cues.size()) + 1;
        cue.id = QStringLiteral("cue_%1").arg(cue.index);
        cue.startTime = milliseconds(times[0].toLongLong());
        cue.endTime = milliseconds(times[1].toLongLong());
        // The text is the id, so a favorite whose content is "cue_1" names the first cue.
        cue.text = cue.id;
        cues << cue;
    }
    return cues;
}

Video videoAt(const QString& path)
{
    Video video;
    // The id is fixed, so every test builds the same video record. The file name stays the same
    // even when the path points elsewhere.
    video.id = QStringLiteral("v1");
    video.filePath = path;
    video.fileName = QStringLiteral("clip.m4a");
    return video;
}

std::unique_ptr<AudioSnippetPlayer> silentSnippetPlayer()
{
    // The factory builds an MpvPlayer with audio output off, so the real engine runs on machines
    // with no sound device.
    return std::make_unique<AudioSnippetPlayer>(
        [] { return std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false}); });
}

MpvPlayer* mpvOf(const AudioSnippetPlayer& snippets)
{
    // Null when the snippet player holds no player yet, or holds one that is not an MpvPlayer.
    return qobject_cast<MpvPlayer*>(snippets.player());
}

// Where playback came to rest, once the snippet has ended by itself.
std::optional<microseconds> restingPosition(const AudioSnippetPlayer& snippets)
{
    MpvPlayer* player = mpvOf(snippets);
    // A missing or non-mpv player yields no position rather than a failure, and callers check for
    // that.
    if (!player)
        return std::nullopt;
    // time-pos comes back in seconds. It is empty when mpv has no position to give.
    const std::optional<double> seconds = player->readDoubleProperty("time-pos");
    if (!seconds)
        return std::nullopt;
    // The value is rounded to the nearest microsecond, so 2.58 s becomes 2 580 000 us.
    return microseconds(std::llround(*seconds * 1e6));
}

// Waits for the snippet to end by itself and checks where it came to rest:
// never short of the end (position, not clock), and paused there rather
// than run on to the end of the clip. How close after the end it rests is
// a matter of precision, which a starved machine cannot keep and
// bench_snippet_end measures.
void verifyEndsAt(const AudioSnippetPlayer& snippets, microseconds effectiveEnd, double rate)
{
    // The snippet ends when segmentStart clears. The timeout scales with rate: at 0.5 the wait
    // allows 12 000 ms, at 2.0 it allows 3000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!snippets.segmentStart(), int(6000 / rate));
    // The segment can clear before mpv reports the pause, so this waits for isPlaying to follow.
    QTRY_VERIFY(!snippets.player()->isPlaying());
    // Paused (the player heard mpv say so): the position mpv gives now no
    // longer moves; read until two reads agree.
    std::optional<microseconds> rest = restingPosition(snippets);
    // The lambda keeps the last read in rest and succeeds only when two reads in a row match, so a
    // position still moving after the pause is never taken as the resting point.
    QTRY_VERIFY([&] {
        const std::optional<microseconds> again = restingPosition(snippets);
        const bool settled = again && rest && *again == *rest;
        rest = again;
        return settled;
    }());
    QVERIFY(rest);
    // The end command may go out up to the pause latency early (at most
    // 10 ms); 50 ms of listening time (media time runs faster at higher
    // rates) leaves room for a player that has not yet learned it.
    const microseconds error = *rest - effectiveEnd;
    // The early bound is in media time. At rate 2.0 it is 100 ms, and at 0.5 or 1.0 it stays 50
    // ms.
    const microseconds earlyBound = std::chrono::duration_cast<microseconds>(50ms * std::max(1.0, rate));
    QVERIFY2(error >= -earlyBound, qPrintable(QStringLiteral("rested %1 us before the end").arg(-error.count())));
    // Resting before the clip's duration shows the pause held and playback did not run on to the
    // end.
    QVERIFY2(*rest < snippets.player()->duration(),
             qPrintable(QStringLiteral("ran on to the end of the clip (%1 us)").arg(rest->count())));
}

// A media engine on a starved machine: it keeps the segment end like mpv,
// but its playback advances at half the clock's pace, reported by hand.
class StarvedPlayer final : public StubMediaPlayer {
public:
    // Starts playback only in name. Position moves just when the test calls advance.
    QCoro::Task<void> play() override
    {
        setPlaying(true);
        co_return;
    }
    QCoro::Task<void> pause() override
    {
        // Each pause is logged with the position it found and whether playback was still on. This
        // lets the test tell a pause that cut playback short from one sent after the end.
        pauses.append({m_position, m_playing});
        setPlaying(false);
        co_return;
    }
    QCoro::Task<void> seek(microseconds position) override
    {
        m_position = position;
        // The seek completes synchronously, so nothing waits on the engine.
        Q_EMIT seekCompleted();
        co_return;
    }
    bool isPlaying() const override { return m_playing; }
    microseconds position() const override { return m_position; }
    // The duration is fixed at 10 s, far past any snippet end used here.
    microseconds duration() const override { return 10s; }
    // Only the end is kept; the start and the flag are ignored. Returning true lets advance do the
    // stopping, the way mpv keeps a segment end itself.
    bool setSegmentEnd(microseconds, microseconds end, bool) override
    {
        segmentEnd = end;
        return true;
    }
    void clearSegmentEnd() override { segmentEnd.reset(); }

    // Playback got `step` further.
    void advance(microseconds step)
    {
        // While paused the clock ticks are dropped, as a real engine would not advance.
        if (!m_playing)
            return;
        m_position += step;
        // Position is clamped to the end. With the end at 1480 ms and steps of 50 ms, a step from
        // 1450 ms to 1500 ms stops at 1480 ms.
        const bool atEnd = segmentEnd && m_position >= *segmentEnd;
        if (atEnd)
            m_position = *segmentEnd;
        Q_EMIT positionChanged(m_position);
        // positionChanged goes out before playback stops, and segmentEndReached goes out after it.
        // The end is reported only once, since playback is already off on later ticks.
        if (atEnd && m_playing) {
            setPlaying(false);
            Q_EMIT segmentEndReached();
        }
    }

    std::optional<microseconds> segmentEnd;
    // Every pause sent: where it found playback, and whether it was still playing.
    struct Pause {
        microseconds position;
        bool playing;
    };
    // A public list, read by the test once the snippet ends.
    QList<Pause> pauses;

private:
    void setPlaying(bool playing)
    {
        // playingChanged fires only on a real change, so repeated play or pause calls do not send
        // it again.
        if (std::exchange(m_playing, playing) != playing)
            Q_EMIT playingChanged(playing);
    }

    bool m_playing = false;
    microseconds m_position{0};
};

} // namespace

// The first three tests check pure rules with no player. The rest drive a real silent mpv player,
// or a stub, through whole snippets.
class TstAudioSnippetPlayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv needs the C numeric locale, and sets itself up only with it.
        std::setlocale(LC_NUMERIC, "C");
        // Every media test plays the generated audio clip, so it must exist before any of them
        // run.
        QVERIFY(!MediaFixtures::audioOnly().isEmpty());
    }

    // ---- Rules without media ------------------------------------------------------

    void resolvesTheBoundsOfAFavorite_data()
    {
        // The cues are given as text for cuesFrom, and the extra column holds legacy JSON, or
        // nothing. The expected start, end and effective end are all in milliseconds.
        QTest::addColumn<QString>("cues");
        QTest::addColumn<qint64>("storedStartMs");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<qint64>("effectiveEndMs");

        // Here the rows expect the end to gain 80 ms, unless the next cue starts within that. In
        // that case the end is 20 ms before the next cue. Here 12400 + 80 = 12480 would pass 12450
        // - 20 = 12430, so 12430 wins.
        QTest::newRow("next cue close: its start less the gap") << "5000-9000,9980-12400,12450-14000" << qint64(10000)
                                                                << "" << qint64(9980) << qint64(12400) << qint64(12430);
        QTest::newRow("next cue far: the tail") << "5000-9000,9980-12400,12600-14000" << qint64(10000) << ""
                                                << qint64(9980) << qint64(12400) << qint64(12480);
        // A start of 3000 ms falls between the cues, and the later cue is chosen.
        QTest::newRow("start in a gap: the next cue")
            << "1000-2000,5000-6000" << qint64(3000) << "" << qint64(5000) << qint64(6000) << qint64(6080);
        // 1990 ms still lies inside the first cue, yet the row expects the cue starting 60 ms
        // later, at 2050.
        QTest::newRow("start a hair before its cue")
            << "1000-2000,2050-3000" << qint64(1990) << "" << qint64(2050) << qint64(3000) << qint64(3080);
        QTest::newRow("after the last cue: the previous")
            << "1000-2000,3000-4000" << qint64(9000) << "" << qint64(3000) << qint64(4000) << qint64(4080);
        // Without cues the expected window is 2500 ms long, and the effective end gains nothing.
        QTest::newRow("no cues: a fixed window")
            << "" << qint64(40000) << "" << qint64(40000) << qint64(42500) << qint64(42500);
        // A stored start of zero gives way to the legacy "12.5" seconds, so the start is 12500 ms.
        QTest::newRow("no cues, legacy seconds as text")
            << "" << qint64(0) << R"({"start_time":"12.5"})" << qint64(12500) << qint64(15000) << qint64(15000);
        // A nonzero stored start of 7000 ms is used, and the legacy 3 s is ignored.
        QTest::newRow("no cues, a stored start wins over legacy seconds")
            << "" << qint64(7000) << R"({"start_time":3})" << qint64(7000) << qint64(9500) << qint64(9500);
    }

    void resolvesTheBoundsOfAFavorite()
    {
        QFETCH(QString, cues);
        QFETCH(qint64, storedStartMs);
        QFETCH(QString, extra);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(qint64, effectiveEndMs);
        // An empty cell means there is no extra text at all, not an empty JSON string.
        const std::optional<QString> extraText = extra.isEmpty() ? std::nullopt : std::optional<QString>(extra);
        const SnippetBounds bounds = parlowen::resolveSnippetBounds(cuesFrom(cues), milliseconds(storedStartMs),
                                                                    parlowen::legacyStartSeconds(extraText));
        QCOMPARE(bounds.start, microseconds(milliseconds(startMs)));
        QCOMPARE(bounds.end, microseconds(milliseconds(endMs)));
        QCOMPARE(bounds.effectiveEnd, microseconds(milliseconds(effectiveEndMs)));
    }

    void readsLegacyStartSeconds_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<double>("seconds"); // NaN: none

        // QTest data cannot hold an empty optional, so NaN marks "none". It is checked with isnan,
        // because NaN never compares equal.
        const double none = std::nan("");
        QTest::newRow("blank") << "   " << none;
        QTest::newRow("not JSON") << "{start_time" << none;
        QTest::newRow("not an object") << "[12.5]" << none;
        // "soon" is not a number, and "start" is not one of the keys read, so nothing is usable.
        QTest::newRow("no usable key") << R"({"start_time":"soon","start":4})" << none;
        QTest::newRow("number") << R"({"start_seconds":3})" << 3.0;
        QTest::newRow("trimmed text") << R"({"start_time_sec":" 4.25 "})" << 4.25;
        // start_time_seconds comes before start_seconds, the unreadable start_time is skipped, and
        // 2 is expected rather than 9.
        QTest::newRow("first usable key in order")
            << R"({"start_seconds":9,"start_time":"x","start_time_seconds":2})" << 2.0;
    }

    void readsLegacyStartSeconds()
    {
        QFETCH(QString, extra);
        QFETCH(double, seconds);
        const std::optional<double> read = parlowen::legacyStartSeconds(extra);
        if (std::isnan(seconds)) {
            QVERIFY(!read);
        } else {
            QVERIFY(read);
            QCOMPARE(*read, seconds);
        }
    }

    void stopTimerDelay_data()
    {
        QTest::addColumn<qint64>("fromUs");
        QTest::addColumn<qint64>("endUs");
        QTest::addColumn<double>("rate");
        // Every row fits this rule: truncate both positions to whole milliseconds, divide by the
        // rate, round up, then add 180 ms.
        QTest::addColumn<qint64>("delayMs"); // -1: stop now

        // 2000 ms of media at half speed takes 4000 ms of clock, and with 180 added that is 4180.
        QTest::newRow("2 s at 0.5") << qint64(0) << qint64(2'000'000) << 0.5 << qint64(4180);
        QTest::newRow("2 s at 1.0") << qint64(0) << qint64(2'000'000) << 1.0 << qint64(2180);
        QTest::newRow("2 s at 2.0") << qint64(0) << qint64(2'000'000) << 2.0 << qint64(1180);
        // 1000.9 ms and 3000.5 ms become 1000 and 3000, leaving 2000 ms, plus 180.
        QTest::newRow("whole milliseconds, truncated") << qint64(1'000'900) << qint64(3'000'500) << 1.0 << qint64(2180);
        // 3 ms at rate 2.0 is 1.5 ms, which rounds up to 2 ms, plus 180 gives 182.
        QTest::newRow("rounded up") << qint64(0) << qint64(3'000) << 2.0 << qint64(182);
        // A rate of zero is read as 1.0, not as a division by zero.
        QTest::newRow("no rate: 1.0") << qint64(0) << qint64(1'000'000) << 0.0 << qint64(1180);
        // Both positions truncate to 2000 ms, so nothing is left to wait for, even with 500 us
        // apart.
        QTest::newRow("at the end") << qint64(2'000'400) << qint64(2'000'900) << 1.0 << qint64(-1);
        QTest::newRow("past the end") << qint64(3'000'000) << qint64(2'000'000) << 1.0 << qint64(-1);
    }

    void stopTimerDelay()
    {
        QFETCH(qint64, fromUs);
        QFETCH(qint64, endUs);
        QFETCH(double, rate);
        QFETCH(qint64, delayMs);
        // The method is static, so it is checked without any player.
        const auto delay = AudioSnippetPlayer::stopTimerDelay(microseconds(fromUs), microseconds(endUs), rate);
        if (delayMs < 0) {
            QVERIFY(!delay);
        } else {
            QVERIFY(delay);
            QCOMPARE(delay->count(), delayMs);
        }
    }

    // ---- On the real player ---------------------------------------------------------

    void snippetEndsAtItsEffectiveEnd_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::addColumn<double>("rate");
        // Six rows: the bounds call and the favorite call, each at three rates.
        for (const bool favorite : {false, true}) {
            for (const double rate : {0.5, 1.0, 2.0})
                QTest::addRow("%s, rate %.1f", favorite ? "favorite" : "bounds", rate) << favorite << rate;
        }
    }

    void snippetEndsAtItsEffectiveEnd()
    {
        QFETCH(bool, favorite);
        QFETCH(double, rate);
        // A sandbox, not a bare home: the store's folder (the data root) is
        // read afresh in each row's home.
        ServiceSandbox sandbox;
        const auto& home = sandbox.home();
        auto snippets = silentSnippetPlayer();
        const Video video = videoAt(MediaFixtures::audioOnly());
        // Both paths set the expected end they should stop at.
        microseconds effectiveEnd{0};
        if (favorite) {
            // The next cue comes 50 ms after: the end is lowered to 20 ms before it.
            const QString copy = parlowen::test::awaitTask(parlowen::test::subtitleStore().saveCustomSubtitle(
                video.storageKey(), cuesFrom("1000-2200,2250-3000")));
            // In this row's own home, which goes with it.
            QVERIFY2(copy.startsWith(home.root() + QLatin1Char('/')), qPrintable(copy));
            Favorite saved;
            saved.id = QStringLiteral("f1");
            saved.videoId = video.id;
            saved.startTime = 1000ms;
            saved.content = QStringLiteral("cue_1");
            // The favorite is resolved against the cues just saved for the video's storage key.
            await(playFavoriteSnippet(*snippets, parlowen::test::subtitleStore(), saved, video, rate));
            // Cue_1 ends at 2200 ms; 2200 + 80 would pass 2250 - 20, so 2230 ms.
            effectiveEnd = 2230ms;
        } else {
            await(snippets->playFromBounds(video, 1000ms, 2500ms, rate));
            // With no cues, the 2500 ms end gains the 80 ms tail.
            effectiveEnd = 2580ms;
        }
        // An empty lastError marks a request that succeeded.
        QVERIFY(snippets->lastError().isEmpty());
        QCOMPARE(snippets->segmentStart(), std::optional<microseconds>(1000ms));
        QCOMPARE(snippets->effectiveEnd(), std::optional<microseconds>(effectiveEnd));
        // A snippet starts playback of its own; this waits for mpv to report it.
        QTRY_VERIFY(snippets->player()->isPlaying());
        verifyEndsAt(*snippets, effectiveEnd, rate);
    }

    void newestRequestWins()
    {
        TempHome home;
        auto snippets = silentSnippetPlayer();
        const Video video = videoAt(MediaFixtures::audioOnly());
        // The video is open already.
        await(snippets->playFromBounds(video, 200ms, 400ms, 1.0));
        await(snippets->stop());
        QTRY_VERIFY(!snippets->player()->isPlaying());

        QList<microseconds> heard;
        // Only positions heard while playing count, so a seek made while paused is not taken as
        // heard playback.
        connect(snippets->player(), &MediaPlayer::positionChanged, this, [&](microseconds position) {
            if (snippets->player()->isPlaying())
                heard << position;
        });
        // Neither request is awaited before the second starts, so both are in flight together.
        auto first = snippets->playFromBounds(video, 1000ms, 1500ms, 1.0);
        auto second = snippets->playFromBounds(video, 3000ms, 3500ms, 1.0);
        await(std::move(first));
        await(std::move(second));
        // The newer request owns the segment. The older one's 1000 ms start must never be heard
        // playing.
        QCOMPARE(snippets->segmentStart(), std::optional<microseconds>(3000ms));
        verifyEndsAt(*snippets, 3580ms, 1.0);
        QVERIFY(!heard.isEmpty());
        // Nothing before 2950 ms may be heard, which allows 50 ms of slack before the 3000 ms
        // start.
        for (const microseconds position : std::as_const(heard))
            QVERIFY2(position >= 2950ms, qPrintable(QString::number(position.count())));
    }

    void staleStopLeavesTheSnippetPlaying()
    {
        TempHome home;
        auto snippets = silentSnippetPlayer();
        const Video video = videoAt(MediaFixtures::audioOnly());
        await(snippets->playFromBounds(video, 1000ms, 2000ms, 1.0));
        // latestRequest is the token of the newest request, and stop compares its argument against
        // it.
        const qint64 current = snippets->latestRequest();
        QTRY_VERIFY(snippets->player()->isPlaying());

        // A token older than the latest is stale. The stop neither pauses playback nor advances
        // the token.
        await(snippets->stop(current - 1));
        QCOMPARE(snippets->latestRequest(), current);
        // mpv acts on commands in order: a pause sent by the stale stop
        // would have landed before playback got another 100 ms further.
        const microseconds afterStop = *restingPosition(*snippets);
        QTRY_VERIFY(*restingPosition(*snippets) >= afterStop + 100ms);
        QVERIFY(snippets->player()->isPlaying());
        QVERIFY(snippets->segmentStart());
        // The snippet still ends by itself at 2000 + 80 ms.
        verifyEndsAt(*snippets, 2080ms, 1.0);

        // The newest token stops at once.
        await(snippets->playFromBounds(video, 1000ms, 4000ms, 1.0));
        QTRY_VERIFY(snippets->player()->isPlaying());
        // With the newest token, the segment clears before this await returns.
        await(snippets->stop(snippets->latestRequest()));
        QVERIFY(!snippets->segmentStart());
        QTRY_VERIFY(!snippets->player()->isPlaying());
        // Stopping at once leaves playback well short of the 4000 ms end. It has run only a little
        // past the 1000 ms start.
        QVERIFY(snippets->player()->position() < 2000ms);
    }

    void starvedPlaybackIsNotCutShort()
    {
        TempHome home;
        StarvedPlayer* starved = nullptr;
        // The factory hands the player over to the snippet player and keeps a raw pointer, so the
        // test can drive the stub it owns.
        AudioSnippetPlayer snippets([&] {
            auto player = std::make_unique<StarvedPlayer>();
            starved = player.get();
            return player;
        });
        // The effective end is 1400 + 80 = 1480 ms. By the stub's pace, playback reaches it only
        // after about 10 clock ticks.
        await(snippets.playFromBounds(videoAt(MediaFixtures::audioOnly()), 1000ms, 1400ms, 1.0));
        QVERIFY(snippets.lastError().isEmpty());
        QVERIFY(starved && starved->isPlaying());
        // 50 ms of playback every 100 ms of clock: by the clock the end
        // comes long before playback gets there.
        QTimer reports;
        // The stub is the receiver, so the connection goes away with the player.
        connect(&reports, &QTimer::timeout, starved, [starved] { starved->advance(50ms); });
        reports.start(100);
        // The wide timeout covers playback at half pace.
        QTRY_VERIFY_WITH_TIMEOUT(!snippets.segmentStart(), 10000);
        QTRY_VERIFY(!starved->isPlaying());
        // The snippet's stop sent its pause, and no pause stopped playback
        // before the end.
        QVERIFY(!starved->pauses.isEmpty());
        // A pause sent while still playing and short of 1480 ms would mean the clock cut the
        // snippet short.
        for (const StarvedPlayer::Pause& pause : std::as_const(starved->pauses)) {
            QVERIFY2(!pause.playing || pause.position >= 1480ms,
                     qPrintable(QStringLiteral("paused while playing at %1 us").arg(pause.position.count())));
        }
        // advance clamps at the segment end, so the rest lands exactly on 1480 ms.
        QCOMPARE(starved->position(), microseconds(1480ms));
    }

    void unplayableSourceIsReportedAndOpenedAgainLater_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("error");
        // An empty content cell writes no file, so the path does not exist.
        QTest::newRow("missing file") << QByteArray() << "File not found: ";
        // A file that exists but holds text and no audio.
        QTest::newRow("not a media file") << QByteArray("no sound here\n") << "failed";
    }

    void unplayableSourceIsReportedAndOpenedAgainLater()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        TempHome home;
        LogCapture log;
        auto snippets = silentSnippetPlayer();
        // failed carries the error message as its first argument.
        QSignalSpy failures(snippets.get(), &AudioSnippetPlayer::failed);
        const QString path = home.temp() + QStringLiteral("/later.m4a");
        // Only the "not a media file" row writes a file.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const Video video = videoAt(path);

        await(snippets->playFromBounds(video, 1000ms, 2000ms, 1.0));
        QVERIFY2(snippets->lastError().contains(error), qPrintable(snippets->lastError()));
        // One failed request sends the signal exactly once.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), snippets->lastError());
        // Both the open failure and the final error are logged, under the playFromBounds prefix.
        QVERIFY(log.contains(QStringLiteral("AudioSnippetPlayer.playFromBounds: primary open failed: ")));
        QVERIFY(log.contains(QStringLiteral("AudioSnippetPlayer.playFromBounds error: ") + snippets->lastError()));
        QVERIFY(!snippets->segmentStart());

        // The file turns up: the same video opens and plays.
        QFile::remove(path);
        QVERIFY(QFile::copy(MediaFixtures::audioOnly(), path));
        await(snippets->playFromBounds(video, 1000ms, 2000ms, 1.0));
        QVERIFY(snippets->lastError().isEmpty());
        // The later success sends no further failed signal.
        QCOMPARE(failures.size(), 1);
        // The same video opens afresh rather than staying marked as unplayable, and ends at 2000 +
        // 80 ms.
        verifyEndsAt(*snippets, 2080ms, 1.0);
    }

    void providerDisposesWithItsScope()
    {
        TempHome home;
        parlowen::Providers providers;
        // The override keeps the config the provider passes in and only switches audio off, so
        // other settings still reach MpvPlayer.
        providers.overrideWithValue(parlowen::mediaPlayerFactoryProvider,
                                    std::make_shared<parlowen::MediaPlayerFactory>(
                                        parlowen::MediaPlayerFactory{[](const MpvPlayerConfig& config) {
                                            MpvPlayerConfig silent = config;
                                            silent.audioOutput = false;
                                            return std::make_unique<MpvPlayer>(silent);
                                        }}));
        AudioSnippetPlayer& snippets = providers.read(parlowen::audioSnippetPlayerProvider);
        // The provided snippet player has no player until the first request creates one.
        QVERIFY(!snippets.player());
        await(snippets.playFromBounds(videoAt(MediaFixtures::audioOnly()), 1000ms, 1500ms, 1.0));
        QVERIFY(snippets.player());
        // The snippet player's config has video output off.
        QVERIFY(!mpvOf(snippets)->isVideoOutputEnabled());
        QTRY_VERIFY(snippets.player()->isPlaying());
        const qint64 before = snippets.latestRequest();
        // dispose releases the player and moves the token on. Any request still in flight then
        // holds a stale token.
        snippets.dispose();
        QVERIFY(!snippets.player());
        QVERIFY(snippets.latestRequest() > before);
        // The scope is disposed explicitly, before the providers and home go out of scope.
        providers.disposeAll();
    }
};

// A guiless main runs a QCoreApplication event loop, enough for timers, signals and coroutines
// without widgets.
QTEST_GUILESS_MAIN(TstAudioSnippetPlayer)
#include "tst_audio_snippet_player.moc"
