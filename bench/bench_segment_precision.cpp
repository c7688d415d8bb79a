// Where a segment really stops (play once) or turns back (loop), against its
// effective end: the engine as it ends segments (the media engine's own end,
// with the schedule as its fallback) side by side with a baseline that acts
// on position events alone, on the real libmpv player (no sound device) with
// an audio-only clip and a 25 fps video clip at the rates 0.5, 1.0 and 2.0,
// measured in the same run, first on a quiet machine and then with one busy
// loop per core (started and stopped here).
//
// The stop or turn point is where the sound output really came to rest or
// turned: a thread of its own reads the audio output position ("audio-pts")
// every 250 us while the segment ends.
// - Baseline rows: the furthest position read; the output stops where the
//   engine's command (pause, seek) found it.
// - Engine rows: mpv keeps the end, cutting the sound there itself, and
//   stops reporting the output position once its decoder got there while
//   the output still plays what it holds. A hold's point is where mpv then
//   reports it came to rest (never less than the furthest position read);
//   hold_bound_p95_ms gives the upper bound from the positions read before
//   and the time the player was seen resting (stopWithoutOutputPositions of
//   bench_media.h), which counts mpv's own delay in pausing as played. A
//   loop's turn is taken from the positions read around it the same way
//   (for sound alone mpv counts the end still playing back from the start,
//   which gives the turn exactly at rate 1). The furthest position read
//   when the engine's fallback acted before any of that.
// The null output holds 20 ms (rather than 200) so that the stretch without
// positions stays short; every row runs with it.
// Where libmpv keeps a loop's end by resting there (speeds other than 1,
// and video), the engine turns back from the rest: measured as a hold.
// The latency (media time from the command to the rest) counts the ends
// this process commanded; where mpv turns its own A-B loop, the output
// position at that moment already counts back from the start.
// The turn's gap: the wall time a loop is silent as it turns back, from
// when the output got to where it turned to the first output position that
// advanced again from the start, beside its target, pooled and at each
// speed. Where mpv kept the end it gives no output positions over the last
// stretch its output plays (some 200 ms of wall time, at any speed): from
// the last position read the output is taken to play on at the rate up to
// where mpv says it came to rest, or until it was seen paused.
// BENCH_TRACE=1 prints every segment's error on standard error, and for a
// loop where its turn's silence went (positions gone, paused, running again).

#include "bench_media.h"
#include "bench_support.h"
#include "core/preferences/preferences_store.h"
#include "features/player/application/segment_playback_engine.h"
#include "media/mpv_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <thread>

using namespace parlowen;
using bench::await;
using bench::makeClip;
using bench::RestProbe;
using bench::settle;
using bench::waitUntil;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

constexpr int kCuesPerRate = 15;
const double kRates[] = {0.5, 1.0, 2.0};

// Relays an MpvPlayer and notes where the audio output is when the engine
// acts after being armed, and whether it acted or the media engine did.
class MeasuringPlayer final : public MediaPlayer {
public:
    explicit MeasuringPlayer(MpvPlayer& inner)
        : m_inner(inner)
    {
        connect(&inner, &MediaPlayer::segmentEndReached, this, [this] {
            note(true);
            m_restedAtEnd = m_inner.position();
            Q_EMIT segmentEndReached();
        });
        connect(&inner, &MediaPlayer::segmentLooping, this, [this] {
            note(true);
            m_loopTurned = true;
            Q_EMIT segmentLooping();
        });
        connect(&inner, &MediaPlayer::segmentLooped, this, [this] {
            m_looped = true;
            Q_EMIT segmentLooped();
        });
        connect(&inner, &MediaPlayer::playingChanged, this, &MediaPlayer::playingChanged);
        connect(&inner, &MediaPlayer::positionChanged, this, &MediaPlayer::positionChanged);
        connect(&inner, &MediaPlayer::outputPositionChanged, this, &MediaPlayer::outputPositionChanged);
        connect(&inner, &MediaPlayer::durationChanged, this, &MediaPlayer::durationChanged);
        connect(&inner, &MediaPlayer::rateChanged, this, &MediaPlayer::rateChanged);
        connect(&inner, &MediaPlayer::trackListChanged, this, &MediaPlayer::trackListChanged);
        connect(&inner, &MediaPlayer::fileLoaded, this, &MediaPlayer::fileLoaded);
        connect(&inner, &MediaPlayer::endOfFile, this, &MediaPlayer::endOfFile);
        connect(&inner, &MediaPlayer::seekCompleted, this, &MediaPlayer::seekCompleted);
    }

