#pragma once

#include "core/async/life_guard.h"
#include "core/utils/iso_date_time.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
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

    // The new content of a space made from the space's readable rows. It
    // may run on another thread (the database's): it must work on its
    // arguments and its own copies only.
    using SpaceMerge = std::function<QList<Video>(const QList<Video>& rows)>;
    // Reads the readable rows of the space, hands them to `merge` and makes
    // its answer the content of the space: rows it leaves out are deleted,
    // the others written. A row of the space that cannot be read is neither
    // handed over nor deleted. A video whose id belongs to a row of another
    // space is not written (that row stays where it is); such ids are
    // answered. The SQLite repository does all of it in one transaction, so
    // no write lands between the read and the write. This default, for
    // wrappers, reads and writes in turn through the other operations, and
    // its replaceAllInSpace drops unreadable rows.
    virtual QCoro::Task<QStringList> mergeIntoSpace(QString dataSpace, SpaceMerge merge);
    // The storage key (content URI when set, else file path) of every row
    // in every data space, each once; empty keys left out.
    virtual QCoro::Task<QStringList> getAllStorageKeys() = 0;
    // Every data space that holds a row, each once.
    virtual QCoro::Task<QStringList> getDataSpaces() = 0;

private:
    // The default merge stops, writing nothing, when it resumes after the
    // repository went.
    LifeGuard m_life;
};

} // namespace parlowen
