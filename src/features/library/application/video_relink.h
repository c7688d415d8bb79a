#pragma once

#include "core/async/life_guard.h"
#include "features/auth/application/current_profile.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace parlowen {

class LibraryNotifier;
class ProfilesRepository;
class SessionNotifier;
class SubtitleEditorService;
class VideoRepositoryImpl;

// Points a library video at another file without losing its identity: the
// row is stored again (same id) with the new path, name and size, the
// working copy of its subtitles follows the new storage key, and the shown
// library is reloaded. The questions and snack bars around it belong to the
// screens (VideoLibraryPage and showRelinkFileDialog).
class VideoRelink {
public:
    // The services must outlive the relink.
    VideoRelink(VideoRepositoryImpl& repository, LibraryNotifier& library, SessionNotifier& session,
                CurrentProfileId& currentProfile, ProfilesRepository& profiles,
                const SubtitleEditorService& subtitleStore);

    // The import's video and sound types: lower case, without the dot.
    static const QStringList& supportedExtensions();
    // The extension, in any case, is one of supportedExtensions().
    static bool isSupportedMediaPath(const QString& path);

    // The name to show for a picked file: `name` trimmed, else the path's base name.
    static QString displayName(const QString& path, const QString& name = {});

    // Points the stored row of `video` at `pickedPath` (only its file path,
    // name, size, update time and data space are written: the data space of
    // the current profile when signed in; a signed-in learner without one
    // gets the account's default profile, else its first, made current; a
    // video with no row is stored whole), carries the working copy over and
    // reloads the library. Answers the entry as stored, which keeps the
    // video's own data space. A failure to
    // store the row reaches the caller with the row unchanged; the working
    // copy's carry-over never fails the relink. Diagnostic lines go to
    // the library's log category. When this object goes meanwhile, a row
    // already being stored is stored and its working copy carried, but
    // nothing else happens; the answer is then the entry as far as known.
    QCoro::Task<Video> relink(Video video, QString pickedPath, QString pickedName = {}, qint64 reportedSize = 0);

    // The space to reload: the current profile's when signed in with one,
    // else `fallback`.
    QString reloadSpace(const QString& fallback) const;
    // Reloads the library in reloadSpace(fallback) (after a failed relink
    // or an edit); a failed load leaves the list as it was.
    QCoro::Task<void> reload(QString fallback);

    // Moves the working copy `from` to `to` (replacing what is there). The
    // source is removed only once the destination is known to hold its
    // content, so a failed move leaves it where it was. False on failure.
    static bool moveWorkingCopy(const QString& from, const QString& to);

    // The working copy of `oldKey` carried to the key `newPath`: moved when
    // it exists, else rebuilt from the first subtitle file track; a copy of
    // the former layout beside the old file wins over both. Never throws.
    // Takes its own copy of the store: it runs on when this object has gone.
    static QCoro::Task<void> carryWorkingCopy(SubtitleEditorService store, QString oldKey, QString newPath,
                                              QList<SubtitleTrack> tracks);

private:
    VideoRepositoryImpl& m_repository;
    LibraryNotifier& m_library;
    SessionNotifier& m_session;
    CurrentProfileId& m_currentProfile;
    ProfilesRepository& m_profiles;
    const SubtitleEditorService& m_subtitleStore;
    // A relink resuming after this object went writes and reloads nothing
    // more through it.
    LifeGuard m_life;
};

} // namespace parlowen