    void arm()
    {
        m_armed = true;
        m_byMediaEngine = false;
        m_looped = false;
        m_loopTurned = false;
        m_actedAt.reset();
        m_restedAtEnd.reset();
    }
    std::optional<microseconds> actedAt() const { return m_actedAt; }
    bool acted() const { return !m_armed; }
    bool byMediaEngine() const { return m_byMediaEngine; }
    bool looped() const { return m_looped; }
    // mpv's A-B loop turned back (rather than mpv resting at its end).
    bool loopTurned() const { return m_loopTurned; }
    // Where mpv came to rest at its own end, as it reports it: a hold, or a
    // loop at a speed other than 1 (the engine turns back from the rest).
    std::optional<microseconds> restedAtEnd() const { return m_restedAtEnd; }

    QCoro::Task<void> open(QString source) override { return m_inner.open(source); }
    QCoro::Task<void> play() override { return m_inner.play(); }
    QCoro::Task<void> pause() override
    {
        note(false);
        return m_inner.pause();
    }
    QCoro::Task<void> seek(microseconds position) override
    {
        note(false);
        return m_inner.seek(position);
    }
    QCoro::Task<void> seekToFrameAt(microseconds position) override
    {
        note(false);
        return m_inner.seekToFrameAt(position);
    }
    QCoro::Task<void> setRate(double rate) override { return m_inner.setRate(rate); }
    QCoro::Task<void> setVolume(double volume) override { return m_inner.setVolume(volume); }
    QCoro::Task<void> setAudioTrack(QString id) override { return m_inner.setAudioTrack(id); }
    QCoro::Task<void> setSubtitleTrack(QString id) override { return m_inner.setSubtitleTrack(id); }
    bool isPlaying() const override { return m_inner.isPlaying(); }
    microseconds position() const override { return m_inner.position(); }
    microseconds duration() const override { return m_inner.duration(); }
    double rate() const override { return m_inner.rate(); }
    QList<MediaTrack> trackList() const override { return m_inner.trackList(); }
    bool setSegmentEnd(microseconds start, microseconds end, bool loop) override
    {
        return m_inner.setSegmentEnd(start, end, loop);
    }
    void clearSegmentEnd() override { m_inner.clearSegmentEnd(); }

private:
    void note(bool byMediaEngine)
    {
        if (!m_armed)
            return;
        m_armed = false;
        m_byMediaEngine = byMediaEngine;
        m_actedAt = m_inner.audioOutputPosition();
    }

    MpvPlayer& m_inner;
    bool m_armed = false;
    bool m_byMediaEngine = false;
    bool m_looped = false;
    bool m_loopTurned = false;
    std::optional<microseconds> m_actedAt;
    std::optional<microseconds> m_restedAtEnd;
};

