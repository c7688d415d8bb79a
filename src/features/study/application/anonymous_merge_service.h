#pragma once

#include "core/async/life_guard.h"
#include "features/auth/application/current_profile.h"
#include "domain/anonymous_merge_choice.h"
#include "domain/video.h"
#include "features/study/domain/favorites_repository.h"

#include <QCoroTask>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parlowen {

class AnonymousVideoUpload;
class LibraryRemoteRefreshTrigger;
class ProfilePreferencesService;
class VideoRepository;

// What one merge did, for the account page's message.
struct AnonymousMergeOutcome {
    // Videos that now have a complete server counterpart (n of the message).
    int uploadedVideos = 0;
    // Favorites of those videos now on the server (m of the message).
    int uploadedFavorites = 0;
    // Every favorite reached the server, so the signed-out rows were removed.
    bool favoritesSynced = false;
    // Chosen videos still signed out afterwards (not uploaded, or their
    // server copy still lacks a part): a later run takes them up.
    int videosLeft = 0;

    bool complete() const { return favoritesSynced && videosLeft == 0; }
};

// Moves the videos chosen in the merge dialog out of the signed-out data
// space into a learner profile: uploads them, copies their rows into
// "profile:<id>", uploads their favorites and removes the "anon" rows.
//
// Resumable: cut off anywhere (a failing request, the process killed), it
// loses nothing and running it again finishes the job without a second
// server video or favorite. The order makes that so: every local write is
// one statement (atomic in SQLite); the "anon" row of a video goes only
// after its profile row exists, its server copy is complete (audio track and
// subtitle there) and every favorite of the chosen videos is on the server;
// the upload recognises videos and favorites an earlier run sent and sends
// what a server copy lacks (AnonymousVideoUpload,
// FavoritesRepository::uploadMissingFavoritesForVideos).
// Media files and the working subtitle (kept under the file path or
// content URI, which the profile row keeps) are never touched.
//
// A service that goes while a merge or a copy runs stops it at its next
// step, which then throws AppError: the step already taken stays, the next
// run finishes the job.
class AnonymousMergeService {
public:
    struct Dependencies {
        VideoRepository* videos = nullptr;
        AnonymousVideoUpload* upload = nullptr;
        FavoritesRepository* favorites = nullptr;
        CurrentProfileId* currentProfile = nullptr;
        ProfilePreferencesService* profilePreferences = nullptr;
        // The session's user as the per-user preferences take it.
        std::function<std::optional<QVariantMap>()> sessionUser;
        LibraryRemoteRefreshTrigger* remoteRefresh = nullptr;
    };

    explicit AnonymousMergeService(Dependencies dependencies);

    // The signed-out videos, newest first; throws when they cannot be read.
    QCoro::Task<QList<Video>> anonymousVideos();

    // Makes the chosen profile current (and saves the choice), uploads the
    // chosen videos, copies them into the profile's data space, uploads
    // their favorites and, when all of those reached the server, removes
    // the "anon" rows; then asks the home screen for the cloud list again.
    // An error of the upload (the profile's list unreadable) or of the copy
    // reaches the caller; nothing is removed then.
    QCoro::Task<AnonymousMergeOutcome> merge(AnonymousMergeChoice choice);

    // Copies the mapped "anon" rows into "profile:<profileId>": a new row
    // under the server id, or, where that row exists, the existing row
    // merged with the signed-out one (the existing row keeps its identity,
    // names, size, hash, thumbnail, subtitle tracks and creation time, and
    // its title unless overwriteCloud; file path, import state, last
    // position and the audio tracks come from the signed-out row, with the
    // existing row's other audio tracks after them).
    QCoro::Task<void> migrateAnonymousVideosToProfileSpace(VideoIdMapping mapping, MergeStrategy strategy,
                                                           std::optional<qint64> profileId);

    // The merged row as the table above says, at `now`.
    static Video mergedRow(const Video& existing, const Video& anonymous, MergeStrategy strategy, IsoDateTime now);

private:
    QCoro::Task<void> removeMergedRows(VideoIdMapping mapping, QStringList keep, qint64 profileId);
    QCoro::Task<int> countStillSignedOut(QStringList ids);

    Dependencies m_deps;
    LifeGuard m_life;
};

} // namespace parlowen
