#pragma once

#include "features/study/domain/favorite.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace parlowen {

// Local video id -> server video id, in the order the videos are handled.
using VideoIdMapping = QList<std::pair<QString, QString>>;

// What a repeatable favorites upload did: favorites the server accepted
// now, favorites it held already, and favorites it refused or did not
// answer for.
struct FavoritesUploadReport {
    int accepted = 0;
    int alreadyThere = 0;
    int failed = 0;

    // Every favorite of the videos is on the server.
    bool complete() const { return failed == 0; }
};

// A listing and where it came from.
struct FavoritesListing {
    QList<Favorite> favorites;
    // Signed in with a profile, the server's list could not be had: these
    // are only the favorites this device holds.
    bool serverFailed = false;
};

// The learner's favorites: the local `favorites` table and, when signed in,
// the server's list. Reads fall back to the local table when the server
// fails. A change made while signed in happens locally only once the server
// has confirmed it; otherwise it throws AppError (the learner's text) and
// nothing changes. Local database failures reach the caller.
class FavoritesRepository {
public:
    static inline const QString kArchiveFailedText = QStringLiteral("归档失败：未能同步到云端，请稍后重试");
    static inline const QString kUnarchiveFailedText = QStringLiteral("取消归档失败：未能同步到云端，请稍后重试");
    static inline const QString kRemoveFailedText = QStringLiteral("删除失败：未能同步到云端，请稍后重试");
    // Some of a batch were not confirmed (their number); the others changed.
    static inline const QString kBatchFailedText = QStringLiteral("有 %1 条收藏未能同步到云端，已保持原样，请稍后重试");

    virtual ~FavoritesRepository() = default;

    // The effective profile's favorites in this archived state.
    virtual QCoro::Task<QList<Favorite>> listFavorites(bool archived) = 0;
    // The same, telling whether the server failed. Favorites saved while
    // the server could not take them are sent now, once.
    virtual QCoro::Task<FavoritesListing> listFavoritesWithStatus(bool archived) = 0;
    // The favorites of one video, archived or not.
    virtual QCoro::Task<QList<Favorite>> listFavoritesByVideo(QString videoId) = 0;
    // The stored favorite: the server's copy, an existing local duplicate,
    // or the given one.
    virtual QCoro::Task<Favorite> addFavorite(Favorite favorite) = 0;
    // The first local favorite of this video at this start time (whole
    // milliseconds) with this type and content.
    virtual QCoro::Task<std::optional<Favorite>> findDuplicate(QString content, std::chrono::microseconds startTime,
                                                               QString type, QString videoId) = 0;
    virtual QCoro::Task<void> removeFavorite(QString id) = 0;
    virtual QCoro::Task<void> archiveFavorite(QString id) = 0;
    virtual QCoro::Task<void> unarchiveFavorite(QString id) = 0;
    virtual QCoro::Task<void> batchDelete(QStringList ids) = 0;
    virtual QCoro::Task<void> batchArchive(QStringList ids) = 0;
    virtual QCoro::Task<void> batchUnarchive(QStringList ids) = 0;
    // Moves every favorite of one video to another; the number moved.
    virtual QCoro::Task<int> reassignVideoForFavorites(QString fromVideoId, QString toVideoId) = 0;
    // Sends the local favorites of uploaded videos to the server under their
    // server video ids; the number the server accepted.
    virtual QCoro::Task<int> uploadLocalFavoritesForVideos(VideoIdMapping videoIds, qint64 profileId) = 0;
    // The same, sending only the favorites the server does not hold yet for
    // that profile and server video (same start, type and content), so that
    // running it again after an interruption sends nothing twice. Throws when
    // signed out, when the server's list cannot be read, and on local
    // database failures.
    virtual QCoro::Task<FavoritesUploadReport> uploadMissingFavoritesForVideos(VideoIdMapping videoIds,
                                                                               qint64 profileId) = 0;
};

} // namespace parlowen
