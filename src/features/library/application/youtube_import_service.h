#pragma once

// The online video import: a link becomes a library video of the current
// profile. The row exists from the first moment and records every step
// (status and the online-import fields of Video), so an import that stops —
// the application closed, the network lost, a failure — is resumed or
// retried later at the first piece that is missing: the WebVTT file, the
// server's subtitle task, the MP4, the working subtitles, the server
// registration. Downloads live in the data folder's "youtube_imports".

#include "features/library/application/youtube_import_pipeline.h"
#include "features/library/data/vtt_processing_service.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class ApiClient;
class ProcessCancellation;
class AppPathService;
class LanguagePreferencesService;
class StudyRepository;
class SubtitleEditorService;
class VideoRepository;
class YtdlpService;
struct YtdlpProbeResult;

struct YoutubeSubtitleOption {
    QString languageCode;
    bool isAutomatic = false;
    QString label;

    bool operator==(const YoutubeSubtitleOption&) const = default;
};

class YoutubeImportService {
public:
    using ProgressCallback = YoutubeImportProgressCallback;
    using SubtitlePicker =
        std::function<QCoro::Task<std::optional<YoutubeSubtitleOption>>(QList<YoutubeSubtitleOption>)>;

    static inline const QString kFolder = QStringLiteral("youtube_imports");
    static inline const QString kPlaceholderTitle = QStringLiteral("正在从 YouTube 导入...");

    YoutubeImportService(ApiClient& api, LanguagePreferencesService& languages, StudyRepository& study,
                         VideoRepository& videos, YtdlpService& ytdlp, AppPathService& paths,
                         const SubtitleEditorService& subtitleStore);

    // How the server's subtitle task is polled (tests shorten it).
    void setPollTiming(VttPollTiming timing) { m_pipeline.setPollTiming(timing); }

    QCoro::Task<Video> importFromYouTube(ProgressCallback onProgress, SubtitlePicker picker, qint64 profileId,
                                         QString link);
    QCoro::Task<Video> resumeYouTubeImport(ProgressCallback onProgress, qint64 profileId, Video video);
    // Only for a failed row: sets the status of its first missing piece, then resumes.
    QCoro::Task<Video> retryYouTubeImport(ProgressCallback onProgress, qint64 profileId, Video video);
    // The missing-tool message for what the row still needs, or none.
    std::optional<QString> resumeAvailabilityIssue(const Video& video) const;
    // True while an import or resume of `video` runs here.
    bool isActive(const Video& video) const;
    // Stops the run of the row `rowId` (its tools with everything they
    // started), which then removes what it had made: its files, its rows and
    // a server video it had created. Completes when the run has ended or
    // after `limit`; gives the row to delete when the run had already
    // finished under another id, else none.
    QCoro::Task<std::optional<Video>> cancelImport(QString rowId,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Removes what the downloads of the online import `video` left in the
    // import folder (partial files, its subtitle file, the video), except
    // what another row of its space uses; for a row that is deleted while no
    // run of it is going. Nothing for a row that is no online import or is
    // ready (its files are the learner's video).
    static QCoro::Task<void> discardFailedImport(VideoRepository& videos, AppPathService& paths, Video video);
    // The key a run of `video` is kept under: its data space and its video
    // id, or its row id while the video id is not known.
    static QString runKey(const Video& video);

private:
    using Run = YoutubeImportRun;

    QCoro::Task<YtdlpProbeResult> ensureProbeMetadata(QString link, std::shared_ptr<ProcessCancellation> cancel);
    // A new import's start: the probe, the learner's subtitle, the row named
    // after the video; the run's key in `keys` becomes the video's.
    QCoro::Task<void> startNewImport(Run& run, SubtitlePicker picker, QString language, QStringList& keys);
    // A resume's start: the row named after the video if it never was.
    QCoro::Task<void> startResume(Run& run);
    // The rest of every run: its start, the pipeline, then its `keys` are
    // released and it ends; a run that stopped is settled first.
    QCoro::Task<Video> finishRun(Run& run, QCoro::Task<void> starting, const QStringList& keys);
    // Registers the run of `rowId` for cancels and returns its control.
    std::shared_ptr<YoutubeImportRunControl> beginRun(Run& run, const QString& rowId);
    void endRun(Run& run);
    // A run that stopped: a cancelled one is discarded (true), a failed one
    // keeps its row, marked failed (false).
    QCoro::Task<bool> settleStoppedRun(Run& run, QString failure);

    LanguagePreferencesService& m_languages;
    VideoRepository& m_videos;
    YtdlpService& m_ytdlp;
    AppPathService& m_paths;
    YoutubeImportPipeline m_pipeline;
    QSet<QString> m_activeKeys;
    // The running imports by row id.
    QHash<QString, std::shared_ptr<YoutubeImportRunControl>> m_runs;
    // Rows whose run finished under the server's id, by their local id.
    QHash<QString, Video> m_finishedRows;
};

} // namespace parlowen
