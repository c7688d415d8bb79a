#pragma once

// What the home screen decides about the library: which data space to load
// as the session and the current profile change, when the cloud list is
// merged and pending imports resume, whether a video opens, relinks or may
// be shared over the LAN, and how a video is deleted or revealed.

#include "features/auth/application/current_profile.h"
#include "features/library/application/remote_list_fetch.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class AnalyticsService;
class LibraryNotifier;
class LibraryRemoteRefreshTrigger;
class ProfilePreferencesService;
class SessionNotifier;
class StudyRepository;
class UrlLauncher;
class VideoRelink;
struct SessionState;

class LibraryHomeService : public QObject {
    Q_OBJECT
public:
    // Merges a profile's cloud list into the library; answers the profile
    // whose list was merged (nothing when nothing was) and whether the
    // server answered. Never throws.
    using FetchRemoteVideos = std::function<QCoro::Task<RemoteListFetch>(std::optional<qint64> profileId)>;
    using ResumePendingImports = std::function<void(qint64 profileId)>;

    // Resolves a service when it is used; null when it is missing or cannot
    // be made (an empty getter counts as null).
    template <typename T>
    using Get = std::function<T*()>;

    // The services must outlive the service.
    struct Dependencies {
        LibraryNotifier* library = nullptr;                    // required
        SessionNotifier* session = nullptr;                    // required
        CurrentProfileId* currentProfile = nullptr;            // required
        LibraryRemoteRefreshTrigger* refreshTrigger = nullptr; // required
        Get<VideoRelink> relink;                               // null: a relink fails
        Get<ProfilePreferencesService> profilePreferences;     // null: no profile is remembered per user
        Get<StudyRepository> studyRepository;                  // null: deletes stay local
        Get<UrlLauncher> urlLauncher;                          // null: folders cannot be revealed
        AnalyticsService* analytics = nullptr;                 // null: nothing is reported
        // Removes what a failed online import's downloads left; empty: they stay.
        std::function<QCoro::Task<void>(Video video)> discardImportDownloads;
    };

    // What a tap on a video leads to.
    enum class OpenCheck { open, importing, importFailed, missingFile };
    // How revealing a video's folder ended.
    enum class RevealOutcome { revealed, noPath, noDirectory, missingDirectory, failed };
    struct RelinkOutcome {
        std::optional<Video> updated; // none: failed, see `error`
        QString error;
    };

    explicit LibraryHomeService(Dependencies dependencies, QObject* parent = nullptr);
    ~LibraryHomeService() override;

    LibraryNotifier& library() const { return *m_deps.library; }
    bool isSignedIn() const;

    void setFetchRemoteVideos(FetchRemoteVideos fetch) { m_fetchRemoteVideos = std::move(fetch); }
    void setResumePendingImports(ResumePendingImports resume) { m_resumePendingImports = std::move(resume); }
    bool hasFetchedRemote() const { return m_hasFetchedRemote; }
    std::optional<qint64> remoteProfileId() const { return m_remoteProfileId; }
    // Whether a load or a list fetch is under way.
    bool isSyncing() const { return m_syncsRunning > 0; }

    // The first load of the screen: the saved profile of a signed-in user
    // without a current one (the profile change then loads), else the
    // current space, the cloud list and the pending imports.
    QCoro::Task<void> firstLoad();

    // 重试 after a failed load or write: the shown space is read again from
    // the database, and a server list not had yet in this session is asked
    // for again.
    QCoro::Task<void> reloadAfterFailure();

    // Asks the server for the list again (the shown profile's, else the one
    // last fetched), after the learner saw that it could not be had.
    QCoro::Task<void> retryRemoteList();

    static OpenCheck checkOpen(const Video& video);

    // The server refused or did not answer the delete of a video it lists.
    static inline const QString kDeleteNotSyncedText = QStringLiteral("删除失败：未能从云端删除该视频，请稍后重试");

