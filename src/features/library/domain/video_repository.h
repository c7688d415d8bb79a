#pragma once

#include "core/utils/iso_date_time.h"
#include "features/library/domain/video.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

// The library's store of `Video` rows, kept apart by data space. Failures
// (database, malformed rows) reach the caller.
class VideoRepository {
public:
    virtual ~VideoRepository() = default;

    // Inserts the row, replacing a row with the same id whole.
    virtual QCoro::Task<void> saveVideo(Video video) = 0;
    // Rewrites every column of the row with the video's id; inserts nothing.
    virtual QCoro::Task<void> updateVideo(Video video) = 0;
    // The row with this id (within the data space when one is given).
    virtual QCoro::Task<std::optional<Video>> getVideoById(QString id,
                                                           std::optional<QString> dataSpace = std::nullopt) = 0;
    // The rows of one data space, newest first.
    virtual QCoro::Task<QList<Video>> getAllVideos(QString dataSpace = DataSpace::anon) = 0;
    virtual QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString dataSpace) = 0;
    // Sets the resume position (whole milliseconds) and the update time to now.
    virtual QCoro::Task<void> updateLastPlayedPosition(QString videoId, std::chrono::microseconds position) = 0;
    // Sets only the duration (whole milliseconds) and the update time, so a
    // background probe cannot undo changes made since it read the row.
    virtual QCoro::Task<void> updateDuration(QString videoId, std::chrono::microseconds duration,
                                             IsoDateTime updatedAt) = 0;
    // Deletes the row; for an entry received over the LAN also its media and
    // subtitle files inside the received-files folder (unless told not to).
    virtual QCoro::Task<void> deleteVideo(QString id, bool deleteManagedFiles = true) = 0;
    // Makes the list the whole content of the data space, atomically.
    virtual QCoro::Task<void> replaceAllInSpace(QString dataSpace, QList<Video> videos) = 0;
    // The storage key (content URI when set, else file path) of every row
    // in every data space, each once; empty keys left out.
    virtual QCoro::Task<QStringList> getAllStorageKeys() = 0;
};

} // namespace parlowen
