// Where an audio snippet really stops, against the end it should stop at
// (its sentence end plus the margin): the snippet player's scheduled ends
// side by side with a baseline that stops when a position event passes the
// end (the stop timer still behind both), on the real libmpv player (no sound
// device) with an audio-only clip at the rates 0.5, 1.0 and 2.0, measured in
// the same run.
//
// The stop point is where the sound output came to rest. A thread of its own
// reads the audio output position ("audio-pts") every 250 us from before the
// snippet is asked for until it has ended; only readings from after its seek
// landed count.
// - Baseline rows: the furthest position read; the output stops where the
//   pause found it.
// - Scheduled rows: mpv keeps the end, cutting the sound there itself, and
//   stops reporting the output position once its decoder got there while
//   the output still plays what it holds. When mpv ended the snippet (it
//   reports the end kept, or the end of the file), its point is where mpv
//   then reports it came to rest (never less than the furthest position
//   read); hold_bound_p95_ms gives the upper bound from the positions read
//   and the time the player was seen resting (stopWithoutOutputPositions of
//   bench_media.h). Otherwise the furthest position read.
// The null output holds 20 ms (rather than 200) so that the stretch without
// positions stays short; both rows run with it.
// BENCH_TRACE=1 prints every snippet's error on standard error.

#include "bench_media.h"
#include "bench_support.h"
#include "playback/audio_snippet_player.h"
#include "media/mpv_player.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>

using namespace parlowen;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

constexpr int kSnippetsPerRate = 15;
const double kRates[] = {0.5, 1.0, 2.0};

struct Series {
    std::vector<double> errorsMs; // absolute
    std::vector<double> signedMs;
    int byMediaEngine = 0;       // snippets mpv ended itself
    std::vector<double> boundMs; // those: the upper bound from the positions read
};

// The readings from the first one at the snippet's start on: those before
// are of the place playback was before the seek (the last snippet's end,
// or this one's when the other mode just played it).
std::vector<bench::RestProbe::Sample> afterSeek(const std::vector<bench::RestProbe::Sample>& trace, microseconds start)
{
    const auto landed = std::find_if(trace.begin(), trace.end(), [&](const bench::RestProbe::Sample& sample) {
        return sample.output && *sample.output >= start - 50ms && *sample.output < start + 250ms;
    });
    return {landed, trace.end()};
}

// The readings from the first one while playing on (the bound reads the
// first resting one after them as the stop).
std::vector<bench::RestProbe::Sample> whilePlaying(const std::vector<bench::RestProbe::Sample>& samples)
{
    const auto playing = std::find_if(samples.begin(), samples.end(), [](const bench::RestProbe::Sample& sample) {
        return sample.output && !sample.paused;
    });
    return {playing, samples.end()};
}

std::optional<microseconds> furthestOf(const std::vector<bench::RestProbe::Sample>& samples)
{
    std::optional<microseconds> furthest;
    for (const auto& sample : samples)
        if (sample.output && (!furthest || *sample.output > *furthest))
            furthest = sample.output;
    return furthest;
}

