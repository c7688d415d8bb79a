// The cue edit page's waveform picture from a two-hour media file: the
// service rendering a window it has not cached (goal: at most 1.2 times the
// bare ffmpeg command it runs, timed in the same run with the same
// arguments) and a cache hit (goal: at most 5 ms).
//
// The media file (two hours of audio only, 8 kHz mono AAC at 16 kb/s) is made
// with ffmpeg on the first run and kept in <build>/bench/media. Runs of the
// service and of the bare command alternate, each going first every other
// time, so a change in machine load or a warm disk cache helps both alike.
// One round's ratio of medians still wanders with the machine, so the
// measurement is repeated in several rounds and the median round counts.
// Usage: bench_waveform [--runs <n>] [--rounds <n>]

#include "bench_ffmpeg.h"
#include "bench_support.h"
#include "core/process/ffmpeg_service.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "domain/subtitle_cue.h"
#include "domain/video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace parlowen;
using namespace std::chrono;

namespace {

constexpr seconds kMediaLength{2 * 3600};

// Two hours of a tone whose loudness changes every few seconds, so the
// pictures are not flat.
QString mediaFile()
{
    return bench::keptMedia(QStringLiteral("waveform_two_hours.m4a"), "two hours of audio", [](const QString& partial) {
        return bench::runFfmpeg(
            {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=220:sample_rate=8000:duration=%1").arg(kMediaLength.count()), "-af",
             "volume='0.2+0.6*abs(sin(t/3))':eval=frame", "-ac", "1", "-c:a", "aac", "-b:a", "16k", partial});
    });
}

SubtitleCue cueAt(milliseconds start, milliseconds length)
{
    SubtitleCue cue;
    cue.id = QStringLiteral("bench");
    cue.startTime = start;
    cue.endTime = start + length;
    cue.text = QStringLiteral("text");
    return cue;
}

std::optional<SubtitleWaveformData> generate(SubtitleWaveformService& service, const SubtitleCue& cue,
                                             const Video& video)
{
    return QCoro::waitFor(service.generateForCue(true, true, cue, std::nullopt, std::nullopt, video));
}

int argumentAfter(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

struct Round {
    double serviceMs = 0;
    double bareMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bench::quietMessages);
    const int runs = bench::runsArgument(argc, argv, 9);
    if (!bench::ffmpegPresent())
        return 1;
    const QString media = mediaFile();
    if (media.isEmpty())
        return 1;

    // The cache lives under the temporary folder: a private one for this run.
    QTemporaryDir temporary;
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));

    Video video;
    video.id = QStringLiteral("bench");
    video.filePath = media;
    video.duration = duration_cast<microseconds>(kMediaLength);
    SubtitleWaveformService service(std::make_shared<FFmpegServiceImpl>(bench::toolFolder()));

    const int rounds = argumentAfter(argc, argv, "--rounds", 5);
    const QString barePicture = QDir(temporary.path()).filePath(QStringLiteral("bare.png"));
    const int windows = runs * rounds + 1;
    int windowIndex = 0;
    // A window the cache has not seen, spread over the whole file.
    auto nextCue = [&] {
        const int n = windowIndex++;
        return cueAt(duration_cast<milliseconds>(kMediaLength) * (n + 1) / (windows + 1) + milliseconds(n * 7),
                     milliseconds(3000));
    };
    auto timeService = [&](const SubtitleCue& cue, SubtitleWaveformWindow& window) {
        std::optional<SubtitleWaveformData> data;
        const double ms = bench::timeMs([&] { data = generate(service, cue, video); });
        if (!data) {
            std::fprintf(stderr, "the service gave no picture at %lld ms\n", qint64(cue.startTime.count() / 1000));
            std::exit(1);
        }
        window = SubtitleWaveformWindow{data->windowStart, data->windowEnd};
        return ms;
    };
    auto timeBare = [&](const SubtitleWaveformWindow& window) {
        const QStringList arguments = SubtitleWaveformService::ffmpegArguments(window, media, barePicture);
        bool bareOk = false;
        const double ms = bench::timeMs([&] { bareOk = bench::runFfmpeg(arguments); });
        if (!bareOk) {
            std::fprintf(stderr, "the bare command failed\n");
            std::exit(1);
        }
        QFile::remove(barePicture);
        return ms;
    };
    // One pair first, not counted: the first process start and the first read
    // of the file cost more than any later one.
    {
        SubtitleWaveformWindow window;
        timeService(nextCue(), window);
        timeBare(window);
    }

    std::vector<Round> results;
    std::vector<double> serviceMs;
    std::vector<double> bareMs;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> roundService;
        std::vector<double> roundBare;
        for (int run = 0; run < runs; ++run) {
            const SubtitleCue cue = nextCue();
            SubtitleWaveformWindow window;
            if (run % 2 == 0) {
                roundService.push_back(timeService(cue, window));
                roundBare.push_back(timeBare(window));
            } else {
                window = SubtitleWaveformService::windowFor(true, true, cue, std::nullopt, std::nullopt,
                                                            video.duration);
                roundBare.push_back(timeBare(window));
                roundService.push_back(timeService(cue, window));
            }
        }
        results.push_back({bench::median(roundService), bench::median(roundBare)});
        serviceMs.insert(serviceMs.end(), roundService.begin(), roundService.end());
        bareMs.insert(bareMs.end(), roundBare.begin(), roundBare.end());
    }

    // Cache hits: the window rendered last.
    --windowIndex;
    const SubtitleCue cached = nextCue();
    std::vector<double> hitMs;
    for (int i = 0; i < 50; ++i) {
        std::optional<SubtitleWaveformData> data;
        hitMs.push_back(bench::timeMs([&] { data = generate(service, cached, video); }));
        if (!data) {
            std::fprintf(stderr, "no cache hit\n");
            return 1;
        }
    }

    std::vector<double> ratios;
    for (const Round& r : results)
        ratios.push_back(r.serviceMs / r.bareMs);
    const double miss = bench::median(serviceMs);
    const double bare = bench::median(bareMs);
    const double hit = bench::median(hitMs);
    std::printf(
        "miss: service %.1f ms, bare ffmpeg %.1f ms (medians of %d runs in %d rounds); hit %.3f ms (p90 %.3f)\n", miss,
        bare, runs * rounds, rounds, hit, bench::percentile(hitMs, 90));
    std::printf("round ratios:");
    for (double ratio : ratios)
        std::printf(" %.3f", ratio);
    std::printf("\n");
    bench::report("waveform",
                  {{"miss_ms", bench::format(miss)},
                   {"bare_ms", bench::format(bare)},
                   {"ratio", bench::format(bench::median(ratios))},
                   {"ratio_min", bench::format(*std::min_element(ratios.begin(), ratios.end()))},
                   {"ratio_max", bench::format(*std::max_element(ratios.begin(), ratios.end()))},
                   {"rounds", std::to_string(rounds)},
                   {"goal_ratio", "1.2"},
                   {"hit_ms", bench::format(hit)},
                   {"goal_hit_ms", "5"}});
    return 0;
}
