/*
 * Puts the bundled demo video and its subtitle into the current learner's library.
 * handleDemoImport either refreshes the demo rows already in the space through
 * autoEnsureDemoMaterial, or runs importDemoVideo, which copies the assets into the demo folder
 * and, when signed in with a profile, reads the server's list before it creates a server copy, so
 * that the demo is not registered twice. autoEnsureDemoMaterial points demo rows at the local
 * copies, preferring the server's latest edited subtitle, and upsertDemoSubtitleToServer sends the
 * subtitle file up. Each coroutine watches m_life and stops early once the service is gone.
 */
#include "features/library/application/demo_import_service.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/storage/app_path_service.h"
#include "core/utils/atomic_file.h"
#include "core/utils/text.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_notifier.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace parlowen {

namespace {

const QString kTag = QStringLiteral("[DemoImport] ");

// Only the last path component is kept, so an asset key such as a/b.srt gives b.srt and both
// copies sit directly in the demo folder.
QString fileNameOf(const QString& assetKey)
{
    return QFileInfo(assetKey).fileName();
}

// The demo's subtitle track pointing at the local copy; `track` keeps its
// index and its non-empty id, language and title.
SubtitleTrack demoTrack(const QString& subtitleFile, const std::optional<SubtitleTrack>& track = std::nullopt)
{
    SubtitleTrack out = track.value_or(SubtitleTrack{});
    // Whatever the track carried, it always points at the local subtitle copy and is never marked
    // embedded; only its empty fields take the demo defaults.
    out.filePath = subtitleFile;
    out.isEmbedded = false;
    if (out.id.isEmpty())
        out.id = DemoImportService::kTrackId;
    if (out.language.isEmpty())
        out.language = DemoImportService::kLanguage;
    if (out.title.isEmpty())
        out.title = DemoImportService::kTrackTitle;
    return out;
}

bool isSameLearner(const ImportContext& a, const ImportContext& b)
{
    // Only the sign-in state and the profile id are compared, so the same profile under a new
    // session still counts as the same learner.
    return a.signedIn == b.signedIn && a.profileId == b.profileId;
}

} // namespace

DemoImportService::DemoImportService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{}

ImportContext DemoImportService::context() const
{
    // Without a context callback a default-constructed ImportContext is used.
    return m_deps.importContext ? m_deps.importContext() : ImportContext{};
}

QString DemoImportService::demoFolder(AppPathService& paths)
{
    return paths.getSubdirectory(AppPathService::kDemoAssetsFolder);
}

QString DemoImportService::copiedVideoPath(AppPathService& paths)
{
    return QDir(demoFolder(paths)).filePath(fileNameOf(kVideoAsset));
}

QString DemoImportService::copiedSubtitlePath(AppPathService& paths)
{
    return QDir(demoFolder(paths)).filePath(fileNameOf(kSubtitleAsset));
}

void DemoImportService::copyAssetToFile(const QString& assetKey, const QString& file) const
{
    AtomicFile::copy(QDir(m_deps.assetRoot).filePath(assetKey), file);
}

Video DemoImportService::buildDemoVideo(const QString& dataSpace) const
{
    // The row uses the fixed demo id and metadata and points at the copied files; it has no import
    // source and an idle import state.
    Video video;
    video.id = kVideoId;
    video.filePath = copiedVideoPath();
    video.fileName = fileNameOf(kVideoAsset);
    video.fileSize = kFileSize;
    video.duration = kDuration;
    video.hash = kHash;
    video.title = kTitle;
    // Built before the ensure, which gives the track its title.
    SubtitleTrack track;
    track.id = kTrackId;
    track.language = kLanguage;
    track.filePath = copiedSubtitlePath();
    video.subtitleTracks = {track};
    // One timestamp is taken so that createdAt and updatedAt are equal.
    const IsoDateTime now = IsoDateTime::nowLocal();
    video.createdAt = now;
    video.updatedAt = now;
    video.dataSpace = dataSpace;
    video.importSource = ImportSource::none;
    video.importStatus = ImportStatus::idle;
    return video;
}

