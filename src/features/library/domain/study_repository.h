#pragma once

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace parlowen {

// What createVideo sends.
struct CreateStudyVideoRequest {
    qint64 profileId = 0;
    QString fileName;
    qint64 fileSize = 0;
    qint64 durationMs = 0;
    QString hash;
    std::optional<QString> title = std::nullopt;
    std::optional<QString> thumbnailUri = std::nullopt;
    qint64 lastPlayedPositionMs = 0;
};

// The server's copy of each learner profile's library list, with audio
// tracks and subtitles attached (StudyRepositoryImpl is its client). Other
// features reach it through this interface.
//
// A refusal gives the empty or negative result; transport failures and a
// success body of the wrong shape throw. A video id that cannot name the
// video on the server ("", ".", "..") is never sent and gives the negative
// result, as an unknown id would.
class StudyRepository {
public:
    // The server's resource these records live under.
    static inline const QString kVideosPath = QStringLiteral("/api/study/videos/");

    virtual ~StudyRepository() = default;

    // The profile's videos (every profile's without one), in server order;
    // empty when the server refused.
    virtual QCoro::Task<QList<Json>> listVideos(std::optional<qint64> profileId = std::nullopt) = 0;
    // As listVideos, but nothing when the server refused, so a refused
    // request is told from an empty list.
    virtual QCoro::Task<std::optional<QList<Json>>> tryListVideos(std::optional<qint64> profileId = std::nullopt) = 0;

    // The created video, or nothing.
    virtual QCoro::Task<std::optional<Json>> createVideo(CreateStudyVideoRequest request) = 0;
    // Renames a video; without a title nothing is sent. The updated video,
    // or nothing.
    virtual QCoro::Task<std::optional<Json>> updateVideo(QString videoId,
                                                         std::optional<QString> title = std::nullopt) = 0;
    virtual QCoro::Task<bool> deleteVideo(QString videoId) = 0;

    virtual QCoro::Task<bool> addSubtitle(QString videoId, QString contentText, QString format, bool isEdited,
                                          QString language, std::optional<QString> title = std::nullopt) = 0;
    virtual QCoro::Task<bool> addAudio(QString videoId, QString language = QString(),
                                       std::optional<QString> title = std::nullopt) = 0;

    // The learner's edited subtitles of a video (SRT), kept once per language.
    virtual QCoro::Task<bool> upsertEditedSubtitle(QString videoId, QString srtText, QString language,
                                                   QString title) = 0;
    // The newest edited subtitle object (its "content_text" is the SRT), or
    // nothing.
    virtual QCoro::Task<std::optional<Json>> getLatestEditedSubtitle(
        QString videoId, std::optional<QString> language = std::nullopt) = 0;

    // Lowercase hex SHA-256 of the UTF-8 text "<name>#<size>#<duration>": the
    // key by which a local and a server video are known as the same media.
    static QString computePseudoHash(const QString& fileName, qint64 fileSize, qint64 durationMs);
};

} // namespace parlowen
