#pragma once

// What an online import does once it has started: the subtitle download,
// the server's subtitle task, the video download, the working subtitles and
// the server registration, each taking the row as the one before left it
// and skipping itself when its piece is already there; every row it writes
// is reported. A run it stops leaves its row failed, or, cancelled, nothing.

#include "core/errors/app_error.h"
#include "features/library/data/vtt_processing_service.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class ApiClient;
class ProcessCancellation;
class StudyRepository;
class SubtitleEditorService;
class VideoRepository;
class YtdlpService;

// A failure worded for the learner.
class YoutubeImportException : public AppError {
public:
    using AppError::AppError;
};

// The run was stopped by the learner: it wrote no failure and left nothing.
class YoutubeImportCancelled : public YoutubeImportException {
public:
    static inline const QString kMessage = QStringLiteral("已取消导入。");
    YoutubeImportCancelled()
        : YoutubeImportException(kMessage)
    {}
};

// A change of an import's row; `replacedId` is set once, when the row's
// local id gives way to the server's. `downloadFraction` (0..1) comes with
// the reports of the running video download.
struct YoutubeImportProgress {
    Video video;
    std::optional<QString> replacedId;
    std::optional<double> downloadFraction;
};

using YoutubeImportProgressCallback = std::function<void(const YoutubeImportProgress&)>;

// One running import as a cancel sees it: the flag every step checks, the
// tools it runs, and `ended` once the run has wound down.
class YoutubeImportRunControl : public QObject {
    Q_OBJECT
public:
    YoutubeImportRunControl();

    bool cancelled = false;
    bool over = false;
    std::shared_ptr<ProcessCancellation> processes;
    // The row the run left when it ended on its own (its server id may differ).
    std::optional<Video> finished;

Q_SIGNALS:
    void ended();
};

// One import or resume: its row as last written and what its steps use.
struct YoutubeImportRun {
    YoutubeImportProgressCallback onProgress;
    qint64 profileId = 0;
    Video row;
    QString folder;
    QString baseName;
    QString subtitleCode;
    QString uploadLanguage;
    QString link;
    bool isAutomatic = false;
    std::shared_ptr<YoutubeImportRunControl> control;
    // Ids of rows this run wrote, and the server video it created.
    QSet<QString> rowIds;
    QString createdServerId;
};

class YoutubeImportPipeline {
public:
    struct Dependencies {
        ApiClient& api;
        StudyRepository& study;
        VideoRepository& videos;
        YtdlpService& ytdlp;
        const SubtitleEditorService& subtitleStore;
    };

    // A row whose id starts so is not registered on the server yet.
    static inline const QString kLocalIdPrefix = QStringLiteral("yt_");

    explicit YoutubeImportPipeline(Dependencies dependencies);

    // How the server's subtitle task is polled (tests shorten it).
    void setPollTiming(VttPollTiming timing) { m_pollTiming = timing; }

    // Every step the run still needs, up to its ready row.
    QCoro::Task<Video> complete(YoutubeImportRun& run);
    // Writes `video` as the run's row, and reports it when `report` is set.
    QCoro::Task<void> update(YoutubeImportRun& run, Video video, bool report);
    QCoro::Task<void> markFailed(YoutubeImportRun& run, QString message);
    // After a cancel: removes the run's files, rows and server video.
    QCoro::Task<void> discardCancelled(YoutubeImportRun& run);
    // Removes the files the run's downloads made in its folder (those of its
    // base name and its subtitle file); files another row of the space uses
    // stay, and when that row is the same video only partial downloads go.
    static QCoro::Task<void> discardDownloads(VideoRepository& videos, const YoutubeImportRun& run);
    // Throws YoutubeImportCancelled once the run has been cancelled.
    static void stopIfCancelled(const YoutubeImportRun& run);
    // A stored path that, trimmed, names an existing file.
    static bool isPresent(const QString& path);

private:
    QCoro::Task<void> ensureSubtitleDownloaded(YoutubeImportRun& run);
    QCoro::Task<void> ensureAutoSubtitleTaskSubmitted(YoutubeImportRun& run);
    QCoro::Task<void> ensureVideoDownloaded(YoutubeImportRun& run);
    QCoro::Task<QString> ensureSubtitleProcessed(YoutubeImportRun& run);
    QCoro::Task<void> ensureUploaded(YoutubeImportRun& run, QString srtText);
    // The missing-tool message of a download that found no JavaScript runtime.
    QString missingRuntimeMessage(bool requireFfmpeg) const;

    ApiClient& m_api;
    StudyRepository& m_study;
    VideoRepository& m_videos;
    YtdlpService& m_ytdlp;
    const SubtitleEditorService& m_subtitleStore;
    VttPollTiming m_pollTiming;
};

} // namespace parlowen