// Answers the text to show: kImportedAgain when demo rows already existed, kImported after a new
// import, kFailedPrefix with the reason on failure, and an empty text when the service is gone.
QCoro::Task<QString> DemoImportService::handleDemoImport()
{
    // Gone meanwhile: no text, since nobody is left to show it.
    const auto alive = m_life.watch();
    try {
        // The learner is captured before any await, so that the later isSameLearner checks can
        // tell whether sign-in or profile changed meanwhile.
        const ImportContext who = context();
        const QString space = who.dataSpace();
        // The space is read once; every later save goes to this space even if the learner changes.
        auto reading = m_deps.repository->getAllVideos(space);
        const QList<Video> rows = co_await std::move(reading);
        if (!alive)
            co_return QString();
        QList<Video> demos;
        std::copy_if(rows.cbegin(), rows.cend(), std::back_inserter(demos), &DemoImportService::isDemoVideo);

        // Existing demo rows are repaired and saved again instead of being imported, so the space
        // never gets a second demo row.
        if (!demos.isEmpty()) {
            auto ensuring = autoEnsureDemoMaterial(demos);
            const QList<Video> ensured = co_await std::move(ensuring);
            // Rows are saved one by one, with the liveness check before each save.
            for (const Video& video : ensured) {
                if (!alive)
                    co_return QString();
                auto saving = m_deps.repository->saveVideo(video);
                co_await std::move(saving);
            }
            if (!alive)
                co_return QString();
            // A learner who signed out or switched profiles meanwhile keeps
            // the space now shown; the rows are saved all the same.
            if (isSameLearner(who, context())) {
                auto loading = m_deps.library->loadVideos(space);
                co_await std::move(loading);
            }
            co_return kImportedAgain;
        }

        auto importing = importDemoVideo(space, who.profileId);
        const Video video = co_await std::move(importing);
        if (!alive)
            co_return QString();
        // After a learner change the row is saved into the original space without touching the
        // notifier, so the shown library stays as it is, and the import still counts as done.
        if (!isSameLearner(who, context())) {
            auto saving = m_deps.repository->saveVideo(video);
            co_await std::move(saving);
            co_return kImported;
        }
        auto adding = m_deps.library->addVideo(video);
        co_await std::move(adding);
        if (!alive)
            co_return QString();
        // The notifier keeps its failures in its state rather than throwing.
        const LibraryState& state = m_deps.library->state();
        // Success is judged by whether the video's id now appears in the notifier's list; if it
        // does not, the notifier's error message, or nothing, follows the prefix.
        const bool shown = std::any_of(state.videos.cbegin(), state.videos.cend(),
                                       [&video](const Video& v) { return v.id == video.id; });
        if (!shown)
            co_return kFailedPrefix + state.errorMessage.value_or(QString());
        co_return kImported;
    } catch (const std::exception& error) {
        qCWarning(lcLibrary).noquote() << kTag + QStringLiteral("failed: ") + formatErrorText(error);
        co_return kFailedPrefix + formatErrorText(error);
    }
}

