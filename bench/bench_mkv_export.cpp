// The MKV export of a ten-minute clip with a subtitle file: the service
// (checks, the ffmpeg run with its progress reports, the synced move into
// place) against the bare ffmpeg command with the same arguments (goal: at
// most 1.2 times as long).
//
// The clip (ten minutes of a 25 fps test picture in H.264 with a tone in AAC)
// and its subtitle file (200 cues) are made with ffmpeg on the first run and
// kept in <build>/bench/media. Runs of the service and of the bare command
// alternate, so a change in machine load hits both alike.
// Usage: bench_mkv_export [--runs <n>]

#include "bench_ffmpeg.h"
#include "bench_support.h"
#include "core/process/ffmpeg_service.h"
#include "features/library/application/mkv_export_service.h"
#include "domain/video.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace parlowen;
using namespace std::chrono;

namespace {

constexpr seconds kLength{600};
constexpr int kCues = 200;

QString clip()
{
    return bench::keptMedia(QStringLiteral("mkv_export_ten_minutes.mp4"), "ten minutes of video",
                            [](const QString& partial) { return bench::makeClip(partial, true, kLength); });
}

QString subtitles()
{
    const QString path = QDir(bench::mediaFolder()).filePath(QStringLiteral("mkv_export_ten_minutes.srt"));
    QList<SubtitleCue> cues;
    const microseconds step = duration_cast<microseconds>(kLength) / kCues;
    for (int i = 0; i < kCues; ++i) {
        SubtitleCue cue;
        cue.startTime = step * i;
        cue.endTime = step * i + step * 2 / 3;
        cue.text = QStringLiteral("Sentence number %1 of the clip.").arg(i + 1);
        cues.append(cue);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(SubtitleEditorService::formatSrt(cues).toUtf8()) < 0)
        return {};
    return path;
}

QCoro::Task<void> exportOnce(MkvExportService& service, QString output, QString srt, Video video, bool* ok)
{
    try {
        auto running = service.exportMkv(std::move(output), std::move(srt), std::move(video));
        co_await std::move(running);
        *ok = true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the export failed: %s\n", error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bench::quietMessages);
    const int runs = bench::runsArgument(argc, argv, 7);
    if (!bench::ffmpegPresent())
        return 1;
    const QString media = clip();
    const QString srt = subtitles();
    if (media.isEmpty() || srt.isEmpty())
        return 1;

    // Outputs beside each other, in one folder on the same disk as the clip.
    QTemporaryDir outputs(QDir(bench::mediaFolder()).filePath(QStringLiteral("out-XXXXXX")));
    Video video;
    video.id = QStringLiteral("bench");
    video.filePath = media;
    video.fileName = QFileInfo(media).fileName();
    video.duration = duration_cast<microseconds>(kLength);
    MkvExportService service(std::make_shared<FFmpegServiceImpl>(bench::toolFolder()));
    const QString serviceOut = QDir(outputs.path()).filePath(QStringLiteral("service.mkv"));
    const QString bareOut = QDir(outputs.path()).filePath(QStringLiteral("bare.mkv"));
    const QStringList bareArguments = MkvExportService::ffmpegArguments(media, srt, bareOut,
                                                                        MkvExportService::kDefaultProgressInterval);

    std::vector<double> serviceMs;
    std::vector<double> bareMs;
    qint64 size = 0;
    for (int run = 0; run < runs; ++run) {
        bool ok = false;
        serviceMs.push_back(bench::timeMs([&] { QCoro::waitFor(exportOnce(service, serviceOut, srt, video, &ok)); }));
        if (!ok)
            return 1;
        size = QFileInfo(serviceOut).size();
        QFile::remove(serviceOut);
        bool bareOk = false;
        bareMs.push_back(bench::timeMs([&] { bareOk = bench::runFfmpeg(bareArguments); }));
        if (!bareOk) {
            std::fprintf(stderr, "the bare command failed\n");
            return 1;
        }
        QFile::remove(bareOut);
    }

    const double exported = bench::median(serviceMs);
    const double bare = bench::median(bareMs);
    std::printf("ten minutes (%.1f MB): service %.1f ms, bare ffmpeg %.1f ms (medians of %d)\n", double(size) / 1e6,
                exported, bare, runs);
    bench::report("mkv_export",
                  {{"service_ms", bench::format(exported)},
                   {"bare_ms", bench::format(bare)},
                   {"ratio", bench::format(exported / bare)},
                   {"goal_ratio", "1.2"}});
    return 0;
}
