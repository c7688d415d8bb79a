#include "features/library/application/video_import_service.h"

#include "core/analytics/analytics_service.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/atomic_file.h"
#include "core/utils/json.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/server_video_registration.h"
#include "features/library/application/video_relink.h"
#include "features/library/domain/file_scanner.h"
#include "domain/timestamp_id.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/embedded_subtitle_extractor.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/domain/subtitle_matcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QSet>

#include <algorithm>

namespace parlowen {

namespace {

QString extensionOf(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Whether the video's working copy holds a cue to learn from: the first
// subtitle file is normalised into it; an extracted stream already is it.
QCoro::Task<bool> prepareWorkingCopy(const SubtitleEditorService& store, Video video, NonSpeechFilterMode filterMode)
{
    const QString key = video.storageKey();
    bool learnable = false;
    const auto working = std::find_if(
        video.subtitleTracks.cbegin(), video.subtitleTracks.cend(),
        [](const SubtitleTrack& t) { return !t.isEmbedded && !t.filePath.isEmpty() && !t.id.isEmpty(); });
    if (working != video.subtitleTracks.cend()) {
        try {
            auto normalizing = store.normalizeOriginalSubtitleForVideo(key, working->filePath, filterMode);
            const std::optional<SubtitleNormalizationResult> result = co_await std::move(normalizing);
            learnable = result && result->hasLearnableSubtitle;
        } catch (const std::exception& e) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Subtitle normalization failed (import stage): ")
                    + formatErrorText(e);
        }
    }
    if (!learnable) {
        try {
            auto loading = store.loadCustomSubtitle(key);
            const std::optional<QList<SubtitleCue>> cues = co_await std::move(loading);
            learnable = cues && !cues->isEmpty();
        } catch (const std::exception&) {
            learnable = false;
        }
    }
    co_return learnable;
}

} // namespace

const QStringList VideoImportService::kVideoExtensions{
    QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"),  QStringLiteral("mov"),
    QStringLiteral("wmv"), QStringLiteral("flv"), QStringLiteral("webm"), QStringLiteral("m4v")};
const QStringList VideoImportService::kAudioExtensions{QStringLiteral("mp3"), QStringLiteral("m4a"),
                                                       QStringLiteral("aac"), QStringLiteral("flac"),
                                                       QStringLiteral("wav"), QStringLiteral("ogg")};
const QStringList VideoImportService::kSubtitleExtensions{
    QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("ass"), QStringLiteral("ssa"), QStringLiteral("lrc")};

VideoImportService::VideoImportService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

QString VideoImportService::serverIdOf(const Json& answer)
{
    return serverVideoIdOf(answer);
}

bool VideoImportService::isAudioMedia(const QString& path)
{
    return kAudioExtensions.contains(extensionOf(path));
}

bool VideoImportService::isMediaFile(const QString& path)
{
    const QString extension = extensionOf(path);
    return kVideoExtensions.contains(extension) || kAudioExtensions.contains(extension);
}

QString VideoImportService::titleFor(const QString& baseName)
{
    const int dot = int(baseName.lastIndexOf(QLatin1Char('.')));
    return dot >= 1 ? baseName.left(dot) : baseName;
}

QString VideoImportService::normalizeLanguage(const QString& language)
{
    return language.trimmed().isEmpty() ? QStringLiteral("und") : language.toLower();
}

QString VideoImportService::uniqueTargetName(const QString& folder, const QString& fileName)
{
    const QDir dir(folder);
    if (!dir.exists(fileName))
        return fileName;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!dir.exists(candidate))
            return candidate;
    }
}

namespace {

// Why a subtitle file could not be copied, in the learner's words; the
// system's own text goes to the log.
QString copyFailureCause(const QString& path, const QString& folder)
{
    const QFileInfo source(path);
    if (!source.isReadable())
        return QStringLiteral("无法读取该文件");
    const QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < source.size())
        return QStringLiteral("磁盘空间不足");
    if (disk.isValid() && disk.isReadOnly())
        return QStringLiteral("磁盘为只读");
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("没有写入权限");
    return QStringLiteral("写入失败");
}

} // namespace