// Both assets are copied before any server step, so the demo works on this device whatever the
// server does; every return path yields a usable video.
QCoro::Task<Video> DemoImportService::importDemoVideo(QString dataSpace, std::optional<qint64> profileId)
{
    copyAssetToFile(kVideoAsset, copiedVideoPath());
    copyAssetToFile(kSubtitleAsset, copiedSubtitlePath());
    const Video video = buildDemoVideo(dataSpace);

    const auto alive = m_life.watch();
    const ImportContext who = context();
    // An explicit profile id wins over the context's.
    const std::optional<qint64> profile = profileId ? profileId : who.profileId;
    // The server path needs sign-in, a profile and a study repository; otherwise the demo stays
    // local.
    if (who.signedIn && profile && m_deps.studyRepository) {
        // The profile's list first: the demo is created only where the
        // server is known not to hold it. Without a list (offline, a failing
        // server) the demo stays on this device; the next list that holds
        // a demo takes its row, so it is never made twice.
        std::optional<Json> record;
        // known is set only when the list was read; when the list fails, no copy is created.
        bool known = false;
        try {
            auto looking = findOnServer(*profile);
            record = co_await std::move(looking);
            known = true;
        } catch (const std::exception& error) {
            if (!alive)
                co_return video;
            qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("no list, the demo stays on this device: ")
                    + formatErrorText(error);
        }
        if (!alive)
            co_return video;
        bool created = false;
        // A copy is created only when the list was read and held no demo.
        if (known && !record) {
            bool refused = false;
            try {
                CreateStudyVideoRequest request;
                request.profileId = *profile;
                request.fileName = video.fileName;
                request.fileSize = kFileSize;
                request.durationMs = kDuration.count();
                request.hash = kHash;
                request.title = kTitle;
                request.lastPlayedPositionMs = 0;
                auto creating = m_deps.studyRepository->createVideo(std::move(request));
                const std::optional<Json> answer = co_await std::move(creating);
                if (!alive)
                    co_return video;
                // An empty answer means the server refused, and no second look follows; an answer
                // without a server id is neither refused nor kept, so the list is read again.
                refused = !answer;
                if (answer && !VideoImportService::serverIdOf(*answer).isEmpty()) {
                    record = answer;
                    created = true;
                }
            } catch (const std::exception& error) {
                if (!alive)
                    co_return video;
                qCInfo(lcLibrary).noquote()
                    << kTag + QStringLiteral("the server's answer to the copy was lost: ") + formatErrorText(error);
            }
            if (!record && !refused) {
                // Whether the server made the copy only its list tells.
                try {
                    auto lookingAgain = findOnServer(*profile);
                    record = co_await std::move(lookingAgain);
                } catch (const std::exception& error) {
                    if (!alive)
                        co_return video;
                    qCInfo(lcLibrary).noquote() << kTag
                            + QStringLiteral("outcome unknown, the demo stays on this device: ")
                            + formatErrorText(error);
                }
                if (!alive)
                    co_return video;
            }
        }
        if (record) {
            const QString serverId = VideoImportService::serverIdOf(*record);
            // The server copy takes the server's id and the profile's space, for example
            // DataSpace::forProfile(7) for profile 7.
            const Video remote = video.copyWith({.id = serverId, .dataSpace = DataSpace::forProfile(*profile)});
            auto ensuring = autoEnsureDemoMaterial({remote});
            const QList<Video> ensured = co_await std::move(ensuring);
            // If the service is gone, the repaired copy is answered without the subtitle upload.
            if (!alive)
                co_return ensured.first();
            const Json* tracks = json::findMember(*record, "subtitle_tracks");
            // The subtitle goes up when this call created the copy, or when the server's record
            // has no non-empty subtitle_tracks array; a record that already has tracks keeps its
            // server subtitle.
            if (created || !tracks || !tracks->is_array() || tracks->empty()) {
                auto sending = upsertDemoSubtitleToServer(ensured.first());
                co_await std::move(sending);
            }
            co_return ensured.first();
        }
        // Reached when the server refused the copy, or the second look found none; the demo falls
        // back to the local row.
        if (known)
            qCInfo(lcLibrary).noquote() << kTag + QStringLiteral("the server did not take the copy");
    }
    if (!alive)
        co_return video;
    // The local row keeps the demo id and the original space.
    auto ensuring = autoEnsureDemoMaterial({video});
    const QList<Video> ensured = co_await std::move(ensuring);
    co_return ensured.first();
}

// Throws AppError with kListRefusedText when tryListVideos answers nothing; otherwise answers the
// first record whose hash is kHash and whose server id is not empty, or nothing when no record
// matches.
QCoro::Task<std::optional<Json>> DemoImportService::findOnServer(qint64 profileId)
{
    auto listing = m_deps.studyRepository->tryListVideos(profileId);
    const std::optional<QList<Json>> records = co_await std::move(listing);
    if (!records)
        throw AppError(CloudLibrarySync::kListRefusedText);
    for (const Json& record : *records) {
        if (CloudVideoMirror::textForm(record, "hash") == kHash && !VideoImportService::serverIdOf(record).isEmpty())
            co_return record;
    }
    co_return std::nullopt;
}

