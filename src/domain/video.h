#pragma once

// The value types of the video library: one library entry (`Video`) with its
// subtitle and audio tracks, and the texts that the library stores in its
// rows (data space, import source, import status).
//
// Values are changed by copy: `copyWith` returns a modified copy and leaves
// the original alone. Text fields that may be absent are QStrings whose null
// value (QString()) means "none"; a copy cannot set a field back to none, so
// the system stores empty text where a field must be cleared, and readers
// treat empty text in those fields as absent.

#include "core/utils/iso_date_time.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

// The data space every library row belongs to: "anon" for the signed-out
// learner, "profile:" + profile id for a profile of a signed-in account.
struct DataSpace {
    static inline const QString anon = QStringLiteral("anon");
    static inline const QString profilePrefix = QStringLiteral("profile:");
    static QString forProfile(qint64 profileId) { return profilePrefix + QString::number(profileId); }
};

// How an entry came into the library.
struct ImportSource {
    static inline const QString none = QStringLiteral("none"); // local files, demo, cloud list
    static inline const QString youtube = QStringLiteral("youtube");
    static inline const QString lanShare = QStringLiteral("lan_share"); // files live in Documents/lan_share_videos
};

// Progress of an import.
struct ImportStatus {
    static inline const QString idle = QStringLiteral("idle");
    static inline const QString downloadingSubtitle = QStringLiteral("downloading_subtitle");
    static inline const QString downloadingVideo = QStringLiteral("downloading_video");
    static inline const QString processingSubtitle = QStringLiteral("processing_subtitle");
    static inline const QString uploading = QStringLiteral("uploading");
    static inline const QString ready = QStringLiteral("ready");
    static inline const QString failed = QStringLiteral("failed");
};

// A subtitle file or an embedded subtitle stream of a video.
struct SubtitleTrack {
    // Embedded stream: the player's 1-based number of the stream among the
    // file's subtitle streams, in decimal. Subtitle file: a unique text.
    QString id{};
    QString language{}; // "en" ..., "und" when unknown
    QString filePath{}; // empty for an embedded stream not yet extracted
    bool isEmbedded = false;
    std::optional<int> trackIndex{}; // the stream's index in the media file
    QString title{};                 // null: none

    bool operator==(const SubtitleTrack&) const = default;
};

struct AudioTrack {
    QString id{};
    QString language{};
    std::optional<int> trackIndex{};
    QString title{};        // null: none
    bool isDefault = false; // selected when playback starts

    bool operator==(const AudioTrack&) const = default;
};

// One library entry.
struct Video {
    QString id{};
    QString filePath{};   // empty while a YouTube import has no file yet
    QString contentUri{}; // null or empty: absent
    QString fileName{};
    qint64 fileSize = 0;                   // bytes
    std::chrono::microseconds duration{0}; // zero: unknown (filled in later)
    QString hash{};                        // may be empty
    QString title{};                       // null: none
    QString thumbnailPath{};               // null: none
    QList<SubtitleTrack> subtitleTracks{}; // in import order
    QList<AudioTrack> audioTracks{};
    std::optional<std::chrono::microseconds> lastPlayedPosition{};
    std::optional<IsoDateTime> createdAt{};
    std::optional<IsoDateTime> updatedAt{};
    QString dataSpace = DataSpace::anon;
    QString importSource = ImportSource::none;
    QString importStatus = ImportStatus::idle;
    QString youtubeUrl{};
    QString rawVttPath{};
    QString importError{}; // empty: none
    QString youtubeVideoId{};
    QString youtubeSubtitleLang{};
    QString youtubeSubtitleSource{}; // "auto" or "manual"
    QString youtubeImportBaseName{};
    QString youtubeSubtitleTaskId{}; // empty: no task

    // The fields a copy may change; a field left out (or given as a null
    // QString) keeps its value. The thumbnail and the audio tracks always
    // stay as they are.
    //   video.copyWith({.title = u"New"_s, .importStatus = ImportStatus::ready})
    struct Changes {
        std::optional<QString> id{};
        std::optional<QString> filePath{};
        std::optional<QString> contentUri{};
        std::optional<QString> fileName{};
        std::optional<qint64> fileSize{};
        std::optional<std::chrono::microseconds> duration{};
        std::optional<QString> hash{};
        std::optional<QString> title{};
        std::optional<QList<SubtitleTrack>> subtitleTracks{};
        std::optional<std::chrono::microseconds> lastPlayedPosition{};
        std::optional<IsoDateTime> createdAt{};
        std::optional<IsoDateTime> updatedAt{};
        std::optional<QString> dataSpace{};
        std::optional<QString> importSource{};
        std::optional<QString> importStatus{};
        std::optional<QString> youtubeUrl{};
        std::optional<QString> rawVttPath{};
        std::optional<QString> importError{};
        std::optional<QString> youtubeVideoId{};
        std::optional<QString> youtubeSubtitleLang{};
        std::optional<QString> youtubeSubtitleSource{};
        std::optional<QString> youtubeImportBaseName{};
        std::optional<QString> youtubeSubtitleTaskId{};
    };

    Video copyWith(const Changes& changes) const;
    Video copyWith() const { return *this; }

    bool isYoutubeImport() const { return importSource == ImportSource::youtube; }
    // Not a YouTube import, or one that has finished.
    bool isImportReady() const { return !isYoutubeImport() || importStatus == ImportStatus::ready; }
    // A YouTube import still running (neither finished, idle nor failed).
    bool isImportInProgress() const
    {
        return isYoutubeImport() && importStatus != ImportStatus::ready && importStatus != ImportStatus::idle
            && importStatus != ImportStatus::failed;
    }

    // What names the video's working subtitle file and the media the
    // players open: the content URI when it is not empty, else the file path.
    QString storageKey() const { return contentUri.isEmpty() ? filePath : contentUri; }

    bool operator==(const Video&) const = default;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::Video)
