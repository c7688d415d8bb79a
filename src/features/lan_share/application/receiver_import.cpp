#include "features/lan_share/application/receiver_import.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"
#include "core/utils/path_containment.h"
#include "features/lan_share/application/lan_share_repository.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/library/application/server_video_registration.h"
#include "features/subtitles/application/subtitle_service.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <algorithm>

namespace parlowen {

namespace {

const QString kSaving = QStringLiteral("正在保存到本地…");
const QString kNoProfile = QStringLiteral("当前无法确定导入档案。");
const QString kEntryGone = QStringLiteral("本地记录已被删除，无法补充文件。");
const QString kRepaired = QStringLiteral("已补齐视频文件。");
const QString kSyncing = QStringLiteral("正在同步到服务器…");
const QString kSynced = QStringLiteral("已添加到视频库并同步到服务器。");
const QString kSyncFailed = QStringLiteral("已添加到本地视频库，服务器同步失败，将在后台重试。");
const QString kSaveFailed = QStringLiteral("保存到本地失败。");

// The application is closing: the services the import was given are gone.
bool servicesGone(const ReceiverImport::Services& deps)
{
    return deps.servicesAlive && !deps.servicesAlive();
}

// Moves a received file to `to`, which must not exist yet. The temporary
// folder may lie on another file system than Documents: then the file is
// copied beside its target under a partial name (marked in use in the
// private temporary `root`, so the next start removes it when this process
// is killed during the copy) and renamed, so the library folder never holds
// half a file under its real name. The data and the new folder entry are on
// the disk when this returns, so a crash after it loses nothing either.
void moveFile(const QString& from, const QString& to, const QString& root)
{
    const QString name = QFileInfo(from).fileName();
    if (QFileInfo::exists(to))
        throw AppError(QStringLiteral("%1 exists already").arg(QFileInfo(to).fileName()));
    const auto moved = [&](const QString& source) {
        try {
            return AtomicFile::renameNew(source, to);
        } catch (const AppError& error) {
            qCWarning(lcLanShare).noquote() << "LAN receive:" << error.message();
            throw AppError(QStringLiteral("Cannot move %1 into the library folder").arg(name));
        }
    };
    if (moved(from))
        return;
    // Another file system: copied under a partial name, then renamed.
    const QString partial = LanReceivedFiles::partialPathFor(to);
    const std::unique_ptr<QLockFile> inUse = LanReceivedFiles::markPartialInUse(root, partial);
    if (!inUse)
        throw AppError(QStringLiteral("Cannot mark the copy of %1 in use").arg(name));
    QFile::remove(partial);
    try {
        AtomicFile::copy(from, partial);
    } catch (const AppError& error) {
        qCWarning(lcLanShare).noquote() << "LAN receive:" << error.message();
        QFile::remove(partial);
        throw AppError(QStringLiteral("Cannot copy %1 into the library folder").arg(name));
    }
    bool done = false;
    try {
        done = moved(partial);
    } catch (const AppError&) {
        QFile::remove(partial);
        throw;
    }
    if (!done) {
        QFile::remove(partial);
        throw AppError(QStringLiteral("Cannot move %1 into the library folder").arg(name));
    }
    QFile::remove(from);
}

// A commit takes back what it put into the library folder and no entry
// refers to (all of it when it failed): nothing would ever show or remove it.
void removeMoved(const QStringList& moved)
{
    for (const QString& path : moved) {
        if (!QFile::remove(path) && QFileInfo::exists(path))
            qCWarning(lcLanShare).noquote()
                << "LAN receive: cannot remove" << QFileInfo(path).fileName() << ", which no entry refers to";
    }
}

QString storedPath(const QString& folder, qint64 timestamp, int index, const QString& peerName)
{
    const std::optional<QString> name = lan_import::storedFileName(timestamp, index, peerName);
    if (!name)
        throw AppError(QStringLiteral("The received file has a name that cannot be stored"));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + *name);
    if (!isSameOrInsidePath(path, folder))
        throw AppError(QStringLiteral("The received file would be stored outside the library folder"));
    return path;
}

// The first timestamp from now under which none of the files exists yet, so
// two imports in the same millisecond never share a name.
qint64 freeTimestamp(const QString& folder, const TransferManifest& manifest)
{
    const auto taken = [&](qint64 timestamp) {
        if (QFileInfo::exists(storedPath(folder, timestamp, 0, manifest.videoFileName)))
            return true;
        for (const ManifestSubtitleEntry& entry : manifest.subtitles) {
            if (QFileInfo::exists(storedPath(folder, timestamp, entry.index, entry.fileName)))
                return true;
        }
        return false;
    };
    qint64 timestamp = QDateTime::currentMSecsSinceEpoch();
    for (int tries = 0; tries < 1000; ++tries, ++timestamp) {
        if (!taken(timestamp))
            return timestamp;
    }
    return timestamp;
}

// The most edited subtitles asked for by language, beyond the newest of any.
constexpr int kMaxLanguagesAsked = 8;

// The texts (lan_import::subtitleContentKey) of the subtitles the server
// holds for a video: those its record lists with their text, and, for
// tracks listed without it, the newest edited subtitle and the newest of
// each of their languages (a local import's working copy goes up as an
// edited one, filed under "und" and "Custom"). Reads only; a failed read
// leaves its text out.
QCoro::Task<QSet<QString>> subtitleTextsOnServer(StudyRepository* study, QString videoId, Json record,
                                                 std::function<bool()> gone)
{
    QSet<QString> texts;
    QList<std::optional<QString>> asks;
    const auto textOf = [](const Json& object) -> std::optional<QString> {
        const Json* content = json::findMember(object, "content_text");
        if (!content || !content->is_string())
            return std::nullopt;
        return lan_import::subtitleContentKey(QString::fromStdString(content->get<std::string>()));
    };
    if (const Json* tracks = json::findMember(record, "subtitle_tracks"); tracks && tracks->is_array()) {
        for (const Json& track : *tracks) {
            if (!track.is_object())
                continue;
            if (const std::optional<QString> text = textOf(track)) {
                texts.insert(*text);
                continue;
            }
            if (asks.isEmpty())
                asks.append(std::nullopt);
            const Json* language = json::findMember(track, "language");
            if (language && language->is_string() && asks.size() <= kMaxLanguagesAsked) {
                const QString code = QString::fromStdString(language->get<std::string>()).trimmed();
                if (!code.isEmpty() && !asks.contains(code))
                    asks.append(code);
            }
        }
    }
    for (const std::optional<QString>& language : asks) {
        try {
            auto asking = study->getLatestEditedSubtitle(videoId, language);
            const std::optional<Json> answer = co_await std::move(asking);
            if (gone())
                co_return texts;
            if (answer && answer->is_object()) {
                if (const std::optional<QString> text = textOf(*answer))
                    texts.insert(*text);
            }
        } catch (const std::exception& error) {
            if (gone())
                co_return texts;
            qCInfo(lcLanShare).noquote() << "LAN import: the server's subtitle text was not read:"
                                         << formatErrorText(error);
        }
    }
    co_return texts;
}

} // namespace

