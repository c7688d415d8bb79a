// Where a segment really stops (play once) or turns back (loop), against its
// effective end: the engine's scheduled ends side by side with a baseline
// that acts on position events alone, on the real libmpv player (no sound
// device) with an audio-only clip and a 25 fps video clip at the rates 0.5,
// 1.0 and 2.0, measured in the same run.
//
// The stop or turn point is where playback really came to rest or turned:
// the furthest audio output position ("audio-pts") a thread of its own reads
// every 250 us while the segment ends, i.e. the position once the pause or
// seek has taken effect, media engine latency included. The position at the
// moment the engine issues its command is reported beside it.
// BENCH_TRACE=1 prints every segment's error on standard error.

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
#include <map>
#include <numeric>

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
// acts after being armed.
class MeasuringPlayer final : public MediaPlayer {
public:
    explicit MeasuringPlayer(MpvPlayer& inner)
        : m_inner(inner)
    {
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
        m_actedAt.reset();
    }
    std::optional<microseconds> actedAt() const { return m_actedAt; }
    bool acted() const { return !m_armed; }

    QCoro::Task<void> open(QString source) override { return m_inner.open(source); }
    QCoro::Task<void> play() override { return m_inner.play(); }
    QCoro::Task<void> pause() override
    {
        note();
        return m_inner.pause();
    }
    QCoro::Task<void> seek(microseconds position) override
    {
        note();
        return m_inner.seek(position);
    }
    QCoro::Task<void> seekToFrameAt(microseconds position) override
    {
        note();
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

private:
    void note()
    {
        if (!m_armed)
            return;
        m_armed = false;
        m_actedAt = m_inner.audioOutputPosition();
    }

    MpvPlayer& m_inner;
    bool m_armed = false;
    std::optional<microseconds> m_actedAt;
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

struct Series {
    std::vector<double> errorsMs; // absolute, where playback came to rest
    std::vector<double> signedMs;
    std::vector<double> latencyMs; // media time from the command to the rest
};

void printRow(const char* clip, const char* mode, const Series& series)
{
    std::printf("%-6s %-9s segments=%zu p50_ms=%s p95_ms=%s max_ms=%s mean_signed_ms=%s latency_p95_ms=%s "
                "latency_max_ms=%s\n",
                clip, mode, series.errorsMs.size(), bench::format(bench::percentile(series.errorsMs, 50)).c_str(),
                bench::format(bench::percentile(series.errorsMs, 95)).c_str(),
                bench::format(*std::max_element(series.errorsMs.begin(), series.errorsMs.end())).c_str(),
                bench::format(std::accumulate(series.signedMs.begin(), series.signedMs.end(), 0.0)
                              / double(series.signedMs.size()))
                    .c_str(),
                bench::format(bench::percentile(series.latencyMs, 95)).c_str(),
                bench::format(*std::max_element(series.latencyMs.begin(), series.latencyMs.end())).c_str());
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
    PreferencesStore store(dir.filePath(QStringLiteral("shared_preferences.json")));

    // results[clip][precise]
    std::map<QString, std::map<bool, Series>> results;
    const QList<SubtitleCue> cues = makeCues();

    for (const auto& [clipName, path] :
         {std::pair{QStringLiteral("audio"), audioClip}, std::pair{QStringLiteral("video"), videoClip}}) {
        MpvPlayer mpv(MpvPlayerConfig{.audioOutput = false, .decodeVideo = true});
        MeasuringPlayer player(mpv);
        RestProbe rest(mpv);
        SegmentPlaybackEngine engine(Video{}, false, {}, {.preferences = &store, .trackAction = [](auto&&...) {}});
        engine.attachPlayer(&player);
        if (!await(player.open(path)))
            return 1;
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
                        return 1;
                    // Wait for the segment to be under way before watching for its end.
                    waitUntil([&] { return engine.currentPosition() >= cue.startTime && mpv.isPlaying(); }, 3000);
                    player.arm();
                    rest.reset();
                    if (!waitUntil([&] { return player.acted(); }, int(5000 / rate))) {
                        std::fprintf(stderr, "bench: segment %s never ended\n", qPrintable(cue.id));
                        return 1;
                    }
                    if (!once)
                        await(engine.pause());
                    settle(120);
                    if (!warmedUp) {
                        // The first segment pays for caches; play it again.
                        warmedUp = true;
                        --i;
                        break;
                    }
                    const auto actedAt = player.actedAt();
                    const auto restedAt = rest.furthest();
                    if (!actedAt || !restedAt) {
                        std::fprintf(
                            stderr,
                            "bench: no audio position at the end of %s (rate %.2f, %s, position %lld, precise %d)\n",
                            qPrintable(cue.id), rate, once ? "hold" : "loop", (long long)mpv.position().count(),
                            precise);
                        return 1;
                    }
                    const double errorMs = double((*restedAt - engine.computeEffectiveEnd(cue, false)).count())
                        / 1000.0;
                    const double latencyMs = double((*restedAt - *actedAt).count()) / 1000.0;
                    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                        std::fprintf(stderr, "%s rate %.1f %s %s %s error %.3f ms (command at %.3f ms)\n",
                                     qPrintable(clipName), rate, qPrintable(cue.id), once ? "hold" : "loop",
                                     precise ? "scheduled" : "baseline", errorMs, errorMs - latencyMs);
                    Series& series = results[clipName][precise];
                    series.signedMs.push_back(errorMs);
                    series.errorsMs.push_back(std::fabs(errorMs));
                    series.latencyMs.push_back(latencyMs);
                }
            }
        }
        engine.dispose();
    }

    std::printf("Where the segment stopped or turned back, minus its effective end (all rates pooled):\n");
    for (const char* clip : {"audio", "video"}) {
        printRow(clip, "scheduled", results[clip][true]);
        printRow(clip, "baseline", results[clip][false]);
        const double precise = bench::percentile(results[clip][true].errorsMs, 95);
        const double baseline = bench::percentile(results[clip][false].errorsMs, 95);
        std::printf("%-6s p95 baseline/scheduled ratio=%s\n", clip,
                    bench::format(precise > 0 ? baseline / precise : 0).c_str());
    }
    bench::report("segment_precision",
                  {{"audio_p95_ms", bench::format(bench::percentile(results["audio"][true].errorsMs, 95))},
                   {"video_p95_ms", bench::format(bench::percentile(results["video"][true].errorsMs, 95))},
                   {"baseline_audio_p95_ms", bench::format(bench::percentile(results["audio"][false].errorsMs, 95))},
                   {"baseline_video_p95_ms", bench::format(bench::percentile(results["video"][false].errorsMs, 95))},
                   {"segments", std::to_string(results["audio"][true].errorsMs.size())}});
    return 0;
}
