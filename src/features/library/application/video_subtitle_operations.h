#pragma once

// The home screen's four per-video operations on a video's working copy of
// subtitles (the custom subtitle file the player reads first): importing a
// subtitle file into it, exporting it as an SRT file, regenerating it on the
// server from the raw WebVTT file a YouTube import kept, and exporting the
// video with it as one MKV file.
//
// One import or export of a working copy runs at a time across all videos;
// MKV exports run per video (each video once) with progress and a cancel;
// a regeneration shows its status per video. Every operation ends in one
// message, told through the caller's `Say`; success is told only after the
// work has been done. The state lives as long as the object (the screen);
// the work of an operation goes on when the object goes, but its state and
// messages then go nowhere.

#include "features/auth/application/current_profile.h"
#include "features/library/application/mkv_export_service.h"
#include "features/library/data/vtt_processing_service.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class AnalyticsService;
class CloudLibrarySync;
class FileDialogs;
class LanguagePreferencesService;
class LibraryNotifier;
class ProcessCancellation;
class StudyRepository;
class SubtitleEditorService;
class SubtitleFilterPreferencesService;
class VideoRepository;
class ApiClient;

class VideoSubtitleOperations : public QObject {
    Q_OBJECT
public:
    static inline const QString kBusyText = QStringLiteral("字幕操作正在进行中，请稍候");
    static inline const QString kNoFileChosenText = QStringLiteral("未选择任何字幕文件");
    static inline const QString kUnreadableText = QStringLiteral("导入字幕失败，无法解析文件");
    static inline const QString kNoUsableCueText = QStringLiteral("字幕文件没有可用内容");
    static inline const QString kImportTitle = QStringLiteral("选择字幕文件");
    static inline const QString kImportedText = QStringLiteral("字幕导入成功");
    static inline const QString kImportFailedPrefix = QStringLiteral("导入字幕失败: ");
    static inline const QString kNothingToExportText = QStringLiteral("没有可导出的字幕，请先导入或编辑字幕");
    static inline const QString kExportTitle = QStringLiteral("导出字幕");
    static inline const QString kExportCancelledText = QStringLiteral("已取消导出");
    static inline const QString kExportedPrefix = QStringLiteral("字幕已导出到: ");
    static inline const QString kExportFailedPrefix = QStringLiteral("导出字幕失败: ");
    static inline const QString kNoRawVttText = QStringLiteral("未找到原始 自动字幕文件。");
    static inline const QString kSignInText = QStringLiteral("请先登录。");
    static inline const QString kProcessingStatus = QStringLiteral("正在处理字幕...");
    static inline const QString kUploadingStatus = QStringLiteral("正在上传自动字幕...");
    static inline const QString kRegeneratedText = QStringLiteral("字幕重新生成成功！");
    static inline const QString kRegenerateFailedPrefix = QStringLiteral("重新生成失败：");
    static inline const QString kMkvExportingText = QStringLiteral("正在导出 MKV 文件...");
    static inline const QString kMkvDialogTitle = QStringLiteral("导出MKV文件");
    static inline const QString kMkvExportedPrefix = QStringLiteral("MKV 已导出到: ");
    static inline const QString kMkvFailedPrefix = QStringLiteral("导出 MKV 失败: ");
    // A video with neither a content URI nor a file path has no working copy.
    static inline const QString kNoStorageKeyText = QStringLiteral("视频没有文件路径，无法保存字幕");
    // The server's text did not hold one readable cue.
    static inline const QString kUnreadableServerSrtText = QStringLiteral("服务器返回的字幕无法读取。");
    static inline const QString kUploadRefusedText = QStringLiteral("服务器未保存字幕。");
    // The current profile changed while the server worked.
    static inline const QString kProfileChangedText = QStringLiteral("当前档案已变更，重新生成的字幕未保存。");
    static inline const QStringList kImportExtensions{QStringLiteral("srt"), QStringLiteral("vtt"),
                                                      QStringLiteral("ass"), QStringLiteral("ssa"),
                                                      QStringLiteral("lrc")};