QList<SubtitleTrack> ReceiverImport::moveReceivedSubtitles(const Job& job, qint64 timestamp, const QString& folder,
                                                           QStringList& moved)
{
    QList<SubtitleTrack> tracks;
    // In manifest order; entries that sent no file are left out.
    for (const ManifestSubtitleEntry& entry : job.manifest.subtitles) {
        QString from;
        for (const auto& [index, path] : job.subtitlePaths) {
            if (index == entry.index)
                from = path;
        }
        if (from.isEmpty() || !QFileInfo(from).isFile())
            continue;
        const QString to = storedPath(folder, timestamp, entry.index, entry.fileName);
        moveFile(from, to, job.temporaryRoot);
        moved.append(to);
        SubtitleTrack track;
        track.id = QStringLiteral("%1_%2").arg(timestamp).arg(entry.index);
        track.language = entry.language;
        track.filePath = to;
        track.isEmbedded = false;
        track.title = entry.title.value_or(QString());
        tracks.append(track);
    }
    return tracks;
}

QCoro::Task<bool> ReceiverImport::registerOnServer(const Job& job, Video& entry, QList<SubtitleTrack> tracks)
{
    StudyRepository* const study = job.deps.study;
    if (!study || !job.profileId)
        co_return false;
    QString serverId;
    QList<SubtitleTrack> uploads = tracks;
    try {
        CreateStudyVideoRequest request;
        request.profileId = *job.profileId;
        request.fileName = entry.fileName;
        request.fileSize = entry.fileSize;
        request.durationMs = job.manifest.videoDurationMs;
        request.hash = job.videoKey.hash;
        request.title = job.manifest.videoTitle;
        // The learner's other device may have registered the video already
        // (a local import, signed in to the same profile): that copy is
        // taken, never a second one made beside it.
        ServerVideoMatch matches = [key = job.videoKey](const Json& record) { return key.matchesServerRecord(record); };
        std::function<bool()> wanted = [alive = job.deps.servicesAlive] { return !alive || alive(); };
        auto registering = registerServerVideo(study, job.deps.videos, std::move(request), std::move(matches), true,
                                               std::move(wanted));
        const ServerVideoRegistration registration = co_await std::move(registering);
        if (servicesGone(job.deps) || registration.outcome != ServerVideoRegistration::Outcome::registered)
            co_return false;
        serverId = registration.id;
        if (!registration.created) {
            // Only what the server's copy lacks goes up: neither a track of
            // the same language and title nor one of the same text.
            const Video onServer = CloudVideoMirror::mapServerVideo(registration.record, entry.dataSpace);
            uploads = lan_import::subtitlesMissingFrom(tracks, onServer.subtitleTracks);
            if (!uploads.isEmpty()) {
                std::function<bool()> gone = [deps = job.deps] { return servicesGone(deps); };
                auto reading = subtitleTextsOnServer(study, serverId, registration.record, std::move(gone));
                const QSet<QString> held = co_await std::move(reading);
                if (servicesGone(job.deps))
                    co_return false;
                uploads.removeIf([&held](const SubtitleTrack& track) {
                    try {
                        return held.contains(lan_import::subtitleContentKey(
                            QString::fromUtf8(SubtitleService::readSubtitleBytes(track.filePath))));
                    } catch (const std::exception&) {
                        return false;
                    }
                });
            }
        }
        if (serverId != entry.id) {
            // A row that already carries the server's id (another space, a
            // sync that ran meanwhile) keeps it; this entry keeps its own id.
            auto looking = job.deps.videos->getVideoById(serverId);
            const std::optional<Video> taken = co_await std::move(looking);
            if (taken || servicesGone(job.deps))
                co_return false;
            // New id and old row change in one transaction: a failure
            // leaves the entry as it was, never without a row.
            const QString localId = entry.id;
            auto merging = job.deps.videos->mergeIntoSpace(entry.dataSpace,
                                                           [localId, serverId](const QList<Video>& rows) {
                                                               QList<Video> next;
                                                               for (const Video& row : rows) {
                                                                   if (row.id == localId) {
                                                                       Video moved = row;
                                                                       moved.id = serverId;
                                                                       next.append(moved);
                                                                   } else {
                                                                       next.append(row);
                                                                   }
                                                               }
                                                               return next;
                                                           });
            const QStringList refused = co_await std::move(merging);
            if (refused.contains(serverId))
                co_return false;
            entry.id = serverId;
        }
    } catch (const std::exception& error) {
        qCWarning(lcLanShare).noquote() << "LAN import: server registration failed:" << formatErrorText(error);
        co_return false;
    }
    for (const SubtitleTrack& track : uploads) {
        if (servicesGone(job.deps))
            break;
        try {
            // Bounded as every subtitle reader is: the file came from a peer.
            const QString content = QString::fromUtf8(SubtitleService::readSubtitleBytes(track.filePath));
            auto adding = study->addSubtitle(serverId, content, lan_import::subtitleUploadFormat(track.filePath), false,
                                             track.language,
                                             track.title.isNull() ? std::nullopt : std::optional<QString>(track.title));
            co_await std::move(adding);
        } catch (const std::exception& error) {
            qCInfo(lcLanShare).noquote() << "LAN import: a subtitle was not uploaded:" << formatErrorText(error);
        }
    }
    co_return true;
}