    // Deletes the server copy (signed in with a profile), then the library
    // entry. When the server does not confirm the delete of a video it may
    // list, the entry stays (the next sync would bring it back) and the
    // answer is kDeleteNotSyncedText; empty when the entry was deleted.
    QCoro::Task<QString> deleteVideo(Video video, bool deleteManagedFiles);
    // Shows the folder of the video's file in the desktop's file manager.
    QCoro::Task<RevealOutcome> revealVideoFile(Video video);
    // Relinks `video` to `pickedPath`; after a failure `failed` hears the
    // error text, then the library is reloaded and the error answered.
    QCoro::Task<RelinkOutcome> relink(Video video, QString pickedPath,
                                      std::function<void(const QString& error)> failed = {});
    // Reloads the library after `saved` was edited.
    QCoro::Task<void> reloadAfterEdit(Video saved);

    static bool isManagedLanShareVideo(const Video& video);
    static bool isInsideManagedLanShareDir(const QString& managedFolder, const QString& path);
    static bool canShareViaLan(const Video& video);
    // Whether this device can read the video's file for a LAN share.
    static QCoro::Task<bool> canReadForLanShare(Video video);

Q_SIGNALS:
    void firstLoadFinished();
    void sessionHandled();
    void profileHandled();
    // The cloud fields were reset (signed out).
    void remoteReset();

private:
    QCoro::Task<void> onSessionChanged(SessionState previous, SessionState next);
    QCoro::Task<void> onCurrentProfileChanged(std::optional<qint64> next);
    void onRefreshTriggerChanged(int value);
    // The session's refresh was answered: the server is reachable again.
    void onSessionRefreshed();
    // `join`: an ask for the list that is already on its way for the same
    // user, token and profile waits for that answer instead of sending the
    // request again (at start-up several listeners ask at once). Answers
    // whether a list was merged for the user and profile current at the ask.
    QCoro::Task<bool> fetchRemoteVideos(std::optional<qint64> profileId, bool join = true);
    // The refresh trigger's fetch; when it merges nothing (offline, a failed
    // request) the space is reloaded from the database instead.
    QCoro::Task<void> refetchAfterServerChange(std::optional<qint64> profileId);
    void resumePendingImports(std::optional<qint64> profileId);
    std::optional<qint64> savedProfileOf(const SessionState& session) const;
    // Whom a call's late answers are for: the signed-in user and the current
    // profile when it started. A sign-out or a switch meanwhile makes them
    // stale, and a stale answer must not bring the old profile back.
    struct Scope {
        std::optional<QString> user; // none: signed out
        std::optional<qint64> profile;
        bool operator==(const Scope&) const = default;
    };
    Scope currentScope() const;
    bool isCurrent(const Scope& scope) const { return scope == currentScope(); }

    Dependencies m_deps;
    FetchRemoteVideos m_fetchRemoteVideos;
    ResumePendingImports m_resumePendingImports;
    bool m_hasFetchedRemote = false;
    std::optional<qint64> m_remoteProfileId;
    int m_lastTrigger = 0;
    // Loads and fetches under way; each holds a SyncRun while it runs.
    int m_syncsRunning = 0;
    // A session refresh came while they ran and the list was not in yet.
    bool m_refetchWhenIdle = false;
    // The last list the server answered without one being merged (refused,
    // unreadable, not stored): for whom, and how many session refreshes
    // had begun when the answer came.
    struct ListAnswered {
        Scope scope;
        std::optional<qint64> profileId;
        quint64 refresh = 0;
    };
    std::optional<ListAnswered> m_listAnswered;
    // Whether the server answered the current profile's list after the
    // session's latest refresh began: the session's news (its refresh
    // answered, its state changed) then tells nothing new about the list.
    bool listAnsweredSinceRefreshBegan() const;
    struct SyncRun;
    // The list fetches on their way: for whom, and an object that goes when
    // the fetch has ended (what the asks that joined it wait for).
    struct RemoteFetch {
        Scope scope;
        std::optional<QString> token;
        std::optional<qint64> profileId;
        QPointer<QObject> ended;
        // Set when the fetch has merged its list (what the joined asks answer).
        std::shared_ptr<bool> merged;
    };
    QList<RemoteFetch> m_remoteFetches;
};

} // namespace parlowen
