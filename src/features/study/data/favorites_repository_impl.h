#pragma once

#include "core/async/life_guard.h"
#include "features/study/data/favorite_server_changes.h"
#include "features/study/domain/favorites_repository.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

class ApiClient;
class DatabaseService;
class PreferencesStore;

// The favorites in the local `favorites` table (its only reader and writer)
// and on the server under "/api/study/favorites/".
//
// Reads and creations go to the server when the learner is signed in and a
// profile can be found, and fall back to the local table otherwise or when
// the server cannot answer. Changes go to the server when signed in and are
// made locally once it has confirmed them (always when signed out, and for
// favorites the server has not taken yet, which it does not know); a change
// whose answer was lost is made once the server's list shows it carried out
// (FavoriteServerChanges).
//
// A favorite created for a profile while the server could not take it keeps
// its local id (Favorite::isLocalId), is noted as unsent for that profile in
// the preferences, and shows in the listings with the server's. The next
// listing of the profile sends it, once: unless the server's list holds it
// already (same video, start, type and content, or its client id), as when
// an earlier request reached the server but its answer was lost. Favorites
// made while signed out are not noted: they reach an account only through
// the anonymous merge; nor are those made while signed in for a video the
// server does not hold (its row not in the profile's space under a server
// id: opened before the sign-in, replaced by the merge since, made on this
// device, or unreadable): they are never sent under a video id the server
// never had, and the merge sends them.
//
// The local listings show the favorites of the current data space only:
// those whose video row lies in "profile:<id>" when signed in with a
// profile, else in "anon"; the anonymous space also shows favorites whose
// video row is gone, so that they can still be relinked. A listing fetched
// from the server is written back (insert or replace, one transaction) only
// for favorites whose video row exists in the profile's space; a local
// favorite the server does not know stays.
class FavoritesRepositoryImpl final : public FavoritesRepository {
public:
    using HasAuth = std::function<bool()>;
    using ResolveProfileId = std::function<QCoro::Task<std::optional<qint64>>()>;

    // `unsent` null: a favorite the server could not take stays on this
    // device only.
    FavoritesRepositoryImpl(DatabaseService& database, ApiClient& api, HasAuth hasAuth,
                            ResolveProfileId resolveEffectiveProfileId, PreferencesStore* unsent = nullptr);

    // The preference that lists a profile's unsent favorites.
    static QString unsentKey(qint64 profileId);

    QCoro::Task<QList<Favorite>> listFavorites(bool archived) override;
    QCoro::Task<FavoritesListing> listFavoritesWithStatus(bool archived) override;
    QCoro::Task<QList<Favorite>> listFavoritesByVideo(QString videoId) override;
    QCoro::Task<Favorite> addFavorite(Favorite favorite) override;
    QCoro::Task<std::optional<Favorite>> findDuplicate(QString content, std::chrono::microseconds startTime,
                                                       QString type, QString videoId) override;
    QCoro::Task<void> removeFavorite(QString id) override;
    QCoro::Task<void> archiveFavorite(QString id) override;
    QCoro::Task<void> unarchiveFavorite(QString id) override;
    QCoro::Task<void> batchDelete(QStringList ids) override;
    QCoro::Task<void> batchArchive(QStringList ids) override;
    QCoro::Task<void> batchUnarchive(QStringList ids) override;
    QCoro::Task<int> reassignVideoForFavorites(QString fromVideoId, QString toVideoId) override;
    QCoro::Task<int> uploadLocalFavoritesForVideos(VideoIdMapping videoIds, qint64 profileId) override;
    QCoro::Task<FavoritesUploadReport> uploadMissingFavoritesForVideos(VideoIdMapping videoIds,
                                                                       qint64 profileId) override;

    static inline const QString kFavoritesPath = QStringLiteral("/api/study/favorites/");
    static inline const QString kBulkRelinkPath = QStringLiteral("/api/study/favorites/bulk-relink/");

private:
    // Whether the video's row lies in the profile's space under an id the
    // server gave it (not one this device made). False without a profile,
    // or when the row is elsewhere, gone, or cannot be read.
    QCoro::Task<bool> isServerVideo(QString videoId, std::optional<qint64> profileId);
    // The profile of server reads and creations: nothing when signed out or
    // when no profile can be found.
    QCoro::Task<std::optional<qint64>> serverProfile();
    // The server list's objects of the profile, in server order; nothing
    // when the server did not answer 200. A malformed answer throws.
    QCoro::Task<std::optional<QList<Json>>> profileElements(qint64 profileId);
    // profileElements; nothing on any failure.
    QCoro::Task<std::optional<QList<Json>>> fetchElements(qint64 profileId);
    struct ServerListing {
        // The effective profile once the server has answered (nothing when
        // signed out or none can be found).
        std::optional<qint64> profile;
        // The server's list, what `keep` accepts in server order; nothing
        // when it gave none or the profile changed while it was asked.
        std::optional<QList<Favorite>> favorites;
        // The ids of the whole list.
        QSet<QString> serverIds;
        // The profile's list was asked for and not had.
        bool serverFailed = false;
    };
    // With `sendUnsent`, the favorites not on the server yet go first.
    QCoro::Task<ServerListing> listFromServer(std::function<bool(const Json&)> keep, bool sendUnsent);
    // Sends the profile's local favorites the server has not taken yet, or
    // takes its copy where `elements` (the server's list, to which what it
    // takes is added) holds one. One run at a time; never throws.
    QCoro::Task<void> sendUnsent(qint64 profileId, QList<Json>& elements);
    QCoro::Task<void> sendUnsentNow(qint64 profileId, QList<Json>& elements);
    // The local favorite `localId` becomes the server's copy.
    QCoro::Task<void> replaceLocal(QString localId, Favorite stored);
    // readLocal, only the profile's unsent favorites.
    QCoro::Task<QList<Favorite>> readUnsent(QString where, SqlArgs args, qint64 profileId, QString orderBy,
                                            QSet<QString> serverIds);
    // Insert-or-replace of those whose video is in the data space; failures
    // are logged and dropped.
    QCoro::Task<void> writeBack(QList<Favorite> favorites, QString dataSpace);
    // Local rows of the data space matching `where` (on the favorites "f").
    QCoro::Task<QList<Favorite>> readLocal(QString where, SqlArgs args, std::optional<qint64> profileId,
                                           QString orderBy);
    // Signed in and known to the server: the change must go there first.
    bool needsServer(const QString& id) const;
    QStringList unsentIds(qint64 profileId) const;
    // Notes or forgets an unsent favorite; failures are logged.
    void noteUnsent(qint64 profileId, const QString& id, bool unsent);
    QCoro::Task<void> setArchived(QString id, bool archived);
    QCoro::Task<void> applyBatch(QStringList ids, std::optional<bool> archived);
    QCoro::Task<int> reassignLocally(QString fromVideoId, QString toVideoId);
    // Sends one local favorite to the profile under the server's video id;
    // whether the server took it (a failure is logged, never thrown).
    QCoro::Task<bool> postFavorite(Favorite favorite, qint64 profileId, QString serverVideoId);

    DatabaseService& m_database;
    ApiClient& m_api;
    HasAuth m_hasAuth;
    ResolveProfileId m_resolveEffectiveProfileId;
    PreferencesStore* m_unsent;
    bool m_sendingUnsent = false;
    // Deletes and archive changes on the server, lost answers settled.
    FavoriteServerChanges m_changes;
    // A call resuming after the repository went returns an empty result.
    LifeGuard m_life;
};

} // namespace parlowen