void ReceiverImport::removeTemporaryFolder(const Job& job)
{
    if (job.files && !job.temporaryFolder.isEmpty() && isSameOrInsidePath(job.temporaryFolder, job.temporaryRoot))
        job.files->cleanup();
}

void ReceiverImport::tellSender(Job& job, bool kept)
{
    if (std::function<void(bool)> verdict = std::exchange(job.verdict, nullptr))
        verdict(kept);
}

QCoro::Task<> ReceiverImport::run(Job job)
{
    job.update({.phase = ReceiverPhase::committing, .statusMessage = kSaving});
    // What this commit put into the library folder, until an entry refers to it.
    QStringList moved;
    try {
        if (!job.profileId) {
            removeTemporaryFolder(job);
            tellSender(job, false);
            job.fail(CommitError(kNoProfile));
            co_return;
        }
        const QString dataSpace = DataSpace::forProfile(*job.profileId);
        const QString folder = job.deps.libraryFolder();
        if (!QDir().mkpath(folder))
            throw AppError(QStringLiteral("Cannot create the folder for received videos"));
        const qint64 timestamp = freeTimestamp(folder, job.manifest);
        const QString videoPath = storedPath(folder, timestamp, 0, job.manifest.videoFileName);
        moveFile(job.videoPath, videoPath, job.temporaryRoot);
        moved.append(videoPath);
        const QList<SubtitleTrack> tracks = moveReceivedSubtitles(job, timestamp, folder, moved);

        if (job.branch == ImportBranch::b1FileOnly) {
            auto finding = job.deps.repository->findReceivedVideo(job.videoKey, dataSpace);
            const std::optional<Video> found = co_await std::move(finding);
            if (servicesGone(job.deps) || !found) {
                removeMoved(std::exchange(moved, {}));
                removeTemporaryFolder(job);
                tellSender(job, false);
                if (!servicesGone(job.deps))
                    job.fail(CommitError(kEntryGone));
                co_return;
            }
            Video repaired = *found;
            repaired.filePath = videoPath;
            repaired.contentUri = QStringLiteral("");
            repaired.subtitleTracks = lan_import::mergeSubtitleTracks(found->subtitleTracks, tracks);
            repaired.importSource = ImportSource::lanShare;
            repaired.importStatus = ImportStatus::ready;
            auto updating = job.deps.videos->updateVideo(repaired);
            co_await std::move(updating);
            if (!servicesGone(job.deps)) {
                // An update of an entry the learner deleted meanwhile changes
                // nothing and says nothing: only the entry read back tells.
                auto reading = job.deps.videos->getVideoById(repaired.id, dataSpace);
                const std::optional<Video> written = co_await std::move(reading);
                if (!servicesGone(job.deps) && (!written || written->filePath != videoPath)) {
                    removeMoved(std::exchange(moved, {}));
                    removeTemporaryFolder(job);
                    tellSender(job, false);
                    job.fail(CommitError(kEntryGone));
                    co_return;
                }
            }
            // The entry holds the files now: only from here is the video kept.
            moved.clear();
            // A received subtitle the entry had already (same language and
            // title) is not in it: no entry would ever show or remove its file.
            QStringList unused;
            for (const SubtitleTrack& track : tracks) {
                const bool inEntry = std::any_of(
                    repaired.subtitleTracks.cbegin(), repaired.subtitleTracks.cend(),
                    [&track](const SubtitleTrack& kept) { return kept.filePath == track.filePath; });
                if (!inEntry)
                    unused.append(track.filePath);
            }
            removeMoved(unused);
            tellSender(job, true);
            if (job.deps.upsertInLibrary) {
                try {
                    job.deps.upsertInLibrary(repaired);
                } catch (const std::exception&) {}
            }
            removeTemporaryFolder(job);
            job.update({.phase = ReceiverPhase::completed,
                        .statusMessage = kRepaired,
                        .savedVideo = repaired,
                        .serverSyncSucceeded = true});
            co_return;
        }

        Video entry;
        entry.id = lan_import::newEntryId(timestamp, job.videoKey.hash);
        entry.filePath = videoPath;
        entry.fileName = lan_import::peerFileName(job.manifest.videoFileName).value_or(QFileInfo(videoPath).fileName());
        entry.fileSize = QFileInfo(videoPath).size();
        entry.duration = std::chrono::milliseconds(job.manifest.videoDurationMs);
        entry.hash = job.videoKey.hash;
        entry.title = job.manifest.videoTitle.value_or(QString());
        entry.subtitleTracks = tracks;
        entry.createdAt = IsoDateTime::nowLocal();
        entry.dataSpace = dataSpace;
        entry.importSource = ImportSource::lanShare;
        entry.importStatus = ImportStatus::ready;
        auto saving = job.deps.videos->saveVideo(entry);
        co_await std::move(saving);
        // Kept from here on, whatever the server says.
        moved.clear();
        tellSender(job, true);
        if (servicesGone(job.deps)) {
            removeTemporaryFolder(job);
            co_return;
        }
        job.update({.phase = ReceiverPhase::syncingServer, .statusMessage = kSyncing});
        auto registering = registerOnServer(job, entry, tracks);
        const bool synced = co_await std::move(registering);
        if (job.deps.reloadLibrary) {
            try {
                auto reloading = job.deps.reloadLibrary(dataSpace);
                co_await std::move(reloading);
            } catch (const std::exception&) {}
        }
        removeTemporaryFolder(job);
        job.update({.phase = ReceiverPhase::completed,
                    .statusMessage = synced ? kSynced : kSyncFailed,
                    .savedVideo = entry,
                    .serverSyncSucceeded = synced});
    } catch (...) {
        removeMoved(moved);
        removeTemporaryFolder(job);
        tellSender(job, false);
        job.fail(CommitError(kSaveFailed, std::current_exception()));
    }
}

} // namespace parlowen