QCoro::Task<QList<Video>> DemoImportService::autoEnsureDemoMaterial(QList<Video> videos)
{
    // Non-demo videos pass through unchanged and in place below, so the list keeps its length and
    // order.
    if (videos.isEmpty())
        co_return videos;
    const QString videoFile = copiedVideoPath();
    const QString subtitleFile = copiedSubtitlePath();
    // The video file is copied only when it is missing, whereas the subtitle may be rewritten from
    // the server's text.
    if (!QFileInfo::exists(videoFile))
        copyAssetToFile(kVideoAsset, videoFile);
    const ImportContext who = context();
    // Gone meanwhile: the list as it came.
    const auto alive = m_life.watch();

    QList<Video> out;
    out.reserve(videos.size());
    for (const Video& video : std::as_const(videos)) {
        if (!isDemoVideo(video)) {
            out.append(video);
            continue;
        }
        QString serverSubtitle;
        // The server's subtitle is asked for only when signed in, with a video id and a study
        // repository; a failed fetch is logged, and the local file is used.
        if (who.signedIn && !video.id.isEmpty() && m_deps.studyRepository) {
            try {
                auto fetching = m_deps.studyRepository->getLatestEditedSubtitle(video.id, kLanguage);
                const std::optional<Json> answer = co_await std::move(fetching);
                if (answer) {
                    const Json* content = json::findMember(*answer, "content_text");
                    if (content && content->is_string()) {
                        const QString text = QString::fromStdString(content->get<std::string>());
                        // A blank or whitespace-only server text is ignored.
                        if (!text::trim(text).isEmpty())
                            serverSubtitle = text;
                    }
                }
            } catch (const std::exception& error) {
                qCInfo(lcLibrary).noquote() << QStringLiteral("Demo subtitle fetch failed: ") + formatErrorText(error);
            }
            // If the service is gone, the input list is answered as it came, not a partly repaired
            // one.
            if (!alive)
                co_return videos;
        }
        // All demo rows share one subtitle file, so when several rows get server text, the last
        // one written wins; without server text, an existing file is kept.
        if (!serverSubtitle.isEmpty())
            AtomicFile::write(subtitleFile, serverSubtitle.toUtf8());
        else if (!QFileInfo::exists(subtitleFile))
            copyAssetToFile(kSubtitleAsset, subtitleFile);

        QList<SubtitleTrack> tracks;
        // A row without tracks gets one default track; otherwise each track is repointed in its
        // order.
        if (video.subtitleTracks.isEmpty()) {
            tracks.append(demoTrack(subtitleFile));
        } else {
            for (const SubtitleTrack& track : video.subtitleTracks)
                tracks.append(demoTrack(subtitleFile, track));
        }
        // kDuration is converted to microseconds for the row's duration, and updatedAt is set to
        // now.
        out.append(video.copyWith({.filePath = videoFile,
                                   .fileSize = kFileSize,
                                   .duration = std::chrono::duration_cast<std::chrono::microseconds>(kDuration),
                                   .hash = kHash,
                                   .subtitleTracks = tracks,
                                   .updatedAt = IsoDateTime::nowLocal()}));
    }
    co_return out;
}

QCoro::Task<void> DemoImportService::upsertDemoSubtitleToServer(Video video)
{
    const ImportContext who = context();
    // Runs only in a profile-scoped context with a study repository; the subtitle is sent under
    // the video's id, which for a server copy is the server id.
    if (!who.isProfileScoped() || !m_deps.studyRepository)
        co_return;
    try {
        const QString subtitleFile = copiedSubtitlePath();
        if (!QFileInfo::exists(subtitleFile))
            copyAssetToFile(kSubtitleAsset, subtitleFile);
        QFile file(subtitleFile);
        // A file that cannot be opened is skipped without logging; any thrown error is logged at
        // debug level only, so this never throws.
        if (!file.open(QIODevice::ReadOnly))
            co_return;
        const QString text = QString::fromUtf8(file.readAll());
        auto sending = m_deps.studyRepository->upsertEditedSubtitle(video.id, text, kLanguage, kTrackTitle);
        co_await std::move(sending);
    } catch (const std::exception& error) {
        qCDebug(lcLibrary).noquote() << kTag + QStringLiteral("subtitle upload failed: ") + formatErrorText(error);
    }
}

} // namespace parlowen
