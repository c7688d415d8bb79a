#pragma once

#include "core/async/life_guard.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

// What the sender needs to offer a video: the manifest and where each of its
// files lies.
struct LanShareManifestPreparation {
    TransferManifest manifest;
    // File index -> local path: 0 is the video, then every entry's index.
    QMap<int, QString> pathsByIndex;
    // Files made only for this share, deleted when the session ends. Every
    // file the builder picks belongs to the library, so it stays empty.
    QSet<QString> temporaryPaths;
};

// Builds the transfer manifest of a library video: its file with size and
// SHA-256, and its subtitle files. The files are hashed by streaming on a
// worker thread (sha256OfFile), so a large video neither fills memory nor
// stops the UI thread.
//
// Subtitle files: each track whose file exists, index = its position in the
// video's track list + 1 (a missing file leaves a gap); when no track gives a
// file, the video's custom SRT copy when it exists and is not empty, as
// index 1 titled "Custom".
//
// A task whose builder has gone (the registry keeps it for the scope's life)
// fails with an AppError at its next step.
class LanShareManifestBuilder {
public:
    // The local file a video's source can be read from (content URI, file
    // path, file name), or nothing; never fails for a missing file.
    using VideoFileResolver = std::function<QCoro::Task<std::optional<QString>>(QString, QString, QString)>;
    // The path of the custom SRT copy for a storage key; the file need not exist.
    using CustomSubtitlePathResolver = std::function<QCoro::Task<QString>(QString)>;

    static inline const QString kUnreadableVideoText = QStringLiteral(
        "当前设备无法读取视频文件，无法分享。请重新关联文件后再试。");
    static inline const QString kCustomTitle = QStringLiteral("Custom");
    static inline const QString kCustomSuffix = QStringLiteral("_custom.srt");
    static inline const QString kUndeterminedLanguage = QStringLiteral("und");

    LanShareManifestBuilder(VideoFileResolver resolveVideoFile, CustomSubtitlePathResolver customSubtitlePath);

    // The manifest for `sessionId`. An unreadable video fails with a
    // TransferError (kUnreadableVideoText); a file that cannot be read, or
    // that changes size while it is hashed, with an AppError.
    QCoro::Task<LanShareManifestPreparation> build(QString sessionId, Video video) const;
    // How many subtitle files build would include: existence and length
    // checks only, nothing is hashed.
    QCoro::Task<int> countShareableSubtitles(Video video) const;

    // The language of the custom copy's entry: the trimmed YouTube subtitle
    // language, else the first trimmed track language that is not empty,
    // else "und".
    static QString fallbackSubtitleLanguage(const Video& video);
    // The custom copy's name on the receiver: the video's file name without
    // its extension, trimmed, + "_custom.srt"; for an empty base the copy's
    // own file name.
    static QString customSubtitleFileName(const QString& videoFileName, const QString& customPath);

private:
    struct ResolvedSubtitle {
        QString path;
        ManifestSubtitleEntry entry;
    };
    QCoro::Task<QList<ResolvedSubtitle>> collectSubtitles(Video video, bool withChecksums) const;
    QCoro::Task<std::optional<ResolvedSubtitle>> customSubtitleFallback(Video video, bool withChecksums) const;

    VideoFileResolver m_resolveVideoFile;
    CustomSubtitlePathResolver m_customSubtitlePath;
    LifeGuard m_life;
};

} // namespace parlowen