void printRow(const char* mode, const Series& series)
{
    std::printf("%-9s snippets=%zu by_mpv=%d p50_ms=%s p95_ms=%s max_ms=%s mean_signed_ms=%s hold_bound_p95_ms=%s\n",
                mode, series.errorsMs.size(), series.byMediaEngine,
                bench::format(bench::percentile(series.errorsMs, 50)).c_str(),
                bench::format(bench::percentile(series.errorsMs, 95)).c_str(),
                bench::format(*std::max_element(series.errorsMs.begin(), series.errorsMs.end())).c_str(),
                bench::format(std::accumulate(series.signedMs.begin(), series.signedMs.end(), 0.0)
                              / double(series.signedMs.size()))
                    .c_str(),
                series.boundMs.empty() ? "-" : bench::format(bench::percentile(series.boundMs, 95)).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("audio.m4a"));
    if (!dir.isValid() || !bench::makeClip(clip, false))
        return 1;
    Video video;
    video.id = QStringLiteral("bench");
    video.filePath = clip;

    MpvPlayer* mpv = nullptr;
    AudioSnippetPlayer snippets([&mpv] {
        auto player = std::make_unique<MpvPlayer>(
            MpvPlayerConfig{.audioOutput = false, .extraOptions = {{"ao-null-buffer", "0.02"}}});
        mpv = player.get();
        return player;
    });
    // Opens the clip and makes the player.
    if (!bench::await(snippets.playFromBounds(video, 0us, 100ms, 1.0)) || !mpv) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(snippets.lastError()));
        return 1;
    }
    bench::await(snippets.stop());
    // Where mpv came to rest at an end it kept, as it reports it. The
    // snippet player may take the end back while mpv's resting position
    // reaches it, and mpv then reports the rest as the end of the file.
    std::optional<microseconds> restedAtEnd;
    const auto noteRest = [&] { restedAtEnd = mpv->position(); };
    QObject::connect(mpv, &MediaPlayer::segmentEndReached, mpv, noteRest);
    QObject::connect(mpv, &MediaPlayer::endOfFile, mpv, noteRest);
    // Reads the player on a thread of its own: it goes before the player does.
    auto rest = std::make_unique<bench::RestProbe>(*mpv);

    std::map<bool, Series> results; // by precise
    bool warmedUp = false;
    for (const double rate : kRates) {
        for (int i = 0; i < kSnippetsPerRate; ++i) {
            // Lengths vary; ends fall anywhere between position reports.
            const microseconds start(1'000'000 + i * 2'500'000);
            const microseconds end = start + microseconds(500'000 + i * 37'000 + 3'000);
            for (const bool precise : {true, false}) {
                snippets.setPreciseEndTiming(precise);
                // Watching starts before the snippet is asked for: a short
                // one at rate 2 may be over before the request returns.
                restedAtEnd.reset();
                rest->reset();
                rest->setTracing(true);
                if (!bench::await(snippets.playFromBounds(video, start, end, rate)) || !snippets.lastError().isEmpty()
                    || !snippets.effectiveEnd()) {
                    std::fprintf(stderr, "bench: snippet %d did not play: %s\n", i, qPrintable(snippets.lastError()));
                    return 1;
                }
                const microseconds effectiveEnd = *snippets.effectiveEnd();
                if (!bench::waitUntil([&] { return !snippets.segmentStart() && !mpv->isPlaying(); },
                                      int(5000 / rate))) {
                    std::fprintf(stderr, "bench: snippet %d never ended\n", i);
                    return 1;
                }
                bench::settle(120);
                rest->setTracing(false);
                if (!warmedUp) {
                    // The first snippet pays for caches; play it again.
                    warmedUp = true;
                    --i;
                    break;
                }
                const auto played = afterSeek(rest->trace(), start);
                std::optional<microseconds> restedAt = furthestOf(played);
                const bool byMediaEngine = precise && restedAtEnd && *restedAtEnd >= start;
                Series& series = results[precise];
                std::optional<double> boundMs;
                if (byMediaEngine) {
                    // Never short of what the output was seen to play.
                    if (!restedAt || *restedAtEnd > *restedAt)
                        restedAt = restedAtEnd;
                    ++series.byMediaEngine;
                    if (const auto bound = bench::stopWithoutOutputPositions(whilePlaying(played), start, rate, true)) {
                        boundMs = double((*bound - effectiveEnd).count()) / 1000.0;
                        series.boundMs.push_back(std::fabs(*boundMs));
                    }
                }
                if (!restedAt) {
                    std::fprintf(stderr, "bench: no audio position at the end of snippet %d (rate %.2f, %s)\n", i, rate,
                                 precise ? "scheduled" : "baseline");
                    return 1;
                }
                const double errorMs = double((*restedAt - effectiveEnd).count()) / 1000.0;
                if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                    std::fprintf(stderr, "rate %.1f snippet %d %s%s error %.3f ms bound %s ms\n", rate, i,
                                 precise ? "scheduled" : "baseline", byMediaEngine ? " (by mpv)" : "", errorMs,
                                 boundMs ? bench::format(*boundMs).c_str() : "-");
                series.signedMs.push_back(errorMs);
                series.errorsMs.push_back(std::fabs(errorMs));
            }
        }
    }
    rest.reset();
    snippets.dispose();

    std::printf("Where the snippet stopped, minus its effective end (all rates pooled):\n");
    printRow("scheduled", results[true]);
    printRow("baseline", results[false]);
    const double precise = bench::percentile(results[true].errorsMs, 95);
    const double baseline = bench::percentile(results[false].errorsMs, 95);
    std::printf("p95 baseline/scheduled ratio=%s\n", bench::format(precise > 0 ? baseline / precise : 0).c_str());
    bench::report("snippet_end",
                  {{"p95_ms", bench::format(precise)},
                   {"baseline_p95_ms", bench::format(baseline)},
                   {"ratio", bench::format(precise > 0 ? baseline / precise : 0)},
                   {"snippets", std::to_string(results[true].errorsMs.size())}});
    return 0;
}