SubtitleCopies VideoImportService::copySubtitleFiles(const QStringList& picked, const QString& folder)
{
    SubtitleCopies result;
    for (const QString& path : picked) {
        if (!kSubtitleExtensions.contains(extensionOf(path))) {
            ++result.ignored;
            continue;
        }
        if (!QDir().mkpath(folder)) {
            throw AppError(QStringLiteral("无法创建字幕文件夹 ") + QDir::toNativeSeparators(folder),
                           QStringLiteral("cannot create ") + folder);
        }
        const QString target = QDir(folder).filePath(uniqueTargetName(folder, baseNameOf(path)));
        try {
            AtomicFile::copy(path, target);
        } catch (const std::exception& e) {
            throw AppError(QStringLiteral("无法复制字幕文件 %1：%2")
                               .arg(QFileInfo(path).fileName(), copyFailureCause(path, folder)),
                           formatErrorText(e));
        }
        result.copies.append(target);
    }
    return result;
}

QCoro::Task<std::optional<ProbedChoice>> VideoImportService::probeTracks(QString path,
                                                                         std::optional<std::optional<QString>> previous)
{
    // A copy: the probe may outlast a dialog that owns this service's user.
    const MediaTrackProbe probe = m_deps.trackProbe;
    std::optional<ProbedTracks> tracks;
    try {
        auto probing = probe.probe(path);
        tracks = co_await std::move(probing);
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("Track analysis failed for ") + path + QStringLiteral(": ")
                + formatErrorText(e);
    }
    if (!tracks)
        co_return std::nullopt;
    ProbedChoice choice;
    choice.tracks = *tracks;
    choice.chosenAudioId = MediaTrackProbe::defaultAudioTrackId(tracks->audioTracks);
    choice.chosenSubtitleId = MediaTrackProbe::resolveSubtitleChoice(previous, tracks->subtitleTracks);
    co_return choice;
}

QCoro::Task<std::optional<Video>> VideoImportService::buildVideo(MediaFileChoice choice,
                                                                 QList<SubtitleTrack> matchedTracks)
{
    const std::shared_ptr<EmbeddedSubtitleExtractor> extractor = m_deps.subtitleExtractor;
    FileScanner* const fileScanner = m_deps.fileScanner;
    const SubtitleEditorService* const store = m_deps.subtitleStore;
    try {
        const QFileInfo info(choice.path);
        if (!info.isFile())
            throw AppError(QStringLiteral("File not found: ") + choice.path);
        const QString fileName = info.fileName();
        const qint64 fileSize = info.size();
        const QString key = choice.path;

        QList<AudioTrack> audioTracks;
        if (!choice.isAudio) {
            for (const DetectedAudioTrackInfo& track : std::as_const(choice.audioTracks)) {
                audioTracks.append({track.id, normalizeLanguage(track.language), std::nullopt, track.title,
                                    track.id == choice.chosenAudioId});
            }
        }

        QList<SubtitleTrack> subtitleTracks = matchedTracks;
        if (choice.chosenSubtitleId) {
            const auto found = std::find_if(
                choice.subtitleTracks.cbegin(), choice.subtitleTracks.cend(),
                [&choice](const DetectedSubtitleTrackInfo& t) { return t.id == *choice.chosenSubtitleId; });
            if (found != choice.subtitleTracks.cend()) {
                const DetectedSubtitleTrackInfo track = *found;
                QString customPath;
                bool extracted = false;
                try {
                    if (!extractor)
                        throw AppError(QStringLiteral("No subtitle extractor"));
                    auto locating = store->getCustomSubtitlePathForVideo(key);
                    customPath = co_await std::move(locating);
                    auto extracting = extractor->extractToSrt(choice.path, customPath, track.id);
                    extracted = co_await std::move(extracting);
                    if (extracted)
                        qCDebug(lcLibrary).noquote()
                            << QStringLiteral("Import: Embedded subtitle extracted to custom SRT: ") + customPath;
                    else
                        qCDebug(lcLibrary).noquote() << QStringLiteral(
                            "Import: Failed to extract embedded subtitle; keeping embedded reference");
                } catch (const std::exception& e) {
                    qCDebug(lcLibrary).noquote()
                        << QStringLiteral("Import: Exception extracting embedded subtitle: ") + formatErrorText(e);
                    extracted = false;
                }
                SubtitleTrack added;
                added.id = track.id;
                added.language = normalizeLanguage(track.language);
                added.title = track.title;
                added.filePath = extracted ? customPath : QString();
                added.isEmbedded = !extracted;
                subtitleTracks.append(added);
            }
        }

        std::chrono::microseconds duration{0};
        if (fileScanner) {
            auto probing = fileScanner->extractVideoMetadata(choice.path);
            const std::optional<VideoMetadata> metadata = co_await std::move(probing);
            // A file the engine cannot open would only be a row that never
            // plays (audio files have no probe before this).
            if (!metadata)
                throw AppError(QStringLiteral("Cannot open media: ") + choice.path);
            duration = metadata->duration;
        }

        const IsoDateTime now = IsoDateTime::nowLocal();
        Video video;
        video.id = QString::number(TimestampId::nextMs());
        video.filePath = choice.path;
        video.fileName = fileName;
        video.fileSize = fileSize;
        video.duration = duration;
        video.hash = QStringLiteral("");
        video.title = titleFor(fileName);
        video.subtitleTracks = subtitleTracks;
        video.audioTracks = audioTracks;
        video.createdAt = now;
        video.updatedAt = now;
        video.dataSpace = DataSpace::anon;
        video.importSource = ImportSource::none;
        video.importStatus = ImportStatus::idle;
        co_return video;
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("Error creating video from file: ") + formatErrorText(e);
    }
    co_return std::nullopt;
}

