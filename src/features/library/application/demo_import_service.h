#pragma once

// The demo material: a short guide clip with English subtitles that the
// application carries as two assets. The empty library's button "使用演示视频"
// imports it (copies of the assets in the data folder's "demo_assets", one
// library row); a signed-in learner with a current profile also gets it as a
// study video of that profile on the server, with its subtitle. Demo rows are
// known by a fixed hash or id, so on any device they can be pointed at fresh
// local copies again (here, and by the cloud list for rows that arrive from
// the server).

#include "core/async/life_guard.h"
#include "features/library/application/video_import_service.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class AppPathService;
class LibraryNotifier;
class StudyRepository;
class VideoRepository;

class DemoImportService {
public:
    // Asset keys, resolved under the asset root.
    static inline const QString kVideoAsset = QStringLiteral("assets/demos/How_To_Use_Parlowen.mp4");
    static inline const QString kSubtitleAsset = QStringLiteral("assets/demos/How_To_Use_Parlowen.srt");
    // The assets compiled into the application.
    static inline const QString kBundledAssetRoot = QStringLiteral(":/");

    static constexpr const QString& kVideoId = CloudVideoMirror::kDemoVideoId;
    static inline const QString kTrackId = QStringLiteral("demo-builtin-srt");
    static inline const QString kLanguage = QStringLiteral("en");
    static inline const QString kTitle = QStringLiteral("How To Use Parlowen");
    static inline const QString kTrackTitle = QStringLiteral("How To Use Parlowen SRT");
    // The rows and server records of the demo carry these, whatever the
    // copied file holds: they are how every device knows the demo (the
    // cloud list's rules hold the id and hash).
    static constexpr const QString& kHash = CloudVideoMirror::kDemoHash;
    static constexpr qint64 kFileSize = 10932493;
    static constexpr std::chrono::milliseconds kDuration{459987};

    static inline const QString kImported = QStringLiteral("演示视频导入成功");
    static inline const QString kImportedAgain = QStringLiteral("演示视频已导入");
    static inline const QString kFailedPrefix = QStringLiteral("导入演示视频失败: ");

    // The services must outlive the service.
    struct Dependencies {
        LibraryNotifier* library = nullptr;           // required
        VideoRepository* repository = nullptr;        // required
        QString assetRoot;                            // required: the folder asset keys resolve in
        StudyRepository* studyRepository = nullptr;   // null: the demo stays local
        std::function<ImportContext()> importContext; // empty: signed out
        AppPathService* paths = nullptr;              // required: where the copies go
    };

    explicit DemoImportService(Dependencies dependencies);

    // The demo button: points the target space's demo rows at fresh copies
    // ("演示视频已导入"), else imports the demo ("演示视频导入成功"). Answers
    // the text to show; a failure is "导入演示视频失败: " + its text. Never throws.
    QCoro::Task<QString> handleDemoImport();

    // Copies the assets (replacing earlier copies) and builds the demo's
    // row for `dataSpace`; for a signed-in learner with a profile
    // (`profileId`, else the current one) takes the demo the profile's
    // server list holds, else registers it on the server; a refused
    // registration keeps it local. A creation whose answer was lost is
    // looked for in the list again. Throws when an asset cannot be read, a
    // copy written, or the server's list cannot be had (nothing is created
    // then: the server may hold the demo already).
    QCoro::Task<Video> importDemoVideo(QString dataSpace, std::optional<qint64> profileId = std::nullopt);

    // The same list, in order, with every demo row pointing at the local
    // copies (missing ones made again; a signed-in learner's edited server
    // subtitle replaces the copied one) and carrying the fixed values; other
    // rows unchanged. Throws when a copy cannot be written.
    QCoro::Task<QList<Video>> autoEnsureDemoMaterial(QList<Video> videos);

    // Sends the demo subtitle as the video's edited subtitle (signed in with
    // a current profile only). Never throws.
    QCoro::Task<void> upsertDemoSubtitleToServer(Video video);

    static bool isDemoVideo(const Video& video) { return CloudVideoMirror::isDemoVideo(video); }

    // Reads the asset and replaces `file` with it (atomically). Throws AppError.
    void copyAssetToFile(const QString& assetKey, const QString& file) const;
    // "demo_assets" in the data folder, created when missing. Throws AppError.
    static QString demoFolder(AppPathService& paths);
    static QString copiedVideoPath(AppPathService& paths);
    static QString copiedSubtitlePath(AppPathService& paths);

private:
    ImportContext context() const;
    // The profile's server record of the demo (by its hash), nothing when
    // the list holds none. Throws when the list cannot be had.
    QCoro::Task<std::optional<Json>> findOnServer(qint64 profileId);
    // The demo row as first built, for `dataSpace`.
    Video buildDemoVideo(const QString& dataSpace) const;
    QString copiedVideoPath() const { return copiedVideoPath(*m_deps.paths); }
    QString copiedSubtitlePath() const { return copiedSubtitlePath(*m_deps.paths); }

    Dependencies m_deps;
    // A step resuming after the service went ends without touching it.
    LifeGuard m_life;
};

} // namespace parlowen
