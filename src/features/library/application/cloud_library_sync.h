#pragma once

// The cloud list mirror of the library: a signed-in learner's server list of
// study videos, per profile, mirrored into the profile's data space. What
// only this device knows of a video (its file, import state, subtitle files,
// last position) survives the merge, and rows that only this device has are
// never removed (CloudVideoMirror::isDeviceOnly). Also the pull-to-refresh of
// the list and the upload of a subtitle file after an import or export.

#include "features/auth/application/current_profile.h"
#include "features/library/application/remote_list_fetch.h"
#include "core/utils/json.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

class LibraryNotifier;
class NetworkInfo;
class PreferencesStore;
class ProfilesRepository;
class SessionNotifier;
class StudyRepository;
class SubtitleEditorService;
class VideoRepository;

class CloudLibrarySync : public QObject {
    Q_OBJECT
public:
    static inline const QString kRefreshedText = QStringLiteral("已从服务器刷新视频列表");
    static inline const QString kRefreshFailedPrefix = QStringLiteral("刷新失败: ");
    // The server answered the list request with a status other than 200.
    static inline const QString kListRefusedText = QStringLiteral("服务器未返回视频列表");
    // The account's profiles refused while no profile is chosen: which
    // space the server's list belongs to is unknown.
    static inline const QString kProfilesRefusedText = QStringLiteral("服务器未返回档案列表");

    // Points the demo videos of a list at this device's demo files; the
    // list keeps its length and order. A failure leaves the demo videos as
    // mirrored.
    using EnsureDemoMaterial = std::function<QCoro::Task<QList<Video>>(QList<Video> videos)>;

    // The services must outlive the sync.
    struct Dependencies {
        StudyRepository* study = nullptr;           // required
        LibraryNotifier* library = nullptr;         // required
        VideoRepository* videos = nullptr;          // required
        SessionNotifier* session = nullptr;         // required
        CurrentProfileId* currentProfile = nullptr; // required
        ProfilesRepository* profiles = nullptr;     // null: no default profile is looked for
        NetworkInfo* network = nullptr;             // null: counted as connected
        EnsureDemoMaterial ensureDemoMaterial = {}; // empty: demo videos stay as mirrored
        PreferencesStore* preferences = nullptr;    // null: no pending titles (PendingVideoTitles)
        // The working subtitles; null: a server copy that took a local
        // import's row gets no working subtitle from the mirror.
        const SubtitleEditorService* subtitleStore = nullptr;
    };

    // How one mirror went.
    struct Outcome {
        int listed = 0; // server records mirrored
        int total = 0;  // videos in the space afterwards
        int added = 0;
        int updated = 0;
        int kept = 0;        // local rows only this device knows
        int removed = 0;     // registered rows the server no longer lists
        QStringList refused; // records or ids left out, one line each
    };

    // What a pull-to-refresh ended with.
    struct RefreshOutcome {
        QString message; // the snack bar's text; empty: none
        std::optional<qint64> mirroredProfile;
    };

    explicit CloudLibrarySync(Dependencies dependencies, QObject* parent = nullptr);
    ~CloudLibrarySync() override;

    // The home screen's fetch: the list of the given profile, else of the
    // account's default profile (the current profile stays as it is), into
    // that profile's space. Answers the profile whose list was merged;
    // nothing when signed out, offline, without a profile, after a failed
    // request or write, and when the session or the current profile changed
    // while the list was on its way (that answer is dropped, not stored),
    // and whether the server answered the list request. Signed in, a list
    // that could not be had (offline, the account's profiles unreadable, a
    // failed request) is noted as such for the space it was wanted for, so
    // that an empty space does not read as an empty library. Never throws.
    QCoro::Task<RemoteListFetch> fetchRemoteVideos(std::optional<qint64> profileId);

    // Pull-to-refresh. Signed out it reloads "anon"; signed in without a
    // current profile it reloads the shown space; else it mirrors the current
    // profile's list, and after a failure reloads that profile's space.
    // Never throws.
    QCoro::Task<RefreshOutcome> refresh();

    // Uploads the subtitle file as the video's edited subtitle when signed
    // in with a current profile. Failures are logged only. Never throws.
    QCoro::Task<void> syncSubtitleToCloudIfNeeded(QString videoId, QString subtitlePath);

    // Mirrors one profile's list into its space. Throws when the list cannot
    // be had or is refused whole (AppError, the learner's text), or the
    // write fails; nothing is changed then. Stale answers are not checked here.
    QCoro::Task<Outcome> mirrorProfile(qint64 profileId);

private:
    // Who the answer is for; a change meanwhile makes it stale.
    struct Scope {
        std::optional<QString> token;
        std::optional<qint64> profile;
        bool operator==(const Scope&) const = default;
    };
    Scope currentScope() const;
    bool isSignedIn() const;
    // How a mirror went beyond its outcome.
    struct MirrorRun {
        bool stale = false;      // the answer came for a scope no longer current
        bool listFailed = false; // it failed before the server's list was in
    };
    // mirrorProfile; with a scope, an answer that comes when the scope is no
    // longer current is neither stored nor shown, and `run.stale` is set.
    QCoro::Task<Outcome> mirror(qint64 profileId, std::optional<Scope> scope, MirrorRun& run);
    // Sends each pending title (video id, title) once; a title the server
    // takes is no longer pending. Never throws.
    QCoro::Task<void> sendPendingTitles(QList<std::pair<QString, QString>> titles);
    // Completes the server copies that took rows of local imports whose
    // registration answer was lost (their audio track and working subtitle
    // never went). Never throws.
    // `records`: the list's records by id.
    QCoro::Task<void> completeAdoptedCopies(QList<std::pair<Video, Video>> adopted, QHash<QString, Json> records);

    Dependencies m_deps;
    // Ids whose pending title is on its way, so that overlapping mirrors
    // send it once.
    QSet<QString> m_sendingTitles;
};

} // namespace parlowen