namespace {

// The rows of `space`; none when they cannot be read.
QCoro::Task<QList<Video>> rowsOfSpace(VideoRepository* videos, QString space)
{
    QList<Video> rows;
    try {
        auto reading = videos->getAllVideos(space);
        rows = co_await std::move(reading);
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("Import: earlier rows not read: ") + formatErrorText(e);
    }
    co_return rows;
}

// The row that stands for the file of `key` (its content URI or path).
std::optional<Video> rowOfKey(const QList<Video>& rows, const QString& key)
{
    for (const Video& row : rows) {
        if (row.storageKey() == key)
            return row;
    }
    return std::nullopt;
}

// The rows that may hold the media of the file at `path` under another path
// (a file the learner moved or copied): the same name and size.
QList<Video> rowsOfSameNameAndSize(const QList<Video>& rows, const QString& path)
{
    const QFileInfo info(path);
    QList<Video> found;
    if (!info.isFile())
        return found;
    for (const Video& row : rows) {
        if (row.contentUri.isEmpty() && !row.filePath.isEmpty() && row.filePath != path
            && row.fileName == info.fileName() && row.fileSize == info.size())
            found.append(row);
    }
    return found;
}

// Whether the row is an earlier import of this device that never reached the
// server (it still has this device's id).
bool isUnregisteredImport(const Video& row)
{
    return row.importSource == ImportSource::none && CloudVideoMirror::isLocalTimestampId(row.id);
}

} // namespace

