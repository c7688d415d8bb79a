/*
 * Moves signed-out videos into a learner profile's data space. merge is the entry point: it sets
 * the profile, uploads through AnonymousVideoUpload, copies rows with
 * migrateAnonymousVideosToProfileSpace and uploads favorites. Only when all favorites are on the
 * server does it remove the "anon" rows; it then counts leftovers and bumps the remote refresh
 * trigger. After each awaited step a LifeGuard watch is checked, so a closed service stops with
 * AppError while the writes already made stay. removeMergedRows logs its errors; the other steps
 * pass theirs up.
 */
#include "features/study/application/anonymous_merge_service.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"
#include "features/study/application/anonymous_video_upload.h"

#include <QDebug>

#include <exception>

namespace parlowen {

namespace {

// Resuming after the service went: the next run takes up where this one stopped.
void stopIfGone(const LifeGuard::Watch& alive)
{
    // The watch turns false once the LifeGuard it came from is destroyed.
    if (!alive)
        throw AppError(QStringLiteral("The merge stopped: its service has been closed"));
}

} // namespace

AnonymousMergeService::AnonymousMergeService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

QCoro::Task<QList<Video>> AnonymousMergeService::anonymousVideos()
{
    const QString space = DataSpace::anon;
    auto reading = m_deps.videos->getAllVideos(space);
    co_return co_await std::move(reading);
}

Video AnonymousMergeService::mergedRow(const Video& existing, const Video& anonymous, MergeStrategy strategy,
                                       IsoDateTime now)
{
    // The profile row stands where the mirror's server record does; it
    // keeps its own subtitle tracks.
    Video merged = CloudVideoMirror::withDeviceFields(existing, anonymous);
    // The signed-out row's audio tracks come first, then those of the existing row.
    merged.audioTracks = CloudVideoMirror::mergeAudioTracks(anonymous.audioTracks, existing.audioTracks);
    // Only overwriteCloud changes anything here: createdAt is filled only when the existing row
    // has none, and any non-null signed-out title replaces the existing one, even an empty title.
    if (strategy == MergeStrategy::overwriteCloud) {
        if (!existing.createdAt)
            merged.createdAt = anonymous.createdAt;
        // The upload gave the server this title too.
        if (!anonymous.title.isNull())
            merged.title = anonymous.title;
    }
    // updatedAt is always set to the given time.
    merged.updatedAt = now;
    return merged;
}

QCoro::Task<void> AnonymousMergeService::migrateAnonymousVideosToProfileSpace(VideoIdMapping mapping,
                                                                              MergeStrategy strategy,
                                                                              std::optional<qint64> profileId)
{
    // An empty mapping, or a missing or non-positive profile id (e.g. 0), copies nothing.
    if (mapping.isEmpty() || !profileId || *profileId < 1)
        co_return;
    const QString space = DataSpace::forProfile(*profileId);
    const QString anon = DataSpace::anon;
    const auto alive = m_life.watch();
    // The first id is the local "anon" id, the second the server id that keys the profile row.
    for (const std::pair<QString, QString>& ids : mapping) {
        auto readingAnon = m_deps.videos->getVideoById(ids.first, anon);
        const std::optional<Video> anonymous = co_await std::move(readingAnon);
        // Checked after every await, so a closed service throws before the next write.
        stopIfGone(alive);
        // An "anon" row that is already gone is skipped.
        if (!anonymous)
            continue;
        auto readingExisting = m_deps.videos->getVideoById(ids.second, space);
        const std::optional<Video> existing = co_await std::move(readingExisting);
        stopIfGone(alive);
        // No profile row yet: the signed-out row is copied under the server id into the profile's
        // space.
        if (!existing) {
            Video copy = *anonymous;
            copy.id = ids.second;
            copy.dataSpace = space;
            copy.updatedAt = IsoDateTime::nowLocal();
            auto saving = m_deps.videos->saveVideo(std::move(copy));
            co_await std::move(saving);
        } else {
            Video merged = mergedRow(*existing, *anonymous, strategy, IsoDateTime::nowLocal());
            auto updating = m_deps.videos->updateVideo(std::move(merged));
            co_await std::move(updating);
        }
        // The write just awaited stays even if the service closed meanwhile.
        stopIfGone(alive);
    }
}

QCoro::Task<void> AnonymousMergeService::removeMergedRows(VideoIdMapping mapping, QStringList keep, qint64 profileId)
{
    const QString space = DataSpace::forProfile(profileId);
    const auto alive = m_life.watch();
    try {
        for (const std::pair<QString, QString>& ids : mapping) {
            // Its server copy lacks a part: the next run sends it.
            if (keep.contains(ids.first))
                continue;
            // Only a video whose profile row stands in for it leaves "anon".
            auto checking = m_deps.videos->getVideoById(ids.second, space);
            const std::optional<Video> profileRow = co_await std::move(checking);
            // A missing profile row stops the whole loop rather than skipping one entry, and a
            // closed service ends it quietly; the remaining rows wait for a later run.
            if (!profileRow || !alive)
                break;
            auto removing = m_deps.videos->deleteVideo(ids.first, false);
            co_await std::move(removing);
            if (!alive)
                break;
        }
    } catch (const std::exception& error) {
        qCWarning(lcAccounts).noquote() << QStringLiteral("[AnonymousMerge] removal stopped: ")
                + formatErrorText(error);
    }
}

QCoro::Task<int> AnonymousMergeService::countStillSignedOut(QStringList ids)
{
    const QString anon = DataSpace::anon;
    const auto alive = m_life.watch();
    int left = 0;
    // Counts the ids still found in "anon", e.g. 5 chosen and 3 removed leave 2.
    for (const QString& id : std::as_const(ids)) {
        auto reading = m_deps.videos->getVideoById(id, anon);
        const std::optional<Video> row = co_await std::move(reading);
        stopIfGone(alive);
        if (row)
            ++left;
    }
    co_return left;
}

QCoro::Task<AnonymousMergeOutcome> AnonymousMergeService::merge(AnonymousMergeChoice choice)
{
    AnonymousMergeOutcome outcome;
    if (choice.targetProfileId) {
        // The profile is made current before the upload; a failure to save the choice is only
        // logged at debug level.
        m_deps.currentProfile->set(*choice.targetProfileId);
        try {
            // Without a sessionUser callback the user is passed as empty.
            const std::optional<QVariantMap> user = m_deps.sessionUser ? m_deps.sessionUser() : std::nullopt;
            m_deps.profilePreferences->saveForUser(*choice.targetProfileId, user);
        } catch (const std::exception& error) {
            qCDebug(lcAccounts).noquote()
                << QStringLiteral("[AnonymousMerge] choice not saved: ") + formatErrorText(error);
        }
    }

    const auto alive = m_life.watch();
    auto uploading = m_deps.upload->uploadAnonymousVideosWithMapping(
        choice.videoIds, choice.targetProfileId.value_or(0), choice.strategy);
    const AnonymousUploadResult uploaded = co_await std::move(uploading);
    stopIfGone(alive);
    auto migrating = migrateAnonymousVideosToProfileSpace(uploaded.localToServerVideoIds, choice.strategy,
                                                          uploaded.targetProfileId);
    co_await std::move(migrating);
    stopIfGone(alive);
    // Mapped videos minus incomplete ones, e.g. 5 mapped with 1 incomplete gives 4.
    outcome.uploadedVideos = int(uploaded.localToServerVideoIds.size() - uploaded.incompleteLocalIds.size());

    // Takes the upload's target, else the chosen one, else 0; below 1, favorites are skipped and
    // favoritesSynced stays false.
    const qint64 favoritesProfile = uploaded.targetProfileId.value_or(choice.targetProfileId.value_or(0));
    if (favoritesProfile >= 1) {
        try {
            auto sending = m_deps.favorites->uploadMissingFavoritesForVideos(uploaded.localToServerVideoIds,
                                                                             favoritesProfile);
            const FavoritesUploadReport report = co_await std::move(sending);
            // Favorites that were already on the server count as uploaded too.
            outcome.uploadedFavorites = report.accepted + report.alreadyThere;
            outcome.favoritesSynced = report.complete();
        } catch (const std::exception& error) {
            // A failed favorites upload leaves favoritesSynced false, so no rows are removed.
            qCWarning(lcAccounts).noquote()
                << QStringLiteral("[AnonymousMerge] favorites not sent: ") + formatErrorText(error);
        }
        stopIfGone(alive);
    }
    // Rows are removed only when every favorite reached the server; otherwise the favorites count
    // is reset to 0 for the message.
    if (outcome.favoritesSynced) {
        auto removing = removeMergedRows(uploaded.localToServerVideoIds, uploaded.incompleteLocalIds, favoritesProfile);
        co_await std::move(removing);
        stopIfGone(alive);
    } else {
        outcome.uploadedFavorites = 0;
    }
    auto counting = countStillSignedOut(choice.videoIds);
    // Counts against the originally chosen ids, not only the mapped ones.
    outcome.videosLeft = co_await std::move(counting);
    stopIfGone(alive);
    // The refresh trigger is optional.
    if (m_deps.remoteRefresh)
        m_deps.remoteRefresh->increment();
    co_return outcome;
}

} // namespace parlowen
