#include "features/library/application/video_relink.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "core/utils/atomic_file.h"
#include "features/auth/application/current_profile.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/video_import_service.h"
#include "features/library/data/video_repository_impl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace parlowen {

namespace {

bool contentEquals(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    return fa.size() == fb.size() && fa.readAll() == fb.readAll();
}

// A copy that replaces `to` atomically; true only when it was committed.
bool copyReplacing(const QString& from, const QString& to)
{
    try {
        AtomicFile::copy(from, to);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

} // namespace

const QStringList& VideoRelink::supportedExtensions()
{
    // Whatever the import takes: a moved sound file comes back as a moved video does.
    static const QStringList extensions = VideoImportService::kVideoExtensions + VideoImportService::kAudioExtensions;
    return extensions;
}

bool VideoRelink::isSupportedMediaPath(const QString& path)
{
    return VideoImportService::isMediaFile(path);
}

QString VideoRelink::displayName(const QString& path, const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QFileInfo(path).fileName() : trimmed;
}

VideoRelink::VideoRelink(VideoRepositoryImpl& repository, LibraryNotifier& library, SessionNotifier& session,
                         CurrentProfileId& currentProfile, ProfilesRepository& profiles,
                         const SubtitleEditorService& subtitleStore)
    : m_repository(repository)
    , m_library(library)
    , m_session(session)
    , m_currentProfile(currentProfile)
    , m_profiles(profiles)
    , m_subtitleStore(subtitleStore)
{}

QString VideoRelink::reloadSpace(const QString& fallback) const
{
    const bool signedIn = m_session.state().isSignedIn();
    const std::optional<qint64> current = m_currentProfile.value();
    return signedIn && current ? DataSpace::forProfile(*current) : fallback;
}

QCoro::Task<void> VideoRelink::reload(QString fallback)
{
    try {
        std::optional<QString> space = reloadSpace(fallback);
        co_await m_library.loadVideos(std::move(space));
    } catch (...) {
        // The list keeps what it showed.
    }
}

bool VideoRelink::moveWorkingCopy(const QString& from, const QString& to)
{
    if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath())
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath()); // a failure shows in the rename or copy
    if (QFile::rename(from, to))
        return true;
    // The rename refuses an existing destination and crosses no file
    // systems: copy instead, and give up the source only once the copy is
    // in place with the same content.
    if (!copyReplacing(from, to) || !contentEquals(from, to))
        return false;
    QFile::remove(from); // a source left behind loses nothing
    return true;
}

QCoro::Task<void> VideoRelink::carryWorkingCopy(SubtitleEditorService store, QString oldKey, QString newPath,
                                                QList<SubtitleTrack> tracks)
{
    try {
        const QString oldCustom = co_await store.getCustomSubtitlePathForVideo(oldKey);
        const QString newCustom = co_await store.getCustomSubtitlePathForVideo(newPath);
        if (QFileInfo::exists(oldCustom)) {
            moveWorkingCopy(oldCustom, newCustom);
            co_return;
        }
        const auto track = std::find_if(tracks.cbegin(), tracks.cend(),
                                        [](const SubtitleTrack& t) { return !t.isEmbedded && !t.filePath.isEmpty(); });
        if (track != tracks.cend()) {
            const QString trackPath = track->filePath;
            co_await store.normalizeOriginalSubtitleForVideo(newPath, trackPath);
        }
        if (!oldKey.startsWith(QLatin1String("content://"))) {
            const QString legacy = SubtitleEditorService::legacyCustomSubtitlePath(oldKey);
            if (!legacy.isEmpty() && QFileInfo::exists(legacy))
                moveWorkingCopy(legacy, newCustom);
        }
    } catch (...) {
        // The relink stands without a working copy; the player makes one.
    }
}

QCoro::Task<Video> VideoRelink::relink(Video video, QString pickedPath, QString pickedName, qint64 reportedSize)
{
    qint64 size = reportedSize;
    if (size == 0) {
        const QFileInfo info(pickedPath);
        size = info.exists() ? info.size() : 0;
    }
    const QString oldKey = !video.contentUri.isEmpty() ? video.contentUri : video.filePath;
    const Video updated = video.copyWith({.filePath = pickedPath,
                                          .fileName = displayName(pickedPath, pickedName),
                                          .fileSize = size,
                                          .updatedAt = IsoDateTime::nowLocal()});

    const auto alive = m_life.watch();
    SessionNotifier& session = m_session;
    CurrentProfileId& current = m_currentProfile;
    // A copy: the working copy is carried even when this object has gone.
    const SubtitleEditorService store = m_subtitleStore;
    QString dataSpace = video.dataSpace;
    if (session.state().isSignedIn() && !current.value()) {
        try {
            const std::optional<QString> asker = sessionUserIdentity(session.state());
            const QList<ProfileItem> list = co_await m_profiles.fetchProfiles();
            if (!alive)
                co_return updated;
            // The list is the asker's: nothing is chosen from it once another
            // account (or none) is signed in or a profile was chosen meanwhile.
            const bool stillWanted = session.state().isSignedIn() && sessionUserIdentity(session.state()) == asker
                && !current.value();
            const auto it = std::find_if(list.cbegin(), list.cend(), [](const ProfileItem& p) { return p.isDefault; });
            if (stillWanted && it != list.cend())
                current.set(it->id);
            else if (stillWanted && !list.isEmpty())
                current.set(list.first().id);
        } catch (const std::exception& e) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Relink could not resolve default profile: ")
                    + QString::fromUtf8(e.what());
        }
        if (!alive)
            co_return updated;
    }
    if (session.state().isSignedIn() && current.value())
        dataSpace = DataSpace::forProfile(*current.value());
    const Video row = updated.copyWith({.dataSpace = dataSpace});

    VideoRepositoryImpl& repository = m_repository;
    // The caller's copy may be older than the row (played, edited or probed
    // since the list was read): only the location is written over it, and
    // the stored entry is what goes on.
    Video handedOn = updated;
    try {
        const std::optional<Video> stored = co_await repository.relocateVideo(row);
        if (stored)
            handedOn = stored->copyWith({.dataSpace = video.dataSpace});
        else
            co_await repository.saveVideo(row);
    } catch (const std::exception& e) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("ERROR: repo upsert failed: ") + QString::fromUtf8(e.what());
        throw;
    }

    if (!oldKey.isEmpty() && !pickedPath.isEmpty() && oldKey != pickedPath)
        co_await carryWorkingCopy(store, oldKey, pickedPath, video.subtitleTracks);
    if (!alive)
        co_return handedOn;

    std::optional<QString> space = reloadSpace(row.dataSpace);
    co_await m_library.loadVideos(std::move(space));
    co_return handedOn;
}

} // namespace parlowen
