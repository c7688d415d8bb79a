/*
 * Mirrors one profile's video list from the server into the local library and reports the result.
 * mirror() does the core work in order: it lists the server records, applies titles still waiting
 * to reach the server, and gives demo videos this device's demo files. It then has LibraryNotifier
 * merge the plan into the profile's data space, and afterwards sends the pending titles and fills
 * the missing server parts of adopted local imports. fetchRemoteVideos and refresh wrap mirror()
 * with sign-in, connectivity and profile checks, and they decide which failure is shown;
 * mirrorProfile runs it with no scope check. After each await the code checks a QPointer to this
 * object, and a Scope of token and profile taken before the run lets a result be dropped when the
 * session or profile changed in the meantime.
 */
#include "features/library/application/cloud_library_sync.h"

#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "core/network/network_info.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/pending_video_titles.h"
#include "features/library/application/server_video_registration.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QFile>
#include <QHash>
#include <QPointer>

#include <memory>

namespace parlowen {

namespace {

void log(const QString& line)
{
    qCDebug(lcLibrary).noquote() << line;
}

// An absent id is logged as the word null.
QString idText(std::optional<qint64> id)
{
    return id ? QString::number(*id) : QStringLiteral("null");
}

} // namespace

CloudLibrarySync::CloudLibrarySync(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{}

CloudLibrarySync::~CloudLibrarySync() = default;

bool CloudLibrarySync::isSignedIn() const
{
    return m_deps.session->state().isSignedIn();
}

// The token belongs to the scope only while signed in, so two signed-out scopes with the same
// profile compare equal whatever token the session kept.
CloudLibrarySync::Scope CloudLibrarySync::currentScope() const
{
    const SessionState& session = m_deps.session->state();
    return Scope{session.isSignedIn() ? session.token : std::nullopt, m_deps.currentProfile->value()};
}

// No scope is passed, so this run is never marked stale and always merges into the profile's
// space, whatever session or profile is current when it ends.
QCoro::Task<CloudLibrarySync::Outcome> CloudLibrarySync::mirrorProfile(qint64 profileId)
{
    MirrorRun run;
    auto mirroring = mirror(profileId, std::nullopt, run);
    co_return co_await std::move(mirroring);
}

QCoro::Task<CloudLibrarySync::Outcome> CloudLibrarySync::mirror(qint64 profileId, std::optional<Scope> scope,
                                                                MirrorRun& run)
{
    // Each check of self after an await ends the run with an AppError, so callers see a failure
    // rather than a result for a library that no longer exists.
    QPointer<CloudLibrarySync> self(this);
    StudyRepository& study = *m_deps.study;
    const QString space = DataSpace::forProfile(profileId);
    CloudVideoMirror::ServerList list;
    // The records as listed: what a record leaves out is told from what it
    // lists as empty only here.
    QHash<QString, Json> listedRecords;
    {
        // Until the list is in, a failure means the server's list is unknown.
        run.listFailed = true;
        auto listing = study.tryListVideos(profileId);
        const std::optional<QList<Json>> records = co_await std::move(listing);
        // A refused list throws while listFailed is still true, which tells callers the server's
        // list stays unknown.
        if (!records)
            throw AppError(kListRefusedText);
        if (!self)
            throw AppError(QStringLiteral("the library is gone"));
        // acceptServerList separates the usable videos from the refused records. The raw records
        // are also kept, keyed by server id, for completeAdoptedCopies.
        list = CloudVideoMirror::acceptServerList(*records, space);
        for (const Json& record : *records)
            listedRecords.insert(serverVideoIdOf(record), record);
        run.listFailed = false;
    }
    for (const QString& line : std::as_const(list.refused))
        log(QStringLiteral("FetchRemote refused a server record: ") + line);
    // A title the learner gave that the server has not taken yet wins over
    // the listed one and goes out again once the list is stored.
    QList<std::pair<QString, QString>> pendingTitles;
    // Without a preferences store no titles can be pending, and the list is used exactly as sent.
    if (m_deps.preferences) {
        PendingVideoTitles pending(*m_deps.preferences);
        for (Video& video : list.videos) {
            const std::optional<QString> title = pending.title(video.id);
            if (!title)
                continue;
            // The server already shows the noted title, so the note is dropped. If dropping it
            // fails, the failure is only logged and the note stays for a later run.
            if (video.title == *title) {
                try {
                    pending.forget(video.id);
                } catch (...) {
                    log(QStringLiteral("FetchRemote kept a taken title noted: ")
                        + describeException(std::current_exception()));
                }
                continue;
            }
            video.title = *title;
            pendingTitles.append({video.id, *title});
        }
    }

    // The demo videos take this device's demo files.
    std::optional<Video> demoRow;
    const bool listsDemo = std::any_of(list.videos.cbegin(), list.videos.cend(),
                                       [](const Video& v) { return v.hash == CloudVideoMirror::kDemoHash; });
    if (listsDemo) {
        // A failure to read the local demo row is logged, and the run goes on without a demo row.
        try {
            auto looking = m_deps.videos->getVideoById(CloudVideoMirror::kDemoVideoId);
            demoRow = co_await std::move(looking);
        } catch (...) {
            log(QStringLiteral("=== Error getting local video: ") + describeException(std::current_exception())
                + QStringLiteral(" ==="));
        }
        if (!self)
            throw AppError(QStringLiteral("the library is gone"));
        if (m_deps.ensureDemoMaterial) {
            QList<Video> demos;
            for (const Video& video : std::as_const(list.videos)) {
                if (video.hash != CloudVideoMirror::kDemoHash)
                    continue;
                // Each listed demo copy takes the local row's file path, and takes its content URI
                // only when that is not empty. With no local row the listed copy is passed on
                // unchanged.
                Video demo = video;
                if (demoRow) {
                    demo.filePath = demoRow->filePath;
                    if (!demoRow->contentUri.isEmpty())
                        demo.contentUri = demoRow->contentUri;
                }
                demos.append(demo);
            }
            // Demo files that cannot be made again keep the list as mirrored:
            // the rest of the list still arrives.
            QList<Video> ensured;
            try {
                // The callable is copied into a local before the call, so what is awaited does not
                // depend on the member staying alive.
                const EnsureDemoMaterial ensure = m_deps.ensureDemoMaterial;
                auto ensuring = ensure(demos);
                ensured = co_await std::move(ensuring);
            } catch (...) {
                log(QStringLiteral("FetchRemote kept the demo videos as listed: ")
                    + describeException(std::current_exception()));
            }
            if (!self)
                throw AppError(QStringLiteral("the library is gone"));
            // Returned videos replace the listed ones with the same id. Listed demos that the
            // callback leaves out stay as listed.
            for (const Video& done : ensured) {
                for (Video& video : list.videos) {
                    if (video.id == done.id)
                        video = done;
                }
            }
        }
    }

    // Checked after the last await before the merge. If the token or profile changed, the run ends
    // with an empty Outcome and stale set, and nothing is written.
    if (scope && *scope != currentScope()) {
        run.stale = true;
        co_return Outcome{};
    }
    auto plan = std::make_shared<CloudVideoMirror::SpacePlan>();
    // If any record was refused, the list is treated as incomplete and planSpace is told not to
    // remove local rows, because a row missing from the list might be one of the refused records.
    const bool allowRemovals = list.refused.isEmpty();
    const QList<Video> serverVideos = list.videos;
    // The merge callback runs on the space's current rows inside mergeRemoteIntoSpace. It writes
    // the plan through the shared pointer, so the counts and adopted pairs can be read after the
    // await.
    VideoRepository::SpaceMerge merge = [plan, serverVideos, demoRow, allowRemovals](const QList<Video>& rows) {
        *plan = CloudVideoMirror::planSpace(serverVideos, rows, demoRow, allowRemovals);
        return plan->content;
    };
    LibraryNotifier& library = *m_deps.library;
    auto merging = library.mergeRemoteIntoSpace(space, std::move(merge));
    const std::optional<QStringList> refusedIds = co_await std::move(merging);
    // An empty result means the merge was not stored. The library's error message is used while
    // the library still exists; otherwise the fixed prefix is used.
    if (!refusedIds) {
        const std::optional<QString> message = self ? library.state().errorMessage : std::nullopt;
        throw AppError(message.value_or(LibraryNotifier::kRemoteSaveFailedPrefix));
    }
    Outcome outcome;
    outcome.listed = int(list.videos.size());
    outcome.total = int(plan->content.size());
    outcome.added = plan->added;
    outcome.updated = plan->updated;
    outcome.kept = plan->kept;
    outcome.removed = plan->removed;
    outcome.refused = list.refused;
    // Ids the merge refused because they belong to another data space are added to the list-time
    // refusals, in both the outcome and the log.
    for (const QString& id : *refusedIds) {
        const QString line = QStringLiteral("the id \"%1\" belongs to another data space").arg(id);
        log(QStringLiteral("FetchRemote refused a server record: ") + line);
        outcome.refused.append(line);
    }
    if (!allowRemovals)
        log(QStringLiteral("FetchRemote kept every local row: the server list was incomplete"));
    // Titles and copies are handled only after the merge is stored, so a failure in them never
    // undoes the merge. Both are skipped once this object is gone.
    if (!pendingTitles.isEmpty() && self) {
        auto sending = sendPendingTitles(std::move(pendingTitles));
        co_await std::move(sending);
    }
    if (!plan->adopted.isEmpty() && self) {
        auto completing = completeAdoptedCopies(plan->adopted, std::move(listedRecords));
        co_await std::move(completing);
    }
    log(QStringLiteral("FetchRemote mirrored %1: added=%2 updated=%3 kept=%4 removed=%5")
            .arg(space)
            .arg(outcome.added)
            .arg(outcome.updated)
            .arg(outcome.kept)
            .arg(outcome.removed));
    co_return outcome;
}

// Sends titles one at a time. m_sendingTitles holds the ids that have a request out, so when runs
// overlap the later one skips any id the earlier one is still sending.
QCoro::Task<void> CloudLibrarySync::sendPendingTitles(QList<std::pair<QString, QString>> titles)
{
    QPointer<CloudLibrarySync> self(this);
    StudyRepository* const study = m_deps.study;
    PreferencesStore* const preferences = m_deps.preferences;
    for (const std::pair<QString, QString>& entry : titles) {
        const QString& id = entry.first;
        if (!self)
            co_return;
        if (m_sendingTitles.contains(id))
            continue;
        m_sendingTitles.insert(id);
        bool taken = false;
        try {
            auto sending = study->updateVideo(id, entry.second);
            // A title counts as taken only when the update returns a value. A throw is logged and
            // counts as not taken, so the note stays for a later run.
            taken = (co_await std::move(sending)).has_value();
        } catch (...) {
            log(QStringLiteral("FetchRemote could not send the pending title of %1: %2")
                    .arg(id, describeException(std::current_exception())));
        }
        if (!self)
            co_return;
        // The id is freed before the result is acted on, so a later run can retry it.
        m_sendingTitles.remove(id);
        if (!taken) {
            log(QStringLiteral("FetchRemote: the server did not take the pending title of ") + id);
            continue;
        }
        try {
            // A newer rename meanwhile stays noted.
            PendingVideoTitles pending(*preferences);
            if (pending.title(id) == entry.second)
                pending.forget(id);
        } catch (...) {
            log(QStringLiteral("FetchRemote kept a taken title noted: ") + describeException(std::current_exception()));
        }
    }
}

QCoro::Task<void> CloudLibrarySync::completeAdoptedCopies(QList<std::pair<Video, Video>> adopted,
                                                          QHash<QString, Json> records)
{
    QPointer<CloudLibrarySync> self(this);
    StudyRepository* const study = m_deps.study;
    const std::shared_ptr<InFlightNames> completing = m_deps.library->completingServerCopies();
    // A copy: the sync may go while the uploads are out.
    const std::optional<SubtitleEditorService> store = m_deps.subtitleStore ? std::optional(*m_deps.subtitleStore)
                                                                            : std::nullopt;
    // Completions run strictly one after another, in the order of the adopted pairs.
    for (const auto& [server, local] : adopted) {
        // The services go with the sync.
        if (!self)
            co_return;
        // A local import's row; LAN rows and the demo carry their own
        // uploads.
        if (local.importSource != ImportSource::none || !CloudVideoMirror::isLocalTimestampId(local.id))
            continue;
        // A pair whose server record is not in this run's listing is skipped, and so is any record
        // with neither audio nor subtitle missing.
        const auto record = records.constFind(server.id);
        if (record == records.cend())
            continue;
        const ServerCopyGaps gaps = ServerCopyGaps::of(*record);
        if (!gaps.audio && !gaps.subtitle)
            continue;
        log(QStringLiteral("FetchRemote completes the server copy %1 of the row %2").arg(server.id, local.id));
        // The store pointer points into the local copy made above, not into m_deps. The lambda
        // lets completeServerVideo see whether this object still exists.
        auto completingCopy = completeServerVideo(study, store ? &*store : nullptr, server.id, local, gaps, completing,
                                                  [self] { return !self.isNull(); });
        co_await std::move(completingCopy);
    }
}

// Mirror failures are never thrown from here. The outcome says whether the server answered and
// which profile was merged, and failures that leave the list unknown are shown on the space
// through noteUnread. A signed-out learner gets an empty outcome.
QCoro::Task<RemoteListFetch> CloudLibrarySync::fetchRemoteVideos(std::optional<qint64> profileId)
{
    QPointer<CloudLibrarySync> self(this);
    RemoteListFetch outcome;
    if (!isSignedIn())
        co_return outcome;
    const Scope scope = currentScope();
    // Without a profile the account's default is merged into whatever space
    // is shown: that space waits for it.
    const QString wanted = profileId ? DataSpace::forProfile(*profileId) : m_deps.library->currentDataSpace();
    // The list of a signed-in learner's space comes from the server: one
    // that could not be had leaves an empty space unknown, not empty.
    const auto noteUnread = [this, &self, &scope](const QString& space, const QString& cause) {
        if (self && currentScope() == scope)
            m_deps.library->showListFailure(space, LibraryNotifier::kLoadFailedPrefix + cause);
    };
    bool connected = true;
    // With no network service the device is taken as connected.
    if (m_deps.network) {
        auto checking = m_deps.network->isConnected();
        connected = co_await std::move(checking);
        if (!self)
            co_return outcome;
    }
    if (!connected) {
        log(QStringLiteral("=== FetchRemote SKIPPED (offline) - using local cache ==="));
        noteUnread(wanted, ApiTransportError::kCannotConnectText);
        co_return outcome;
    }
    log(QStringLiteral("=== FetchRemote START targetProfileId=") + idText(profileId) + QStringLiteral(" ==="));
    std::optional<qint64> target = profileId;
    if (!target) {
        try {
            if (!m_deps.profiles)
                throw AppError(QStringLiteral("no profiles service"));
            // A list just fetched for this session (at the start, after a
            // deletion) names the default as well as a new one would.
            auto fetching = m_deps.profiles->latestListedProfiles();
            const std::optional<QList<ProfileItem>> profiles = co_await std::move(fetching);
            if (!self)
                co_return outcome;
            if (!profiles) {
                log(QStringLiteral("FetchRemote skipped: the server refused the profiles' list"));
                noteUnread(wanted, kProfilesRefusedText);
                co_return outcome;
            }
            // With no candidate the fetch ends quietly, with no failure shown on the space.
            const std::optional<ProfileItem> chosen = defaultProfileCandidate(*profiles);
            if (!chosen) {
                // No profile listed: the shown space is all there is.
                log(QStringLiteral("FetchRemote skipped: no resolvable default profile"));
                co_return outcome;
            }
            target = chosen->id;
        } catch (...) {
            const QString text = describeException(std::current_exception());
            log(QStringLiteral("FetchRemote skipped: failed to resolve default profile: ") + text);
            noteUnread(wanted, text);
            co_return outcome;
        }
    }
    MirrorRun run;
    try {
        auto mirroring = mirror(*target, scope, run);
        co_await std::move(mirroring);
    } catch (const ApiTransportError& error) {
        // No answer: the list is as unknown as before it was asked for.
        log(QStringLiteral("FetchRemote failed: ") + errorLogText(error));
        // A transport error before the list arrived leaves the list unknown and is shown on the
        // target profile's space. A transport error after it means the server did answer, so
        // answered is set and nothing is shown.
        if (run.listFailed)
            noteUnread(DataSpace::forProfile(*target), formatErrorText(error));
        else
            outcome.answered = true;
        co_return outcome;
    } catch (...) {
        // The local rows stay as they were.
        const QString text = describeException(std::current_exception());
        log(QStringLiteral("FetchRemote failed: ") + text);
        // For any other error answered is always set. The failure is still shown when it came
        // before the list arrived.
        outcome.answered = true;
        if (run.listFailed)
            noteUnread(DataSpace::forProfile(*target), text);
        co_return outcome;
    }
    outcome.answered = true;
    // A stale run, or an object that is gone, still counts as answered but reports no merged
    // profile.
    if (!self || run.stale) {
        log(QStringLiteral("FetchRemote dropped the list of profile %1: the session or profile changed").arg(*target));
        co_return outcome;
    }
    if (!profileId) {
        log(QStringLiteral("FetchRemote loaded default profile list without changing currentProfileId (")
            + QString::number(*target) + QLatin1Char(')'));
    }
    outcome.merged = target;
    co_return outcome;
}

// Signed out, it reloads the anonymous space; signed in without a current profile, it reloads the
// current space. Otherwise it mirrors the current profile and returns a message for the learner:
// the refreshed text on success, or the failure prefix followed by the error text.
QCoro::Task<CloudLibrarySync::RefreshOutcome> CloudLibrarySync::refresh()
{
    QPointer<CloudLibrarySync> self(this);
    LibraryNotifier& library = *m_deps.library;
    RefreshOutcome outcome;
    if (!isSignedIn()) {
        auto loading = library.loadVideos(DataSpace::anon);
        co_await std::move(loading);
        co_return outcome;
    }
    const std::optional<qint64> profileId = m_deps.currentProfile->value();
    log(QStringLiteral("=== ManualRefresh START profileId=") + idText(profileId) + QStringLiteral(" ==="));
    if (!profileId) {
        log(QStringLiteral("=== ManualRefresh SKIPPED: no profileId ==="));
        auto loading = library.loadVideos();
        co_await std::move(loading);
        co_return outcome;
    }
    const Scope scope = currentScope();
    MirrorRun run;
    std::exception_ptr error;
    Outcome mirrored;
    try {
        auto mirroring = mirror(*profileId, scope, run);
        mirrored = co_await std::move(mirroring);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || run.stale)
        co_return outcome; // the newer session or profile has its own load
    if (!error) {
        log(QStringLiteral("=== ManualRefresh SUCCESS: %1 videos ===").arg(mirrored.total));
        outcome.message = kRefreshedText;
        outcome.mirroredProfile = profileId;
        co_return outcome;
    }
    const QString text = describeException(error);
    log(QStringLiteral("=== ManualRefresh ERROR: ") + text + QStringLiteral(" ==="));
    if (m_deps.session->isTokenRefused()) {
        // The session has ended: the sign-out says so and loads the signed-out space.
        co_return outcome;
    }
    outcome.message = kRefreshFailedPrefix + text;
    const QString space = DataSpace::forProfile(*profileId);
    // On failure the profile's local rows are reloaded. The list failure is shown only if it
    // happened before the list arrived and the scope still holds after the reload.
    auto loading = library.loadVideos(space);
    co_await std::move(loading);
    if (self && run.listFailed && currentScope() == scope)
        library.showListFailure(space, LibraryNotifier::kLoadFailedPrefix + text);
    co_return outcome;
}

// Runs only while signed in with a current profile. The file is read whole as UTF-8 and sent with
// the language tag "und" and the label "Custom". Any failure, including an unreadable file, is
// logged and dropped.
QCoro::Task<void> CloudLibrarySync::syncSubtitleToCloudIfNeeded(QString videoId, QString subtitlePath)
{
    if (!isSignedIn() || !m_deps.currentProfile->value())
        co_return;
    try {
        QFile file(subtitlePath);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Cannot read ") + subtitlePath + QStringLiteral(": ") + file.errorString());
        QString text = QString::fromUtf8(file.readAll());
        auto uploading = m_deps.study->upsertEditedSubtitle(std::move(videoId), std::move(text), QStringLiteral("und"),
                                                            QStringLiteral("Custom"));
        co_await std::move(uploading);
    } catch (...) {
        log(QStringLiteral("Sync subtitle to cloud failed: ") + describeException(std::current_exception()));
    }
}

} // namespace parlowen