// The server copy of a new video, when the user is signed in with a profile:
// the video with the server's id in the profile's space. The profile's list
// is asked first, so a copy the server already holds (an earlier try whose
// answer was lost, the application closed while it was made) is taken, not
// made again; when the answer to the creation was lost, the list tells
// whether the server made it. What the server's copy lacks is answered, to
// be sent once the row holds the server's id.
QCoro::Task<VideoImportService::Registration> VideoImportService::registerOnServer(Video video, qint64 profileId)
{
    StudyRepository* const study = m_deps.studyRepository;
    VideoRepository* const videos = m_deps.videos;
    const qint64 durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(video.duration).count();
    const QString hash = StudyRepository::computePseudoHash(video.fileName, video.fileSize, durationMs);
    Registration registration;
    registration.video = video;
    CreateStudyVideoRequest request;
    request.profileId = profileId;
    request.fileName = video.fileName;
    request.fileSize = video.fileSize;
    request.durationMs = durationMs;
    request.hash = hash;
    request.title = video.title;
    request.thumbnailUri = video.thumbnailPath.isNull() ? std::nullopt : std::optional(video.thumbnailPath);
    request.lastPlayedPositionMs = video.lastPlayedPosition
        ? std::chrono::duration_cast<std::chrono::milliseconds>(*video.lastPlayedPosition).count()
        : 0;
    ServerVideoMatch matches = [hash](const Json& record) {
        return CloudVideoMirror::textForm(record, "hash") == hash;
    };
    auto registering = registerServerVideo(study, videos, std::move(request), std::move(matches), true);
    const ServerVideoRegistration registered = co_await std::move(registering);
    if (registered.outcome != ServerVideoRegistration::Outcome::registered) {
        // Unknown: the list could not be had, and the next import of the
        // file looks again.
        registration.outcome = registered.outcome == ServerVideoRegistration::Outcome::unknown
            ? Registration::Outcome::unknown
            : Registration::Outcome::notCreated;
        registration.error = registered.error.isEmpty() ? kRefusedText : registered.error;
        co_return registration;
    }
    const QString serverId = registered.id;
    video.id = serverId;
    video.dataSpace = DataSpace::forProfile(profileId);
    registration.outcome = Registration::Outcome::registered;
    registration.video = video;
    registration.error.clear();
    registration.gaps = registered.created ? ServerCopyGaps::all() : ServerCopyGaps::of(registered.record);
    co_return registration;
}

QCoro::Task<void> VideoImportService::completeHeldServerCopy(Video row, qint64 profileId)
{
    StudyRepository* const study = m_deps.studyRepository;
    const SubtitleEditorService* const store = m_deps.subtitleStore;
    // Held before the list is read: a completion running meanwhile could
    // send what this list says the copy lacks.
    const std::unique_ptr<InFlightNames::Hold> hold = m_deps.library->completingServerCopies()->tryHold(row.id);
    if (!hold)
        co_return;
    try {
        auto listing = study->tryListVideos(profileId);
        const std::optional<QList<Json>> records = co_await std::move(listing);
        if (!records)
            co_return;
        for (const Json& record : *records) {
            if (serverVideoIdOf(record) != row.id)
                continue;
            auto completing = completeServerVideo(study, store, row.id, row, ServerCopyGaps::of(record), nullptr);
            co_await std::move(completing);
            co_return;
        }
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("Import: the server copy of a held video not checked: ")
                + formatErrorText(e);
    }
}

QCoro::Task<std::optional<Video>> VideoImportService::rowOfSameMedia(QList<Video> candidates, QString path)
{
    if (candidates.isEmpty())
        co_return std::nullopt;
    FileScanner* const fileScanner = m_deps.fileScanner;
    std::chrono::microseconds duration{0};
    if (fileScanner) {
        auto probing = fileScanner->extractVideoMetadata(path);
        const std::optional<VideoMetadata> metadata = co_await std::move(probing);
        if (!metadata)
            co_return std::nullopt;
        duration = metadata->duration;
    }
    const QFileInfo info(path);
    const auto hashOf = [](const QString& name, qint64 size, std::chrono::microseconds length) {
        return StudyRepository::computePseudoHash(
            name, size, std::chrono::duration_cast<std::chrono::milliseconds>(length).count());
    };
    const QString hash = hashOf(info.fileName(), info.size(), duration);
    // A row whose file is gone is the one the learner moved; it comes first.
    std::optional<Video> copied;
    for (const Video& row : std::as_const(candidates)) {
        if (row.hash != hash && hashOf(row.fileName, row.fileSize, row.duration) != hash)
            continue;
        if (!QFileInfo(row.filePath).isFile())
            co_return row;
        if (!copied)
            copied = row;
    }
    co_return copied;
}

