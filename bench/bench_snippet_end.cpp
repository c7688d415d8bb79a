// Where an audio snippet really stops, against the end it should stop at
// (its sentence end plus the margin): the snippet player's scheduled ends
// side by side with a baseline that stops when a position event passes the
// end (the stop timer still behind both), on the real libmpv player (no sound
// device) with an audio-only clip at the rates 0.5, 1.0 and 2.0, measured in
// the same run.
//
// The stop point is the furthest audio output position ("audio-pts") a
// thread of its own reads every 250 us while the snippet ends, i.e. where
// playback came to rest once the pause took effect.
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
};

void printRow(const char* mode, const Series& series)
{
    std::printf("%-9s snippets=%zu p50_ms=%s p95_ms=%s max_ms=%s mean_signed_ms=%s\n", mode, series.errorsMs.size(),
                bench::format(bench::percentile(series.errorsMs, 50)).c_str(),
                bench::format(bench::percentile(series.errorsMs, 95)).c_str(),
                bench::format(*std::max_element(series.errorsMs.begin(), series.errorsMs.end())).c_str(),
                bench::format(std::accumulate(series.signedMs.begin(), series.signedMs.end(), 0.0)
                              / double(series.signedMs.size()))
                    .c_str());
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
        auto player = std::make_unique<MpvPlayer>(MpvPlayerConfig{.audioOutput = false});
        mpv = player.get();
        return player;
    });
    // Opens the clip and makes the player.
    if (!bench::await(snippets.playFromBounds(video, 0us, 100ms, 1.0)) || !mpv) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(snippets.lastError()));
        return 1;
    }
    bench::await(snippets.stop());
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
                if (!bench::await(snippets.playFromBounds(video, start, end, rate)) || !snippets.segmentStart())
                    return 1;
                const microseconds effectiveEnd = *snippets.effectiveEnd();
                bench::waitUntil([&] { return mpv->isPlaying() && mpv->position() >= start; }, 3000);
                rest->reset();
                if (!bench::waitUntil([&] { return !snippets.segmentStart() && !mpv->isPlaying(); },
                                      int(5000 / rate))) {
                    std::fprintf(stderr, "bench: snippet %d never ended\n", i);
                    return 1;
                }
                bench::settle(120);
                if (!warmedUp) {
                    // The first snippet pays for caches; play it again.
                    warmedUp = true;
                    --i;
                    break;
                }
                const auto restedAt = rest->furthest();
                if (!restedAt) {
                    std::fprintf(stderr, "bench: no audio position at the end of snippet %d (rate %.2f)\n", i, rate);
                    return 1;
                }
                const double errorMs = double((*restedAt - effectiveEnd).count()) / 1000.0;
                if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                    std::fprintf(stderr, "rate %.1f snippet %d %s error %.3f ms\n", rate, i,
                                 precise ? "scheduled" : "baseline", errorMs);
                results[precise].signedMs.push_back(errorMs);
                results[precise].errorsMs.push_back(std::fabs(errorMs));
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
