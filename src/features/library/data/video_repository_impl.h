#pragma once

#include "domain/video_repository.h"
#include "infra/db/sql_value.h"

namespace parlowen {

class DatabaseService;
class SqlConnection;
class SqlRow;

// The `videos` table of the local database. The only code that reads or
// writes it; every operation first gets the open database from the service.
class VideoRepositoryImpl final : public VideoRepository {
public:
    explicit VideoRepositoryImpl(DatabaseService& database);

    QCoro::Task<void> saveVideo(Video video) override;
    QCoro::Task<void> updateVideo(Video video) override;
    QCoro::Task<std::optional<Video>> getVideoById(QString id,
                                                   std::optional<QString> dataSpace = std::nullopt) override;
    QCoro::Task<QList<Video>> getAllVideos(QString dataSpace = DataSpace::anon) override;
    QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString dataSpace) override;
    QCoro::Task<void> updateLastPlayedPosition(QString videoId, std::chrono::microseconds position) override;
    QCoro::Task<void> updateDuration(QString videoId, std::chrono::microseconds duration,
                                     IsoDateTime updatedAt) override;
    // Points the stored row of `video.id` at the video's file: only the file
    // path, name and size, the update time and the data space are written,
    // so what was stored since the caller read its copy (playback position,
    // edits, a probed duration) stays. The row as stored, or none when there
    // is no row with that id.
    QCoro::Task<std::optional<Video>> relocateVideo(Video video);
    QCoro::Task<void> deleteVideo(QString id, bool deleteManagedFiles = true) override;
    QCoro::Task<void> replaceAllInSpace(QString dataSpace, QList<Video> videos) override;
    QCoro::Task<QStringList> mergeIntoSpace(QString dataSpace, SpaceMerge merge) override;
    QCoro::Task<QStringList> getAllStorageKeys() override;
    QCoro::Task<QStringList> getDataSpaces() override;

    // The row's columns in table order and their values for a video; a null
    // date becomes the current local time in the row only.
    static const QStringList& columns();
    static SqlArgs toRow(const Video& video);
    // The video of a row read with columns() in that order. Throws AppError
    // for a row that breaks the column rules (wrong types, malformed dates,
    // malformed track lists).
    static Video fromRow(const SqlRow& row);

private:
    DatabaseService& m_database;
};

} // namespace parlowen