// Cues of different lengths whose ends fall between video frames, with room
// after each so the tail is the full 80 ms.
QList<SubtitleCue> makeCues()
{
    QList<SubtitleCue> cues;
    for (int i = 0; i < kCuesPerRate; ++i) {
        SubtitleCue cue;
        cue.id = QStringLiteral("cue_%1").arg(i + 1);
        cue.index = i + 1;
        cue.startTime = microseconds(1'000'000 + i * 2'500'000);
        cue.endTime = cue.startTime + microseconds(500'000 + i * 37'000 + 3'000);
        cue.text = cue.id;
        cues << cue;
    }
    return cues;
}

// The gap's targets, in wall time: quiet, about one frame at the slowest
// rate (80 ms at 0.5x) plus the seek back; busy, a fraction of a second.
constexpr double kQuietTurnGapTargetMs = 150;
constexpr double kBusyTurnGapTargetMs = 400;

// A loop's turn as the trace shows it: the last output position that
// advanced before the turn, when mpv after it stopped giving positions and
// when it was seen paused (before the turn), and when the output advanced
// again from the start; -1 where not seen, nothing advanced where
// `lastAdvance` is null.
struct TurnTrace {
    const RestProbe::Sample* lastAdvance = nullptr;
    qint64 silentNs = -1;
    qint64 pausedNs = -1;
    qint64 againNs = -1;
};

TurnTrace traceTurn(const std::vector<RestProbe::Sample>& trace)
{
    TurnTrace turn;
    const RestProbe::Sample* previous = nullptr;
    bool turned = false;
    for (const RestProbe::Sample& sample : trace) {
        if (turn.lastAdvance && !turned) {
            if (!sample.output && turn.silentNs < 0)
                turn.silentNs = sample.ns;
            if (sample.paused && turn.pausedNs < 0)
                turn.pausedNs = sample.ns;
        }
        if (!sample.output)
            continue;
        if (previous) {
            if (!turned && *sample.output < *previous->output - 20ms) {
                turned = true;
            } else if (*sample.output > *previous->output) {
                if (!turned) {
                    turn.lastAdvance = &sample;
                    turn.silentNs = -1;
                    turn.pausedNs = -1;
                } else if (turn.lastAdvance) {
                    turn.againNs = sample.ns;
                    break;
                }
            }
        }
        previous = &sample;
    }
    return turn;
}

// The silence of a loop's turn in ms of wall time (see the top); none until
// the trace shows the output advancing again after jumping back. mpv gives
// no output positions once its decoder got to an end of its own, while the
// output still plays what it holds (at 0.5x some 200 ms): with `turnPoint`,
// where the sound got to before turning, the output is taken to play on at
// `rate` from the last position read up to it, or until mpv was seen paused.
std::optional<double> turnGapMs(const std::vector<RestProbe::Sample>& trace,
                                std::optional<microseconds> turnPoint = std::nullopt, double rate = 1.0)
{
    const TurnTrace turn = traceTurn(trace);
    if (!turn.lastAdvance || turn.againNs < 0)
        return std::nullopt;
    double silentFromNs = double(turn.lastAdvance->ns);
    if (turnPoint && *turnPoint > *turn.lastAdvance->output)
        silentFromNs += double((*turnPoint - *turn.lastAdvance->output).count()) * 1000.0 / rate;
    if (turn.pausedNs >= 0)
        silentFromNs = std::min(silentFromNs, double(turn.pausedNs));
    return std::max(0.0, (double(turn.againNs) - silentFromNs) / 1e6);
}

// Where a turn's silence goes (BENCH_TRACE): from the last output position
// that advanced before the turn, when mpv stopped giving positions, when it
// was seen paused, and when the output advanced again from the start.
std::string turnAnatomy(const std::vector<RestProbe::Sample>& trace)
{
    const TurnTrace turn = traceTurn(trace);
    if (!turn.lastAdvance || turn.againNs < 0)
        return "-";
    auto after = [&](qint64 ns) {
        return ns >= 0 ? bench::format(double(ns - turn.lastAdvance->ns) / 1e6) : std::string("-");
    };
    return "last output " + bench::format(double(turn.lastAdvance->output->count()) / 1000.0) + " ms; positions gone +"
        + after(turn.silentNs) + " ms, paused +" + after(turn.pausedNs) + " ms, running again +" + after(turn.againNs)
        + " ms";
}

struct Series {
    std::vector<double> errorsMs; // absolute, where playback came to rest
    std::vector<double> signedMs;
    std::vector<double> latencyMs; // media time from the command to the rest
    int byMediaEngine = 0;         // segments mpv ended itself (the rest fell back to the schedule)
    std::vector<double> boundMs;   // holds by mpv: the upper bound from the positions read
    std::vector<double> turnGapMs; // loops: the silence at the turn, wall time
    std::map<double, std::vector<double>> turnGapMsByRate;
};

double maxOf(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

void printRow(const char* load, const char* clip, const char* mode, const Series& series)
{
    std::printf("%-5s %-6s %-8s segments=%zu by_mpv=%d p50_ms=%s p95_ms=%s max_ms=%s mean_signed_ms=%s "
                "latency_p95_ms=%s latency_max_ms=%s hold_bound_p95_ms=%s turn_gap_p95_ms=%s turn_gap_max_ms=%s\n",
                load, clip, mode, series.errorsMs.size(), series.byMediaEngine,
                bench::format(bench::percentile(series.errorsMs, 50)).c_str(),
                bench::format(bench::percentile(series.errorsMs, 95)).c_str(),
                bench::format(maxOf(series.errorsMs)).c_str(),
                bench::format(std::accumulate(series.signedMs.begin(), series.signedMs.end(), 0.0)
                              / double(std::max<size_t>(series.signedMs.size(), 1)))
                    .c_str(),
                series.latencyMs.empty() ? "-" : bench::format(bench::percentile(series.latencyMs, 95)).c_str(),
                series.latencyMs.empty() ? "-" : bench::format(maxOf(series.latencyMs)).c_str(),
                series.boundMs.empty() ? "-" : bench::format(bench::percentile(series.boundMs, 95)).c_str(),
                series.turnGapMs.empty() ? "-" : bench::format(bench::percentile(series.turnGapMs, 95)).c_str(),
                series.turnGapMs.empty() ? "-" : bench::format(maxOf(series.turnGapMs)).c_str());
}

// results[clip][precise]
using Results = std::map<QString, std::map<bool, Series>>;

// Plays every cue at every rate on both clips, the engine's way and the
// baseline's; false when a segment never ended.
bool measure(const QString& load, const QString& audioClip, const QString& videoClip, PreferencesStore& store,
             Results& results)
{
    const QList<SubtitleCue> cues = makeCues();
    for (const auto& [clipName, path] :
         {std::pair{QStringLiteral("audio"), audioClip}, std::pair{QStringLiteral("video"), videoClip}}) {
        MpvPlayer mpv(
            MpvPlayerConfig{.audioOutput = false, .decodeVideo = true, .extraOptions = {{"ao-null-buffer", "0.02"}}});
        MeasuringPlayer player(mpv);
        RestProbe rest(mpv);
        SegmentPlaybackEngine engine(Video{}, false, {}, {.preferences = &store, .trackAction = [](auto&&...) {}});
        engine.attachPlayer(&player);
        if (!await(player.open(path)))
            return false;
        engine.setLoadedCues(cues);
        engine.markInitialized();
        waitUntil([&] { return engine.duration() > 0us; }, 5000);

        bool warmedUp = false;
        for (const double rate : kRates) {
            for (int i = 0; i < kCuesPerRate; ++i) {
                const SubtitleCue& cue = cues[i];
                const bool once = i % 2 == 1; // holds and loops alternate
                for (const bool precise : {true, false}) {
                    engine.setPreciseEndTiming(precise);
                    if (!await(engine.playCue(cue, once ? std::nullopt : std::optional<bool>(true), once,
                                              PlayCueOptions{.speed = rate})))
                        return false;
                    // Wait for the segment to be under way before watching for its end.
                    waitUntil([&] { return engine.currentPosition() >= cue.startTime && mpv.isPlaying(); }, 3000);
                    player.arm();
                    rest.reset();
                    rest.setTracing(true);
                    if (!waitUntil([&] { return player.acted(); }, int(5000 / rate))) {
                        std::fprintf(stderr, "bench: segment %s never ended\n", qPrintable(cue.id));
                        return false;
                    }
                    // mpv's loop turns its decoder first; the output follows
                    // once it has played what it holds.
                    if (!once && player.loopTurned())
                        waitUntil([&] { return player.looped(); }, int(2000 / rate));
                    // A loop that rests at the end first: until the output
                    // runs again from the start, so its gap is measured.
                    if (!once)
                        waitUntil([&] { return turnGapMs(rest.trace()).has_value(); }, 3000);
                    settle(once ? 120 : 40);
                    rest.setTracing(false);
                    if (!once)
                        await(engine.pause());
                    settle(80);
                    if (!warmedUp) {
                        // The first segment pays for caches; play it again.
                        warmedUp = true;
                        --i;
                        break;
                    }
                    const auto actedAt = player.actedAt();
                    // Once mpv keeps the end, its stretch without output
                    // positions may come before whoever acted.
                    std::optional<microseconds> restedAt;
                    if (precise && player.restedAtEnd()) {
                        restedAt = player.restedAtEnd();
                        // Never short of what the output was seen to play.
                        if (rest.furthest() && *rest.furthest() > *restedAt)
                            restedAt = rest.furthest();
                        const auto bound = bench::stopWithoutOutputPositions(rest.trace(), cue.startTime, rate, true);
                        if (bound)
                            results[clipName][precise].boundMs.push_back(
                                std::fabs(double((*bound - engine.computeEffectiveEnd(cue, false)).count()) / 1000.0));
                    } else if (precise && player.byMediaEngine()) {
                        restedAt = bench::stopWithoutOutputPositions(rest.trace(), cue.startTime, rate, once);
                    }
                    if (!restedAt)
                        restedAt = rest.furthest();
                    if (!restedAt) {
                        std::fprintf(
                            stderr,
                            "bench: no audio position at the end of %s (rate %.2f, %s, position %lld, precise %d)\n",
                            qPrintable(cue.id), rate, once ? "hold" : "loop", (long long)mpv.position().count(),
                            precise);
                        return false;
                    }
                    const double errorMs = double((*restedAt - engine.computeEffectiveEnd(cue, false)).count())
                        / 1000.0;
                    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                        std::fprintf(stderr, "%s %s rate %.1f %s %s %s%s error %.3f ms (output at the act %s ms)\n",
                                     qPrintable(load), qPrintable(clipName), rate, qPrintable(cue.id),
                                     once ? "hold" : "loop", precise ? "engine" : "baseline",
                                     player.byMediaEngine() ? " (by mpv)" : "", errorMs,
                                     actedAt ? bench::format(double(actedAt->count()) / 1000.0).c_str() : "-");
                    Series& series = results[clipName][precise];
                    if (!once) {
                        const std::optional<double> gap = turnGapMs(rest.trace(), restedAt, rate);
                        // A turn never seen to run again counts as the whole wait.
                        series.turnGapMs.push_back(gap.value_or(3000.0));
                        series.turnGapMsByRate[rate].push_back(gap.value_or(3000.0));
                        if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                            std::fprintf(stderr, "  turn gap %s ms (%s)\n", gap ? bench::format(*gap).c_str() : "none",
                                         turnAnatomy(rest.trace()).c_str());
                    }
                    series.signedMs.push_back(errorMs);
                    series.errorsMs.push_back(std::fabs(errorMs));
                    // Only where this process sent the command: when mpv turns
                    // its A-B loop, the output position it gives out is
                    // already counted back from the start (for sound alone),
                    // and the "latency" came out as the segment's length.
                    if (actedAt && !player.byMediaEngine())
                        series.latencyMs.push_back(double((*restedAt - *actedAt).count()) / 1000.0);
                    if (player.byMediaEngine())
                        ++series.byMediaEngine;
                }
            }
        }
        engine.dispose();
    }
    return true;
}

void reportLoad(const char* load, Results& results)
{
    for (const char* clip : {"audio", "video"}) {
        printRow(load, clip, "engine", results[clip][true]);
        printRow(load, clip, "baseline", results[clip][false]);
    }
    // The turn's gap at each speed.
    for (const char* clip : {"audio", "video"}) {
        for (const bool precise : {true, false}) {
            for (const auto& [rate, gaps] : results[clip][precise].turnGapMsByRate)
                std::printf("%-5s %-6s %-8s rate=%.1f turns=%zu turn_gap_p95_ms=%s turn_gap_max_ms=%s\n", load, clip,
                            precise ? "engine" : "baseline", rate, gaps.size(),
                            bench::format(bench::percentile(gaps, 95)).c_str(), bench::format(maxOf(gaps)).c_str());
        }
    }
    auto p95 = [&](const char* clip, bool precise) {
        return bench::format(bench::percentile(results[clip][precise].errorsMs, 95));
    };
    // The engine's goals: sound within 5 ms of the end (p95), video never
    // off by a frame (40 ms at 25 fps).
    std::printf("%-5s goals: audio engine p95_ms=%s target<=5, video engine max_ms=%s target<40\n", load,
                p95("audio", true).c_str(), bench::format(maxOf(results["video"][true].errorsMs)).c_str());
    // The loop's turn, both clips and every rate pooled, the engine's way.
    std::vector<double> gaps = results["audio"][true].turnGapMs;
    gaps.insert(gaps.end(), results["video"][true].turnGapMs.begin(), results["video"][true].turnGapMs.end());
    const double gapTarget = std::strcmp(load, "busy") == 0 ? kBusyTurnGapTargetMs : kQuietTurnGapTargetMs;
    std::printf("%-5s goals: loop turn gap p95_ms=%s max_ms=%s target<=%s\n", load,
                bench::format(bench::percentile(gaps, 95)).c_str(), bench::format(maxOf(gaps)).c_str(),
                bench::format(gapTarget).c_str());
    bench::report("segment_precision",
                  {{"load", load},
                   {"audio_p95_ms", p95("audio", true)},
                   {"video_p95_ms", p95("video", true)},
                   {"baseline_audio_p95_ms", p95("audio", false)},
                   {"baseline_video_p95_ms", p95("video", false)},
                   {"turn_gap_p95_ms", bench::format(bench::percentile(gaps, 95))},
                   {"turn_gap_max_ms", bench::format(maxOf(gaps))},
                   {"turn_gap_target_ms", bench::format(gapTarget)},
                   {"segments", std::to_string(results["audio"][true].errorsMs.size())}});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QTemporaryDir dir;
    const QString audioClip = dir.filePath(QStringLiteral("audio.m4a"));
    const QString videoClip = dir.filePath(QStringLiteral("video.mp4"));
    if (!dir.isValid() || !makeClip(audioClip, false) || !makeClip(videoClip, true))
        return 1;
    PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));

    std::printf("Where the segment stopped or turned back, minus its effective end (all rates pooled):\n");
    Results quiet;
    if (!measure(QStringLiteral("quiet"), audioClip, videoClip, store, quiet))
        return 1;
    reportLoad("quiet", quiet);

    Results busy;
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        bench::BusyLoad load(cores);
        std::printf("(%u busy loops)\n", cores);
        if (!measure(QStringLiteral("busy"), audioClip, videoClip, store, busy))
            return 1;
    }
    reportLoad("busy", busy);
    return 0;
}