    // The services must outlive every operation started.
    struct Dependencies {
        VideoRepository* videos = nullptr;                             // required
        LibraryNotifier* library = nullptr;                            // required
        SubtitleFilterPreferencesService* filterPreferences = nullptr; // required
        const SubtitleEditorService* subtitleStore = nullptr;          // required
        MkvExportService* mkvExport = nullptr;                         // required
        CurrentProfileId* currentProfile = nullptr;                    // required
        ApiClient* api = nullptr;                                      // required
        StudyRepository* study = nullptr;                              // required
        CloudLibrarySync* cloud = nullptr;                             // null: imports and exports are not uploaded
        LanguagePreferencesService* languages = nullptr;               // null: regenerated subtitles go up as "en"
        AnalyticsService* analytics = nullptr;                         // null: nothing is reported
        VttPollTiming pollTiming{};
    };
    // One message for the learner.
    using Say = std::function<void(const QString& text)>;
    // The import's question ("导入字幕"); true: go on.
    using Confirm = std::function<QCoro::Task<bool>()>;

    explicit VideoSubtitleOperations(Dependencies dependencies, QObject* parent = nullptr);
    ~VideoSubtitleOperations() override;

    // The one key of a video's working copy (content URI, else file path);
    // throws AppError kNoStorageKeyText when the video has neither.
    static QString workingCopyKey(const Video& video);
    // The video's tracks with the working copy at `path`: the first track
    // that is not embedded points at it, else a new track ("imported-" + the
    // time in ms, language "und") is added at the end.
    static QList<SubtitleTrack> replaceSubtitleTracks(const Video& video, const QString& path, qint64 nowMs);
    // The message for a refused or failed MKV export.
    static QString formatMkvExportError(const MkvExportException& error);

    // Asks, lets the learner pick a subtitle file and makes it the working
    // copy; a file that cannot be read or keeps no cue changes nothing.
    QCoro::Task<void> importSubtitle(Video video, Confirm confirm, FileDialogs* files, Say say);
    // Writes the working copy where the learner says.
    QCoro::Task<void> exportSubtitle(Video video, FileDialogs* files, Say say);
    // Has the server turn the raw WebVTT file into the working copy and
    // stores that as the video's edited subtitles on the server.
    QCoro::Task<void> regenerateSubtitles(Video video, Say say);
    // Writes the video with its working copy as an MKV file where the
    // learner says; a failed or cancelled export leaves no file behind.
    QCoro::Task<void> exportMkv(Video video, FileDialogs* files, Say say);
    // Stops the video's running MKV export (it then ends as cancelled).
    void cancelMkvExport(const QString& videoId);

    bool isSubtitleOperationRunning() const { return m_subtitleOperationRunning; }
    bool isExportingMkv(const QString& videoId) const { return m_mkvExports.contains(videoId); }
    // How far the video's MKV export has come (0..1); none while unknown.
    std::optional<double> mkvExportFraction(const QString& videoId) const;
    // The status text of the video's running regeneration.
    std::optional<QString> regeneratingStatus(const QString& videoId) const;

Q_SIGNALS:
    void subtitleOperationRunningChanged(bool running);
    // An MKV export of the video started, moved on or ended.
    void mkvExportChanged(const QString& videoId);
    // A regeneration of the video started, changed its status or ended.
    void regeneratingStatusChanged(const QString& videoId);

private:
    struct MkvExport {
        std::shared_ptr<ProcessCancellation> cancellation;
        std::optional<double> fraction;
    };
    void setSubtitleOperationRunning(bool running);
    // The one place of an import or export: held until the result goes;
    // null (and kBusyText said) while another runs.
    std::shared_ptr<void> claimSubtitleOperation(const Say& say);
    void setRegeneratingStatus(const QString& videoId, const QString& text);
    void endRegeneration(const QString& videoId);
    void endMkvExport(const QString& videoId);

    Dependencies m_deps;
    bool m_subtitleOperationRunning = false;
    QHash<QString, MkvExport> m_mkvExports;
    QHash<QString, QString> m_regenerating;
    QHash<QString, int> m_regenerationRuns; // a second run of one video keeps its line until both end
};

} // namespace parlowen
