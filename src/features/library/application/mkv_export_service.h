#pragma once

// The export of a video with its working subtitles as one Matroska file:
// ffmpeg copies the media file's video and audio streams and the subtitle
// file's first stream, without re-encoding, into a temporary file beside the
// target, which becomes the target only when the run has succeeded. A failed
// or cancelled export leaves the target as it was and no file behind.

#include "core/errors/app_error.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class AppPathService;
class FFmpegService;
class PendingWrites;
class ProcessCancellation;
class TemporaryFileRecords;

enum class MkvExportFailureKind {
    failed,              // the export itself failed
    unavailableTool,     // ffmpeg is missing
    unavailableSubtitle, // no usable subtitle to export
    inaccessibleVideo,   // the media file cannot be read
    cancelled,           // the caller stopped it
};

// "MkvExportFailureKind." + the value's name.
QString toString(MkvExportFailureKind kind);

// A refused or failed export; the message is what the learner is shown.
class MkvExportException : public AppError {
public:
    MkvExportException(MkvExportFailureKind kind, QString message)
        : AppError(std::move(message))
        , m_kind(kind)
    {}
    MkvExportFailureKind kind() const { return m_kind; }

private:
    MkvExportFailureKind m_kind;
};

// How far a run has come.
struct MkvExportProgress {
    std::chrono::microseconds done{0};
    std::chrono::microseconds total{0}; // zero: unknown
    bool finished = false;              // ffmpeg's last report

    // Between 0 and 1; none while the length is unknown (1 once finished).
    std::optional<double> fraction() const;
};

// What the caller may add to one export.
struct MkvExportControl {
    // On the awaiting thread, as ffmpeg reports; must not throw.
    std::function<void(const MkvExportProgress&)> onProgress;
    // cancel() stops the export wherever it is (until the file is in place);
    // it then fails with `cancelled`.
    std::shared_ptr<ProcessCancellation> cancellation;
};

class MkvExportService {
public:
    static inline const QString kSubtitleStreamTitle = QStringLiteral("Parlowen");
    static inline const QString kInaccessibleVideo = QStringLiteral("视频源文件不可访问");
    static inline const QString kUnavailableSubtitle = QStringLiteral("没有可导出的字幕，请先导入或编辑字幕");
    static inline const QString kSameAsSource = QStringLiteral("导出路径不能与原视频相同");
    static inline const QString kNoOutputPath = QStringLiteral("请选择导出路径");
    static inline const QString kRunFailed = QStringLiteral("媒体封装执行失败");
    static inline const QString kNothingWritten = QStringLiteral("媒体封装未生成有效文件");
    static inline const QString kCancelled = QStringLiteral("导出已取消");
    static inline const QString kSuffix = QStringLiteral(".mkv");
    static constexpr std::chrono::milliseconds kDefaultProgressInterval{250};

    // `progressInterval`: how often ffmpeg reports while it works.
    // `records`: where each export records its temporary file before writing
    // it, so that the next start removes what a killed export left beside
    // its target (removeLeftovers); none when null.
    // `pendingWrites`: the application's close, which stops a running export
    // (it then ends as cancelled, its temporary file and record removed) and
    // waits for it; none when null.
    explicit MkvExportService(std::shared_ptr<FFmpegService> ffmpeg,
                              std::chrono::milliseconds progressInterval = kDefaultProgressInterval,
                              std::shared_ptr<TemporaryFileRecords> records = {},
                              PendingWrites* pendingWrites = nullptr);

    // Completes when the video's media file and the subtitle file are
    // usable; else fails with `inaccessibleVideo` or `unavailableSubtitle`.
    QCoro::Task<void> validateInputs(QString subtitlePath, Video video);

    // Writes the MKV file and answers the path written: `outputPath` with its
    // file name made safe (sanitizeForExport) and ending in ".mkv". Fails with
    // an MkvExportException, or with the file-system failure (AppError) of
    // putting the file in place; the target is then as it was.
    QCoro::Task<QString> exportMkv(QString outputPath, QString subtitlePath, Video video,
                                   MkvExportControl control = {});

    // The name a save dialog suggests: the title (else the file name without
    // its extension), made safe, with ".mkv".
    static QString suggestedFileName(const Video& video);
    // `outputPath` with its file name made safe and ending in ".mkv";
    // relative paths are made absolute.
    static QString exportPath(const QString& outputPath);
    // Whether both name one file: the same absolute, cleaned path (case
    // counts except on Windows), or one file reached by two names.
    static bool isSameFile(const QString& a, const QString& b);
    // A free name beside `path` for the run's output: ".<base>.parlowen-<time
    // in µs>[-n].tmp.mkv".
    static QString temporaryPathFor(const QString& path);
    // Whether the file name is one temporaryPathFor gives.
    static bool isTemporaryName(const QString& path);
    // The application's records of exports' temporary files.
    static QString defaultRecordsFolder(AppPathService& paths);
    // At the start: removes the temporary files of exports that are no longer
    // running (the application was killed during them). Touches the disk.
    static int removeLeftovers(const QString& recordsFolder);
    // The ffmpeg command of an export (also what the benchmark runs bare).
    static QStringList ffmpegArguments(const QString& videoPath, const QString& subtitlePath,
                                       const QString& temporaryPath, std::chrono::milliseconds progressInterval);

private:
    std::shared_ptr<FFmpegService> m_ffmpeg;
    std::chrono::milliseconds m_progressInterval;
    std::shared_ptr<TemporaryFileRecords> m_records;
    PendingWrites* m_pendingWrites;
};

} // namespace parlowen
