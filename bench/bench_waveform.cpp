// The cue edit page's waveform picture from a two-hour media file: the
// service rendering a window it has not cached (goal: at most 1.2 times the
// bare ffmpeg command it runs, timed in the same run with the same
// arguments) and a cache hit (goal: at most 5 ms).
//
// The media file (two hours of audio only, 8 kHz mono AAC at 16 kb/s) is made
// with ffmpeg on the first run and kept in <build>/bench/media. Runs of the
// service and of the bare command alternate, so a change in machine load hits
// both alike. Usage: bench_waveform [--runs <n>]

#include "bench_ffmpeg.h"
#include "bench_support.h"
#include "core/process/ffmpeg_service.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "features/subtitles/domain/subtitle_cue.h"
#include "features/library/domain/video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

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

    std::vector<double> serviceMs;
    std::vector<double> bareMs;
    const QString barePicture = QDir(temporary.path()).filePath(QStringLiteral("bare.png"));
    for (int run = 0; run < runs; ++run) {
        // A window the cache has not seen, spread over the whole file.
        const milliseconds start = duration_cast<milliseconds>(kMediaLength) * (run + 1) / (runs + 1)
            + milliseconds(run * 7);
        const SubtitleCue cue = cueAt(start, milliseconds(3000));
        std::optional<SubtitleWaveformData> data;
        serviceMs.push_back(bench::timeMs([&] { data = generate(service, cue, video); }));
        if (!data) {
            std::fprintf(stderr, "the service gave no picture at %lld ms\n", qint64(start.count()));
            return 1;
        }
        const SubtitleWaveformWindow window{data->windowStart, data->windowEnd};
        const QStringList arguments = SubtitleWaveformService::ffmpegArguments(window, media, barePicture);
        bool bareOk = false;
        bareMs.push_back(bench::timeMs([&] { bareOk = bench::runFfmpeg(arguments); }));
        if (!bareOk) {
            std::fprintf(stderr, "the bare command failed\n");
            return 1;
        }
        QFile::remove(barePicture);
    }

    // Cache hits: the window rendered last.
    const SubtitleCue cached = cueAt(duration_cast<milliseconds>(kMediaLength) * runs / (runs + 1)
                                         + milliseconds((runs - 1) * 7),
                                     milliseconds(3000));
    std::vector<double> hitMs;
    for (int i = 0; i < 50; ++i) {
        std::optional<SubtitleWaveformData> data;
        hitMs.push_back(bench::timeMs([&] { data = generate(service, cached, video); }));
        if (!data) {
            std::fprintf(stderr, "no cache hit\n");
            return 1;
        }
    }

    const double miss = bench::median(serviceMs);
    const double bare = bench::median(bareMs);
    const double hit = bench::median(hitMs);
    std::printf("miss: service %.1f ms, bare ffmpeg %.1f ms (medians of %d); hit %.3f ms (p90 %.3f)\n", miss, bare,
                runs, hit, bench::percentile(hitMs, 90));
    bench::report("waveform",
                  {{"miss_ms", bench::format(miss)},
                   {"bare_ms", bench::format(bare)},
                   {"ratio", bench::format(miss / bare)},
                   {"goal_ratio", "1.2"},
                   {"hit_ms", bench::format(hit)},
                   {"goal_hit_ms", "5"}});
    return 0;
}