QCoro::Task<std::optional<Video>> VideoImportService::repoint(Video row, QString path, QString space)
{
    VideoRepository* const videos = m_deps.videos;
    // A copy: the working copy is carried on its own.
    const SubtitleEditorService store = *m_deps.subtitleStore;
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const qint64 fileSize = info.size();
    const IsoDateTime now = IsoDateTime::nowLocal();
    // Only the location is written over the row as the write reads it: its
    // id, progress and the rest stay as they are by then.
    auto stored = std::make_shared<std::optional<Video>>();
    auto relocating = videos->mergeIntoSpace(
        space, [stored, id = row.id, path, fileName, fileSize, now](const QList<Video>& rows) {
            QList<Video> next = rows;
            for (Video& each : next) {
                if (each.id != id)
                    continue;
                each = each.copyWith({.filePath = path, .fileName = fileName, .fileSize = fileSize, .updatedAt = now});
                *stored = each;
            }
            return next;
        });
    co_await std::move(relocating);
    if (!*stored)
        co_return std::nullopt;
    auto carrying = VideoRelink::carryWorkingCopy(store, row.storageKey(), path, row.subtitleTracks);
    co_await std::move(carrying);
    co_return *stored;
}

QCoro::Task<ImportReport> VideoImportService::importFiles(QList<MediaFileChoice> choices, QStringList subtitleFiles,
                                                          std::function<void(const QString& baseName)> skipped)
{
    LibraryNotifier* const notifier = m_deps.library;
    AnalyticsService* const analytics = m_deps.analytics;
    const SubtitleEditorService* const store = m_deps.subtitleStore;
    VideoRepository* const videos = m_deps.videos;
    if (!notifier)
        throw AppError(QStringLiteral("No library to import into"));
    if (!store)
        throw AppError(QStringLiteral("No subtitle store to import into"));
    const NonSpeechFilterMode filterMode = m_deps.filterMode ? m_deps.filterMode()
                                                             : NonSpeechFilterMode::squareAndRound;
    const SubtitleMatcher matcher;
    ImportReport report;
    // The picked subtitle files' copies matched in this run that no stored
    // entry uses (its entry failed, or the video was held already and keeps
    // its own tracks) go when the run ends: no row points at them, and they
    // would take the plain name from the next import's copy.
    QSet<QString> copiesToDrop;
    QSet<QString> copiesOfStored;
    const auto matchedCopies = [&subtitleFiles](const QList<SubtitleTrack>& tracks) {
        QSet<QString> copies;
        for (const SubtitleTrack& track : tracks) {
            if (subtitleFiles.contains(track.filePath))
                copies.insert(track.filePath);
        }
        return copies;
    };
    for (MediaFileChoice choice : std::as_const(choices)) {
        const QString baseName = baseNameOf(choice.path);
        if (!choice.isAudio && choice.chosenAudioId.isEmpty()) {
            // No track can be chosen of a file whose tracks cannot be read:
            // it is a failure to name, not a choice to ask for.
            if (choice.unreadable)
                report.failed.append({baseName, kUnreadableText});
            else if (skipped)
                skipped(baseName);
            continue;
        }
        const ImportContext context = m_deps.importContext ? m_deps.importContext() : ImportContext{};
        const bool profileScoped = context.isProfileScoped();
        const bool registers = profileScoped && m_deps.studyRepository;
        // Where the entry goes: the profile's space when the server is asked,
        // else the signed-out one.
        const QString space = registers ? context.dataSpace() : DataSpace::anon;
        // The file's key, as its entry and its working copy know it.
        const QString key = choice.path;
        // Another run (another dialog, one closed while its server was slow)
        // imports this file into this space: its entry is not made twice.
        std::unique_ptr<InFlightNames::Hold> importing = notifier->importingKeys()->tryHold(space + u'\n' + key);
        if (!importing) {
            report.failed.append({baseName, kBusyText});
            continue;
        }
        std::optional<Video> held;
        QList<Video> rows;
        if (videos) {
            auto reading = rowsOfSpace(videos, space);
            rows = co_await std::move(reading);
            held = rowOfKey(rows, key);
            // A picked file a row already uses is never one to drop.
            for (const Video& row : std::as_const(rows))
                copiesOfStored.unite(matchedCopies(row.subtitleTracks));
        }
        // No row of this path: a row of the same media at another path is
        // the file the learner moved (its file is gone there), pointed here,
        // or a copy of a video the space holds.
        bool repointed = false;
        bool copyOfHeld = false;
        if (!held && videos && !choice.path.startsWith(QLatin1String("content://"))) {
            auto matching = rowOfSameMedia(rowsOfSameNameAndSize(rows, key), key);
            const std::optional<Video> same = co_await std::move(matching);
            if (same && QFileInfo(same->filePath).isFile()) {
                held = same;
                copyOfHeld = true;
            } else if (same) {
                std::optional<Video> moved;
                try {
                    auto repointing = repoint(*same, key, space);
                    moved = co_await std::move(repointing);
                } catch (const std::exception& e) {
                    report.failed.append({baseName, LibraryNotifier::kAddFailedPrefix + formatErrorText(e)});
                    continue;
                }
                if (moved) {
                    repointed = true;
                    held = moved;
                }
            }
        }
        // A row whose import never reached the server is imported into
        // again, to retry the upload; any other row of the file is the video
        // itself, kept as it is (its working copy, with the learner's edits,
        // is not made again).
        std::optional<Video> earlier;
        // (A copy of it elsewhere leaves the retry to its own file.)
        if (held && registers && isUnregisteredImport(*held) && !copyOfHeld)
            earlier = std::exchange(held, std::nullopt);
        const QString displayName = choice.path.startsWith(QLatin1String("content://")) ? baseName : QString();
        const QList<SubtitleTrack> matchedTracks = matcher.matchSubtitlesToVideo(choice.path, subtitleFiles,
                                                                                 displayName);
        if (held) {
            copiesToDrop.unite(matchedCopies(matchedTracks));
            if (repointed) {
                report.relinked.append(baseName);
                auto showing = notifier->loadVideos(space);
                co_await std::move(showing);
            } else {
                report.alreadyHeld.append(baseName);
            }
            if (registers && !CloudVideoMirror::isDeviceOnly(*held)) {
                auto completing = completeHeldServerCopy(*held, *context.profileId);
                co_await std::move(completing);
            }
            continue;
        }
        if (earlier)
            choice.chosenSubtitleId = std::nullopt; // the row keeps its tracks and working copy

        // Whether the key had a working copy before this import: one this
        // import makes goes again when its entry cannot be stored.
        QString workingCopy;
        bool hadWorkingCopy = true;
        if (!earlier) {
            try {
                auto locating = store->getCustomSubtitlePathForVideo(key);
                workingCopy = co_await std::move(locating);
                hadWorkingCopy = QFileInfo::exists(workingCopy);
            } catch (const std::exception& e) {
                qCDebug(lcLibrary).noquote()
                    << QStringLiteral("Import: working copy not located: ") + formatErrorText(e);
            }
        }

        auto building = buildVideo(choice, matchedTracks);
        const std::optional<Video> built = co_await std::move(building);
        if (!built) {
            if (!hadWorkingCopy)
                QFile::remove(workingCopy);
            copiesToDrop.unite(matchedCopies(matchedTracks));
            report.failed.append({baseName, QFileInfo(choice.path).isFile() ? kUnreadableText : kMissingText});
            continue;
        }
        Video video = *built;

        bool learnable = false;
        if (earlier) {
            // Importing again only retries the upload: the row keeps what
            // the learner did with it (title, place, subtitle edits) and
            // takes the file's facts as they are now.
            video = earlier->copyWith(
                {.fileName = video.fileName, .fileSize = video.fileSize, .duration = video.duration});
            auto loading = store->loadCustomSubtitle(video.storageKey());
            std::optional<QList<SubtitleCue>> cues;
            try {
                cues = co_await std::move(loading);
            } catch (const std::exception& e) {
                qCDebug(lcLibrary).noquote() << QStringLiteral("Import: working copy not read: ") + formatErrorText(e);
            }
            learnable = cues && !cues->isEmpty();
            if (!cues) {
                auto preparing = prepareWorkingCopy(*store, video, filterMode);
                learnable = co_await std::move(preparing);
            }
        } else {
            auto preparing = prepareWorkingCopy(*store, video, filterMode);
            learnable = co_await std::move(preparing);
        }

        std::optional<ServerCopyGaps> gaps; // set once the server holds the video
        bool storedBySwap = false;
        if (registers) {
            auto registering = registerOnServer(video, *context.profileId);
            const Registration registration = co_await std::move(registering);
            if (registration.outcome == Registration::Outcome::registered)
                gaps = registration.gaps;
            video = registration.video;
            if (registration.outcome != Registration::Outcome::registered) {
                // The learner's space, not the signed-out one: the row stays
                // with this device's id until a later import registers it.
                video.dataSpace = space;
                if (registration.outcome == Registration::Outcome::unknown)
                    ++report.uploadUnknown;
                else
                    ++report.notUploaded;
                report.uploadFailure = registration.error;
            } else if (earlier && videos) {
                // The server's id takes the device's one in one write, so no
                // failure in between can lose the row.
                auto swapping = videos->mergeIntoSpace(
                    space, [oldId = earlier->id, registered = video](const QList<Video>& rows) {
                        QList<Video> next;
                        next.reserve(rows.size());
                        for (const Video& row : rows) {
                            if (row.id != oldId && row.id != registered.id)
                                next.append(row);
                        }
                        next.append(registered);
                        return next;
                    });
                co_await std::move(swapping);
                storedBySwap = true;
            }
        }

        auto adding = notifier->addVideo(video);
        const QString notStored = co_await std::move(adding);
        importing.reset();
        // The server's copy gets what it lacks once the row has the server's
        // id: a list read meanwhile no longer takes the row by its key.
        if (gaps && (gaps->audio || gaps->subtitle)) {
            auto completing = completeServerVideo(m_deps.studyRepository, store, video.id, video, *gaps,
                                                  notifier->completingServerCopies());
            co_await std::move(completing);
        }
        // A row the id swap stored stays stored though its showing failed.
        if (!notStored.isEmpty() && !storedBySwap) {
            // Nothing of the entry stays: the working copy it made goes.
            if (!hadWorkingCopy && !QFile::remove(workingCopy) && QFileInfo::exists(workingCopy))
                qCWarning(lcLibrary).noquote() << QStringLiteral("Import: working copy not removed: ") + workingCopy;
            copiesToDrop.unite(matchedCopies(matchedTracks));
            report.failed.append({baseName, LibraryNotifier::kAddFailedPrefix + notStored});
            continue;
        }
        copiesOfStored.unite(matchedCopies(video.subtitleTracks));
        copiesToDrop.unite(matchedCopies(matchedTracks)); // those the row did not take
        if (repointed) {
            // The row was there before: found again, not imported.
            report.relinked.append(baseName);
            continue;
        }
        ++report.imported;
        // Subtitles count with the files they came in with: a refused file's
        // subtitle was matched to nothing that is in the library.
        report.matched += int(matchedTracks.size());
        if (analytics) {
            analytics->trackAction(video.subtitleTracks.isEmpty()
                                       ? QStringLiteral("library_import_success_without_subtitles")
                                       : QStringLiteral("library_import_success_with_subtitles"),
                                   {{QStringLiteral("has_learnable_subtitle"), learnable},
                                    {QStringLiteral("is_audio_only"), choice.isAudio},
                                    {QStringLiteral("profile_scoped"), profileScoped}});
        }
    }
    for (const QString& copy : std::as_const(copiesToDrop)) {
        if (copiesOfStored.contains(copy))
            continue;
        if (!QFile::remove(copy) && QFileInfo::exists(copy)) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Import: subtitle copy not removed: ") + copy;
            continue;
        }
        report.removedCopies.append(copy);
    }
    co_return report;
}

} // namespace parlowen
