/*
 * Copies videos of the signed-out data space into one server profile and reports which local video
 * maps to which server video. resolveTargetProfileId picks the profile.
 * uploadAnonymousVideosWithMapping then reads that profile's server list once into `working` and
 * walks the local ids in order. Each video is either matched to a listed record by hash or created
 * and appended to `working`, and completeServerCopy then sends the parts the server record lacks.
 * The `handled` map is shared across iterations, so a second local copy of the same media is only
 * mapped. After every wait a LifeGuard watch is checked, and a destroyed object yields an empty
 * result.
 */
#include "features/study/application/anonymous_video_upload.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/duration.h"
#include "core/utils/json.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QDebug>
#include <QFile>
#include <QHash>

#include <exception>

namespace parlowen {

namespace {

// A server object's "id" as text; "" when it has none or it is no text.
QString idText(const Json& object)
{
    // Only a string id counts, so a numeric or null id also gives "", which the callers treat as a
    // video without an id and throw on.
    const Json* id = json::findMember(object, "id");
    return id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

// "hash" in text form, as the cloud list reads it; a missing one gives "".
QString hashText(const Json& object)
{
    // textForm gives no value for a missing hash, and that becomes "".
    return CloudVideoMirror::textForm(object, "hash").value_or(QString());
}

// Linear scan that returns the first record whose hash text equals `hash`, or -1. Records created
// earlier in the same run are appended to `working`, so they are found here too.
qsizetype indexOfHash(const QList<Json>& working, const QString& hash)
{
    for (qsizetype i = 0; i < working.size(); ++i) {
        if (hashText(working[i]) == hash)
            return i;
    }
    return -1;
}

// Whether the record lists at least one entry under `key`.
bool hasEntries(const Json& record, std::string_view key)
{
    // A missing key, a value that is not an array and an empty array all count as "no entries", so
    // the caller sends that part.
    const Json* entries = json::findMember(record, key);
    return entries && entries->is_array() && !entries->empty();
}

// The track playback starts with: the default one, else the first.
std::optional<AudioTrack> preferredAudioTrack(const Video& video)
{
    // When several tracks are flagged default, the first one flagged wins. No tracks gives
    // nothing, and the caller then uses "und" with no title.
    for (const AudioTrack& track : video.audioTracks) {
        if (track.isDefault)
            return track;
    }
    if (video.audioTracks.isEmpty())
        return std::nullopt;
    return video.audioTracks.first();
}

// Used by the upload loop's per-video catch. The run continues with the next id after this is
// logged.
void logSkipped(const QString& localId, const std::exception& error)
{
    qCWarning(lcStudy).noquote()
        << QStringLiteral("[AnonymousUpload] video %1 skipped: %2").arg(localId, formatErrorText(error));
}

} // namespace

AnonymousVideoUpload::AnonymousVideoUpload(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

// Each step is reached only when the one before it gives nothing. For example, a request of 0 with
// a session default of 0 falls through to fetching profiles. A throw from the fetch, including one
// raised while waiting for it, is logged at debug level and becomes nothing.
QCoro::Task<std::optional<qint64>> AnonymousVideoUpload::resolveTargetProfileId(qint64 requestedProfileId)
{
    // A positive request is returned as it stands, without checking that the server has such a
    // profile.
    if (requestedProfileId > 0)
        co_return requestedProfileId;
    if (m_deps.sessionDefaultProfileId) {
        const std::optional<qint64> sessionDefault = m_deps.sessionDefaultProfileId();
        if (sessionDefault && *sessionDefault >= 1)
            co_return sessionDefault;
    }
    if (!m_deps.fetchProfiles)
        co_return std::nullopt;
    try {
        auto fetching = m_deps.fetchProfiles();
        const QList<ProfileItem> profiles = co_await std::move(fetching);
        const std::optional<ProfileItem> candidate = defaultProfileCandidate(profiles);
        co_return candidate ? std::optional<qint64>(candidate->id) : std::nullopt;
    } catch (const std::exception& error) {
        qCDebug(lcStudy).noquote() << QStringLiteral("[AnonymousUpload] no profile: ") + formatErrorText(error);
        co_return std::nullopt;
    }
}

QCoro::Task<AnonymousUploadResult> AnonymousVideoUpload::uploadAnonymousVideosWithMapping(QStringList localVideoIds,
                                                                                          qint64 requestedProfileId,
                                                                                          MergeStrategy strategy)
{
    // Gone meanwhile: nothing went anywhere as far as the caller knows, so it
    // moves and removes no local row.
    const auto alive = m_life.watch();
    AnonymousUploadResult result;
    // Negative requests fold to 0, so -5 resolves exactly like 0: session default first, then the
    // server's choice.
    const qint64 requested = requestedProfileId < 1 ? 0 : requestedProfileId;
    auto resolving = resolveTargetProfileId(requested);
    const std::optional<qint64> target = co_await std::move(resolving);
    // Returning early here leaves targetProfileId empty, which tells the caller no profile was
    // used.
    if (!alive || !target || *target < 1)
        co_return AnonymousUploadResult{};

    // A list that cannot be read stops the whole run instead of treating the profile as empty,
    // because an empty list would send every video down the create branch.
    auto listing = m_deps.study->tryListVideos(*target);
    std::optional<QList<Json>> listed = co_await std::move(listing);
    if (!alive)
        co_return AnonymousUploadResult{};
    if (!listed)
        throw AppError(QStringLiteral("The profile's cloud list could not be read"));
    // `working` starts as the server's list and grows with each created record. `handled` is keyed
    // by server id, and its value turns true only once that copy is complete.
    QList<Json> working = std::move(*listed);
    // Server videos this run already handled, and whether their copy is
    // complete: a second local video of the same media maps to it and sends
    // nothing again.
    QHash<QString, bool> handled;

    for (const QString& localId : std::as_const(localVideoIds)) {
        // (Also after a step that failed while this object went.)
        if (!alive)
            co_return AnonymousUploadResult{};
        try {
            // A local id with no stored video is skipped without a mapping entry.
            auto reading = m_deps.videos->getVideoById(localId, DataSpace::anon);
            const std::optional<Video> video = co_await std::move(reading);
            if (!alive)
                co_return AnonymousUploadResult{};
            if (!video)
                continue;
            // The same whole-millisecond duration feeds both the pseudo-hash and the create
            // request, so a later run computes an equal hash for the same file.
            const qint64 durationMs = toWholeMilliseconds(video->duration);
            // The demo is registered under its fixed hash on every device.
            const QString hash = CloudVideoMirror::isDemoVideo(*video)
                ? CloudVideoMirror::kDemoHash
                : StudyRepository::computePseudoHash(video->fileName, video->fileSize, durationMs);

            const qsizetype found = indexOfHash(working, hash);
            QString serverId;
            Json record;
            if (found >= 0) {
                serverId = idText(working[found]);
                // This throw, like the others in the loop body, is caught below. The video is then
                // logged as skipped and gets no mapping entry.
                if (serverId.isEmpty())
                    throw AppError(QStringLiteral("The matching server video has no id"));
                // A server video already handled in this run, such as a second local copy of the
                // same media, is only mapped. It is marked incomplete when the first copy was, and
                // no part is sent again.
                if (const auto seen = handled.constFind(serverId); seen != handled.cend()) {
                    result.localToServerVideoIds.append({localId, serverId});
                    if (!*seen)
                        result.incompleteLocalIds.append(localId);
                    continue;
                }
                // The listed record decides below which parts the server still lacks.
                record = working[found];
            } else {
                // A null title or thumbnail leaves that request field unset, and a missing last
                // position is sent as 0.
                CreateStudyVideoRequest request;
                request.profileId = *target;
                request.fileName = video->fileName;
                request.fileSize = video->fileSize;
                request.durationMs = durationMs;
                request.hash = hash;
                if (!video->title.isNull())
                    request.title = video->title;
                if (!video->thumbnailPath.isNull())
                    request.thumbnailUri = video->thumbnailPath;
                request.lastPlayedPositionMs = video->lastPlayedPosition
                    ? toWholeMilliseconds(*video->lastPlayedPosition)
                    : 0;
                auto creating = m_deps.study->createVideo(std::move(request));
                const std::optional<Json> created = co_await std::move(creating);
                if (!alive)
                    co_return AnonymousUploadResult{};
                // A failed create gives this video no entry. Later videos are still tried.
                if (!created)
                    continue;
                serverId = idText(*created);
                if (serverId.isEmpty())
                    throw AppError(QStringLiteral("The created video has no id"));
                record = *created;
                // The created answer may lack the hash or the profile. Filling them in lets
                // indexOfHash match this record for a later local video with the same hash.
                if (hashText(record).isEmpty())
                    record["hash"] = hash.toStdString();
                const Json* profile = json::findMember(record, "profile");
                if (!profile || profile->is_null())
                    record["profile"] = *target;
                working.append(record);
            }
            result.localToServerVideoIds.append({localId, serverId});
            // The server id counts as handled before its parts are sent, and stays false unless
            // completion reports success.
            handled.insert(serverId, false);

            // Only a matched video can have server data to overwrite. A freshly created one
            // already carries the local title, so localWins stays false for it.
            const bool localWins = found >= 0 && strategy == MergeStrategy::overwriteCloud;
            auto completing = completeServerCopy(serverId, *video, record, localWins);
            const bool complete = co_await std::move(completing);
            if (!alive)
                co_return AnonymousUploadResult{};
            handled.insert(serverId, complete);
            if (!complete)
                result.incompleteLocalIds.append(localId);
        } catch (const std::exception& error) {
            // Mapping entries made for earlier videos stay in the result.
            logSkipped(localId, error);
        }
    }
    if (!alive)
        co_return AnonymousUploadResult{};
    // The profile is reported only when the loop ran to its end with the object still alive.
    result.targetProfileId = target;
    co_return result;
}

// Sends three parts independently: audio track, title and working subtitle. A refused or thrown
// part is logged and makes the result false, but the next part is still tried. Only the object
// going away returns at once. Parameters are taken by value, so the coroutine frame keeps its own
// copies across the waits.
QCoro::Task<bool> AnonymousVideoUpload::completeServerCopy(QString serverId, Video video, Json record, bool localWins)
{
    const auto alive = m_life.watch();
    bool complete = true;
    // Captures `serverId` by reference. That is the frame's own parameter, so it lives as long as
    // the lambda is used.
    const auto logMissing = [&serverId](const QString& part, const QString& why) {
        qCWarning(lcStudy).noquote()
            << QStringLiteral("[AnonymousUpload] %1 of video %2 not sent: %3").arg(part, serverId, why);
    };

    // An audio track is added only when the server record lists none, so a rerun after a cut-off
    // create adds it then, and a record that has one is left alone.
    if (!hasEntries(record, "audio_tracks")) {
        // As the local import: the track playback starts with, marked default.
        QString language = QStringLiteral("und");
        std::optional<QString> title;
        // A blank or whitespace-only language keeps "und". A null title sends no title.
        if (const std::optional<AudioTrack> track = preferredAudioTrack(video)) {
            if (!track->language.trimmed().isEmpty())
                language = track->language;
            if (!track->title.isNull())
                title = track->title;
        }
        try {
            auto adding = m_deps.study->addAudio(serverId, language, title);
            const bool added = co_await std::move(adding);
            if (!alive)
                co_return false;
            if (!added) {
                logMissing(QStringLiteral("audio track"), QStringLiteral("refused"));
                complete = false;
            }
        } catch (const std::exception& error) {
            if (!alive)
                co_return false;
            logMissing(QStringLiteral("audio track"), formatErrorText(error));
            complete = false;
        }
    }

    // The comparison is against the server title's text form, and a missing server title also
    // counts as different. For example, server "Clip" and local "Clip 2" under overwriteCloud send
    // "Clip 2".
    if (localWins && !video.title.isNull() && CloudVideoMirror::textForm(record, "title") != video.title) {
        try {
            auto renaming = m_deps.study->updateVideo(serverId, video.title);
            const std::optional<Json> renamed = co_await std::move(renaming);
            if (!alive)
                co_return false;
            if (!renamed) {
                logMissing(QStringLiteral("title"), QStringLiteral("refused"));
                complete = false;
            }
        } catch (const std::exception& error) {
            if (!alive)
                co_return false;
            logMissing(QStringLiteral("title"), formatErrorText(error));
            complete = false;
        }
    }

    // The working subtitle goes where the server holds none; under
    // overwriteCloud it also replaces the server's edited subtitle.
    const bool serverHasSubtitles = hasEntries(record, "subtitle_tracks");
    if (!serverHasSubtitles || localWins) {
        try {
            // No stored working subtitle sends nothing and leaves `complete` unchanged.
            auto readingSubtitle = m_deps.readWorkingSubtitle(video.storageKey());
            const std::optional<QString> srt = co_await std::move(readingSubtitle);
            if (!alive)
                co_return false;
            if (srt) {
                // Under the language and title of the track it stands for, so
                // that the mirror knows the server's copy as that track.
                QString language = CloudVideoMirror::kWorkingCopyLanguage;
                std::optional<QString> title = CloudVideoMirror::kWorkingCopyTitle;
                // When no local track stands for the working copy, the mirror's working-copy
                // language and title are kept. When one does, an empty title on that track sends
                // no title rather than the default one.
                const qsizetype working = CloudVideoMirror::workingSubtitleTrackIndex(video.subtitleTracks);
                if (working >= 0) {
                    const SubtitleTrack& track = video.subtitleTracks.at(working);
                    if (!track.language.trimmed().isEmpty())
                        language = track.language;
                    title = track.title.isEmpty() ? std::nullopt : std::optional<QString>(track.title);
                }
                bool sent = false;
                // Where the server has no subtitle track a new SRT track is added. Otherwise,
                // which is reached only under localWins, the server's edited subtitle is upserted
                // with the title or "".
                if (!serverHasSubtitles) {
                    const QString srtFormat = QStringLiteral("srt");
                    auto adding = m_deps.study->addSubtitle(serverId, *srt, srtFormat, true, language, title);
                    sent = co_await std::move(adding);
                } else {
                    const QString upsertTitle = title.value_or(QString());
                    auto replacing = m_deps.study->upsertEditedSubtitle(serverId, *srt, language, upsertTitle);
                    sent = co_await std::move(replacing);
                }
                if (!alive)
                    co_return false;
                if (!sent) {
                    logMissing(QStringLiteral("subtitle"), QStringLiteral("refused"));
                    complete = false;
                }
            }
        } catch (const std::exception& error) {
            if (!alive)
                co_return false;
            logMissing(QStringLiteral("subtitle"), formatErrorText(error));
            complete = false;
        }
    }
    co_return complete;
}

// Asks the store for the path, then reads it. A path with no file gives nothing, a file that
// cannot be opened throws AppError with the path and Qt's error text, and the bytes are decoded as
// UTF-8.
QCoro::Task<std::optional<QString>> readCustomSubtitleText(const SubtitleEditorService& store, QString storageKey)
{
    // The store is asked before the first wait only.
    auto locating = store.getCustomSubtitlePathForVideo(storageKey);
    const QString path = co_await std::move(locating);
    QFile file(path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    co_return QString::fromUtf8(file.readAll());
}

} // namespace parlowen
