#include "features/study/application/anonymous_video_upload.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/duration.h"
#include "core/utils/json.h"
#include "features/library/domain/cloud_video_mirror.h"
#include "features/library/domain/video.h"
#include "features/library/domain/video_repository.h"
#include "features/study/application/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <exception>

namespace parlowen {

namespace {

// A server object's "id" as text; "" when it has none or it is no text.
QString idText(const Json& object)
{
    const Json* id = json::findMember(object, "id");
    return id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

// "hash" in text form, as the cloud list reads it; a missing one gives "".
QString hashText(const Json& object)
{
    return CloudVideoMirror::textForm(object, "hash").value_or(QString());
}

qsizetype indexOfHash(const QList<Json>& working, const QString& hash)
{
    for (qsizetype i = 0; i < working.size(); ++i) {
        if (hashText(working[i]) == hash)
            return i;
    }
    return -1;
}

void logSkipped(const QString& localId, const std::exception& error)
{
    qCWarning(lcStudy).noquote()
        << QStringLiteral("[AnonymousUpload] video %1 skipped: %2").arg(localId, formatErrorText(error));
}

} // namespace

AnonymousVideoUpload::AnonymousVideoUpload(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

QCoro::Task<std::optional<qint64>> AnonymousVideoUpload::resolveTargetProfileId(qint64 requestedProfileId)
{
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
    const qint64 requested = requestedProfileId < 1 ? 0 : requestedProfileId;
    auto resolving = resolveTargetProfileId(requested);
    const std::optional<qint64> target = co_await std::move(resolving);
    if (!alive || !target || *target < 1)
        co_return AnonymousUploadResult{};
    const QString profileSpace = DataSpace::forProfile(*target);

    auto listing = m_deps.study->tryListVideos(*target);
    std::optional<QList<Json>> listed = co_await std::move(listing);
    if (!alive)
        co_return AnonymousUploadResult{};
    if (!listed)
        throw AppError(QStringLiteral("The profile's cloud list could not be read"));
    QList<Json> working = std::move(*listed);
    // Server videos this run created: never deleted by it.
    QSet<QString> createdNow;

    for (const QString& localId : std::as_const(localVideoIds)) {
        // (Also after a step that failed while this object went.)
        if (!alive)
            co_return AnonymousUploadResult{};
        try {
            auto reading = m_deps.videos->getVideoById(localId, DataSpace::anon);
            const std::optional<Video> video = co_await std::move(reading);
            if (!alive)
                co_return AnonymousUploadResult{};
            if (!video)
                continue;
            const qint64 durationMs = toWholeMilliseconds(video->duration);
            const QString hash = StudyRepository::computePseudoHash(video->fileName, video->fileSize, durationMs);

            const qsizetype found = indexOfHash(working, hash);
            if (found >= 0) {
                const QString serverId = idText(working[found]);
                if (strategy == MergeStrategy::overwriteLocal || createdNow.contains(serverId)) {
                    if (!serverId.isEmpty())
                        result.localToServerVideoIds.append({localId, serverId});
                    continue;
                }
                if (!serverId.isEmpty()) {
                    // An interrupted earlier merge of this video got as far
                    // as its profile row: that server video is its copy.
                    auto merged = m_deps.videos->getVideoById(serverId, profileSpace);
                    const std::optional<Video> profileRow = co_await std::move(merged);
                    if (!alive)
                        co_return AnonymousUploadResult{};
                    if (profileRow && profileRow->storageKey() == video->storageKey()) {
                        result.localToServerVideoIds.append({localId, serverId});
                        continue;
                    }
                    auto deleting = m_deps.study->deleteVideo(serverId);
                    const bool deleted = co_await std::move(deleting);
                    if (!alive)
                        co_return AnonymousUploadResult{};
                    if (deleted)
                        working.removeAt(found);
                }
            }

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
            request.lastPlayedPositionMs = video->lastPlayedPosition ? toWholeMilliseconds(*video->lastPlayedPosition)
                                                                     : 0;
            auto creating = m_deps.study->createVideo(std::move(request));
            const std::optional<Json> created = co_await std::move(creating);
            if (!alive)
                co_return AnonymousUploadResult{};
            if (!created)
                continue;
            const QString serverId = idText(*created);
            if (serverId.isEmpty())
                throw AppError(QStringLiteral("The created video has no id"));
            result.localToServerVideoIds.append({localId, serverId});
            createdNow.insert(serverId);
            Json entry = *created;
            if (hashText(entry).isEmpty())
                entry["hash"] = hash.toStdString();
            const Json* profile = json::findMember(entry, "profile");
            if (!profile || profile->is_null())
                entry["profile"] = *target;
            working.append(std::move(entry));

            try {
                auto readingSubtitle = m_deps.readWorkingSubtitle(video->storageKey());
                const std::optional<QString> srt = co_await std::move(readingSubtitle);
                if (!alive)
                    co_return AnonymousUploadResult{};
                if (srt) {
                    const QString srtFormat = QStringLiteral("srt");
                    const QString language = QStringLiteral("und");
                    const QString title = QStringLiteral("Custom");
                    auto adding = m_deps.study->addSubtitle(serverId, *srt, srtFormat, true, language, title);
                    co_await std::move(adding);
                }
            } catch (const std::exception& error) {
                qCDebug(lcStudy).noquote()
                    << QStringLiteral("[AnonymousUpload] subtitle not sent: ") + formatErrorText(error);
            }
        } catch (const std::exception& error) {
            logSkipped(localId, error);
        }
    }
    if (!alive)
        co_return AnonymousUploadResult{};
    result.targetProfileId = target;
    co_return result;
}

QCoro::Task<std::optional<QString>> readCustomSubtitleText(QString storageKey)
{
    auto locating = SubtitleEditorService::getCustomSubtitlePathForVideo(storageKey);
    const QString path = co_await std::move(locating);
    QFile file(path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    co_return QString::fromUtf8(file.readAll());
}

} // namespace parlowen
