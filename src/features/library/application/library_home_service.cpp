#include "features/library/application/library_home_service.h"

#include "core/analytics/analytics_service.h"
#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/process/process_runner.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/application/video_relink.h"
#include "features/library/data/lan_share_files.h"
#include "features/library/data/video_readability_service.h"
#include "domain/cloud_video_mirror.h"
#include "features/library/domain/study_repository.h"
#include "platform/url_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <qcorotimer.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("LibraryHomeService");

QString profileSpace(std::optional<qint64> profileId)
{
    return profileId ? DataSpace::forProfile(*profileId) : DataSpace::anon;
}

// The space to reload: the current profile's when signed in with one, else
// `fallback`.
QString reloadSpace(const SessionNotifier& session, const CurrentProfileId& currentProfile, const QString& fallback)
{
    const std::optional<qint64> current = currentProfile.value();
    return session.state().isSignedIn() && current ? DataSpace::forProfile(*current) : fallback;
}

template <typename T>
T* resolve(const LibraryHomeService::Get<T>& get)
{
    return get ? get() : nullptr;
}

// The folder part of a path ("" when the path has none).
QString directoryOf(const QString& path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (slash < 0)
        return {};
    return slash == 0 ? path.left(1) : path.left(slash);
}

// A server list on its way for a space, noted with the library while it is.
class ListAwaited {
public:
    ListAwaited(LibraryNotifier& library, QString space)
        : m_library(&library)
        , m_space(std::move(space))
    {
        library.listRequested(m_space);
    }
    ~ListAwaited()
    {
        if (m_library)
            m_library->listAnswered(m_space);
    }
    ListAwaited(const ListAwaited&) = delete;
    ListAwaited& operator=(const ListAwaited&) = delete;

private:
    QPointer<LibraryNotifier> m_library;
    QString m_space;
};

} // namespace

struct LibraryHomeService::SyncRun {
    explicit SyncRun(LibraryHomeService* service)
        : m_service(service)
    {
        ++service->m_syncsRunning;
    }
    ~SyncRun()
    {
        if (m_service && --m_service->m_syncsRunning == 0 && m_service->m_refetchWhenIdle) {
            m_service->m_refetchWhenIdle = false;
            // After the run that held it back has fully ended.
            QMetaObject::invokeMethod(m_service.data(), &LibraryHomeService::onSessionRefreshed, Qt::QueuedConnection);
        }
    }
    SyncRun(const SyncRun&) = delete;
    SyncRun& operator=(const SyncRun&) = delete;

private:
    QPointer<LibraryHomeService> m_service;
};

LibraryHomeService::LibraryHomeService(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
{
    // Listeners: they live as long as the service.
    connect(m_deps.session, &SessionNotifier::stateChanged, this,
            [this](const SessionState& previous, const SessionState& next) {
                spawn(kSource, onSessionChanged(previous, next));
            });
    connect(m_deps.session, &SessionNotifier::refreshed, this, &LibraryHomeService::onSessionRefreshed);
    m_deps.currentProfile->listen(
        this, [this](const std::optional<qint64>& next) { spawn(kSource, onCurrentProfileChanged(next)); });
    m_lastTrigger = m_deps.refreshTrigger->value();
    m_deps.refreshTrigger->listen(this, [this](const int& value) { onRefreshTriggerChanged(value); });
}

LibraryHomeService::~LibraryHomeService() = default;

bool LibraryHomeService::isSignedIn() const
{
    return m_deps.session->state().isSignedIn();
}

// The profile saved for the session's user; a failed read counts as none.
std::optional<qint64> LibraryHomeService::savedProfileOf(const SessionState& session) const
{
    ProfilePreferencesService* const preferences = resolve(m_deps.profilePreferences);
    if (!preferences)
        return std::nullopt;
    try {
        return preferences->getForUser(session.userMap());
    } catch (...) {
        return std::nullopt;
    }
}

LibraryHomeService::Scope LibraryHomeService::currentScope() const
{
    const SessionState& session = m_deps.session->state();
    Scope scope;
    if (session.isSignedIn())
        scope.user = sessionUserIdentity(session).value_or(QString());
    scope.profile = m_deps.currentProfile->value();
    return scope;
}

// ---- loading ------------------------------------------------------------------------

QCoro::Task<void> LibraryHomeService::firstLoad()
{
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    const bool signedIn = isSignedIn();
    CurrentProfileId& current = *m_deps.currentProfile;
    const std::optional<qint64> profileId = current.value();
    LibraryNotifier& library = *m_deps.library;
    if (signedIn && !profileId) {
        if (const std::optional<qint64> saved = savedProfileOf(m_deps.session->state())) {
            // The current-profile listener loads, fetches and saves from here.
            current.set(saved);
            resumePendingImports(saved);
            Q_EMIT firstLoadFinished();
            co_return;
        }
    }
    const Scope scope = currentScope();
    // The server's list follows the local rows: until it is in, an empty
    // space is not known to be empty (without a profile, the account's
    // default is merged into the shown one).
    std::optional<ListAwaited> awaited;
    if (signedIn && m_fetchRemoteVideos)
        awaited.emplace(library, profileId ? DataSpace::forProfile(*profileId) : library.currentDataSpace());
    if (signedIn && profileId) {
        auto loading = library.loadVideos(DataSpace::forProfile(*profileId));
        co_await std::move(loading);
    } else {
        co_await library.loadVideos();
    }
    if (!self)
        co_return;
    // After a sign-out or a switch meanwhile, their own handlers load and fetch.
    if (signedIn && !m_hasFetchedRemote && isCurrent(scope)) {
        co_await fetchRemoteVideos(profileId);
        if (!self)
            co_return;
    }
    resumePendingImports(current.value());
    Q_EMIT firstLoadFinished();
}

QCoro::Task<void> LibraryHomeService::onSessionChanged(SessionState previous, SessionState next)
{
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    LibraryNotifier& library = *m_deps.library;
    const bool wasSignedIn = previous.isSignedIn();
    const bool isSignedIn = next.isSignedIn();
    const bool tokenChanged = previous.token != next.token;
    if (!isSignedIn) {
        if (m_hasFetchedRemote || m_remoteProfileId) {
            m_hasFetchedRemote = false;
            m_remoteProfileId.reset();
            Q_EMIT remoteReset();
        }
        // The signed-out library is this device's own: nothing is missing
        // from it when it is empty.
        library.clearListFailure();
        auto loadingAnon = library.loadVideos(DataSpace::anon);
        co_await std::move(loadingAnon);
    } else if (!wasSignedIn || tokenChanged || (!m_hasFetchedRemote && !listAnsweredSinceRefreshBegan())) {
        const std::optional<qint64> profileId = m_deps.currentProfile->value();
        const std::optional<qint64> saved = savedProfileOf(next);
        if (saved && saved != profileId) {
            // The current-profile listener takes over.
            m_deps.currentProfile->set(saved);
            Q_EMIT sessionHandled();
            co_return;
        }
        // Until the server's list is in, an empty space is not known to be empty.
        std::optional<ListAwaited> awaited;
        if (profileId && m_fetchRemoteVideos)
            awaited.emplace(library, DataSpace::forProfile(*profileId));
        if (profileId) {
            const Scope scope = currentScope();
            auto loadingProfile = library.loadVideos(DataSpace::forProfile(*profileId));
            co_await std::move(loadingProfile);
            if (!self)
                co_return;
            if (!isCurrent(scope)) {
                Q_EMIT sessionHandled();
                co_return;
            }
            resumePendingImports(profileId);
        } else {
            // The session's other listeners may choose a profile (the
            // account's default) as this change is delivered; that choice
            // loads and fetches its own list.
            const Scope scope = currentScope();
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return;
            if (!isCurrent(scope)) {
                Q_EMIT sessionHandled();
                co_return;
            }
        }
        co_await fetchRemoteVideos(profileId);
    }
    if (self)
        Q_EMIT sessionHandled();
}

QCoro::Task<void> LibraryHomeService::onCurrentProfileChanged(std::optional<qint64> next)
{
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    if (!isSignedIn())
        co_return;
    const std::optional<QVariantMap> user = m_deps.session->state().userMap();
    const Scope scope = currentScope();
    LibraryNotifier& library = *m_deps.library;
    // Without a profile the account's default is merged into the shown space.
    std::optional<ListAwaited> awaited;
    if (m_fetchRemoteVideos)
        awaited.emplace(library, profileSpace(next));
    auto loading = library.loadVideos(profileSpace(next));
    co_await std::move(loading);
    // A later switch or a sign-out has its own handler; this one is done.
    if (!self || !isCurrent(scope))
        co_return;
    co_await fetchRemoteVideos(next);
    if (!self || !isCurrent(scope))
        co_return;
    if (next) {
        resumePendingImports(next);
        try {
            if (ProfilePreferencesService* const preferences = resolve(m_deps.profilePreferences))
                preferences->saveForUser(*next, user);
        } catch (...) {
            // The choice is only a convenience for the next start.
        }
    }
    Q_EMIT profileHandled();
}

void LibraryHomeService::onRefreshTriggerChanged(int value)
{
    const int previous = m_lastTrigger;
    m_lastTrigger = value;
    if (value <= previous)
        return;
    const std::optional<qint64> current = m_deps.currentProfile->value();
    spawn(kSource, refetchAfterServerChange(current ? current : m_remoteProfileId));
}

QCoro::Task<void> LibraryHomeService::refetchAfterServerChange(std::optional<qint64> profileId)
{
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    const Scope scope = currentScope();
    // Something changed on the server: a list already on its way may not have it.
    const bool merged = co_await fetchRemoteVideos(profileId, false);
    // A switch or a sign-out meanwhile has loaded its own space.
    if (!self || merged || !isCurrent(scope))
        co_return;
    // The change may be here too (the signed-out videos just copied into the
    // profile's space); without a list from the server that only the
    // database shows.
    std::optional<QString> space;
    if (isSignedIn() && profileId)
        space = DataSpace::forProfile(*profileId);
    LibraryNotifier& library = *m_deps.library;
    auto loading = library.loadVideos(std::move(space));
    co_await std::move(loading);
}

bool LibraryHomeService::listAnsweredSinceRefreshBegan() const
{
    return m_listAnswered && m_listAnswered->refresh == m_deps.session->refreshesStarted()
        && m_listAnswered->scope == currentScope() && m_listAnswered->profileId == m_deps.currentProfile->value();
}

void LibraryHomeService::onSessionRefreshed()
{
    // A list that could not be fetched (the server was down or did not
    // answer) is fetched again once the server answers the session; a
    // library already in sync is left alone. One syncing now may still
    // fail or be dropped as stale, so it is looked at again once it ends.
    if (!isSignedIn() || m_hasFetchedRemote)
        return;
    // A list the server answered after this refresh began, failed or not,
    // would only be answered the same (at start-up the account is refreshed
    // as the first list is asked for).
    if (listAnsweredSinceRefreshBegan())
        return;
    if (m_syncsRunning > 0) {
        m_refetchWhenIdle = true;
        return;
    }
    spawn(kSource, fetchRemoteVideos(m_deps.currentProfile->value()));
}

QCoro::Task<bool> LibraryHomeService::fetchRemoteVideos(std::optional<qint64> profileId, bool join)
{
    if (!m_fetchRemoteVideos)
        co_return false;
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    const FetchRemoteVideos fetch = m_fetchRemoteVideos;
    const Scope scope = currentScope();
    const std::optional<QString> token = m_deps.session->state().token;
    if (join) {
        for (const RemoteFetch& underWay : std::as_const(m_remoteFetches)) {
            if (!underWay.ended || underWay.scope != scope || underWay.token != token
                || underWay.profileId != profileId)
                continue;
            // The same list is on its way: its answer is this ask's answer.
            const std::shared_ptr<bool> joinedMerged = underWay.merged;
            auto ended = signalOnce(underWay.ended.data(), &QObject::destroyed);
            co_await std::move(ended);
            co_return *joinedMerged;
        }
    }
    // Sent while the session's refresh is on its way or after it was
    // answered, this request hears the server as the refresh found it (one
    // sent before may still time out from an outage the refresh saw end).
    const bool coversRefresh = m_refetchWhenIdle;
    auto* ended = new QObject(this);
    const auto mergedHere = std::make_shared<bool>(false);
    m_remoteFetches.append(RemoteFetch{scope, token, profileId, ended, mergedHere});
    RemoteListFetch fetched;
    std::exception_ptr error;
    {
        // Until the answer is in, an empty space shows that its list is
        // coming (without a profile: the account's default, merged into
        // whatever space is shown).
        const ListAwaited awaited(*m_deps.library,
                                  profileId ? DataSpace::forProfile(*profileId) : m_deps.library->currentDataSpace());
        try {
            fetched = co_await fetch(profileId);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // The asks that joined go on once this one has taken the answer in.
    if (self) {
        m_remoteFetches.removeIf([ended](const RemoteFetch& f) { return f.ended == ended; });
        const bool forCurrent = isCurrent(scope) && profileId == m_deps.currentProfile->value();
        // An answer for a user or profile no longer current is dropped.
        if (!error && fetched.merged && isCurrent(scope)) {
            m_hasFetchedRemote = true;
            m_remoteProfileId = fetched.merged;
            *mergedHere = true;
        } else if (!error && fetched.answered && forCurrent) {
            m_listAnswered = ListAnswered{scope, profileId, m_deps.session->refreshesStarted()};
        }
        // The refresh that came before this was sent is answered by it, and
        // so is one answered while the server was answering this.
        if (m_refetchWhenIdle && forCurrent && (coversRefresh || (!error && fetched.answered)))
            m_refetchWhenIdle = false;
        delete ended;
    }
    if (error)
        std::rethrow_exception(error);
    co_return *mergedHere;
}

QCoro::Task<void> LibraryHomeService::reloadAfterFailure()
{
    const SyncRun running(this);
    QPointer<LibraryHomeService> self(this);
    const Scope scope = currentScope();
    LibraryNotifier& library = *m_deps.library;
    auto loading = library.loadVideos();
    co_await std::move(loading);
    if (!self || !isCurrent(scope) || !isSignedIn() || m_hasFetchedRemote)
        co_return;
    const std::optional<qint64> current = m_deps.currentProfile->value();
    co_await fetchRemoteVideos(current ? current : m_remoteProfileId);
}

QCoro::Task<void> LibraryHomeService::retryRemoteList()
{
    const std::optional<qint64> current = m_deps.currentProfile->value();
    co_await fetchRemoteVideos(current ? current : m_remoteProfileId);
}

void LibraryHomeService::resumePendingImports(std::optional<qint64> profileId)
{
    if (profileId && m_resumePendingImports)
        m_resumePendingImports(*profileId);
}

// ---- per-video rules ----------------------------------------------------------------

LibraryHomeService::OpenCheck LibraryHomeService::checkOpen(const Video& video)
{
    if (video.isImportInProgress())
        return OpenCheck::importing;
    if (video.importStatus == ImportStatus::failed)
        return OpenCheck::importFailed;
    const bool hasContentUri = !video.contentUri.isEmpty();
    bool fileExists = false;
    try {
        fileExists = !video.filePath.isEmpty() && QFileInfo(video.filePath).isFile();
    } catch (...) {
        fileExists = false;
    }
    return hasContentUri || fileExists ? OpenCheck::open : OpenCheck::missingFile;
}

QCoro::Task<QString> LibraryHomeService::deleteVideo(Video video, bool deleteManagedFiles)
{
    LibraryNotifier& library = *m_deps.library;
    AnalyticsService* const analytics = m_deps.analytics;
    const bool remote = isSignedIn() && m_deps.currentProfile->value();
    // An id this device made (an online import that never registered, a
    // local import whose registration never landed) names nothing there.
    const bool onServer = remote && !CloudVideoMirror::isDeviceMadeId(video.id);
    StudyRepository* const study = onServer ? resolve(m_deps.studyRepository) : nullptr;
    const auto discard = m_deps.discardImportDownloads;
    if (study) {
        bool deleted = false;
        try {
            deleted = co_await study->deleteVideo(video.id);
        } catch (const std::exception& error) {
            qCWarning(lcLibrary) << "Delete video on server failed:" << formatErrorText(error);
        }
        // A video only this device knows never comes back with the list.
        if (!deleted && !CloudVideoMirror::isDeviceOnly(video)) {
            qCWarning(lcLibrary) << "The server did not delete video" << video.id << "; the entry stays";
            co_return kDeleteNotSyncedText;
        }
    }
    const bool downloads = deleteManagedFiles && video.isYoutubeImport() && !video.isImportReady();
    co_await library.removeVideo(video.id, deleteManagedFiles);
    if (downloads && discard) {
        auto discarding = discard(video);
        co_await std::move(discarding);
    }
    if (analytics) {
        analytics->trackAction(QStringLiteral("library_delete_video_success"),
                               {{QStringLiteral("remote_attempted"), remote},
                                {QStringLiteral("delete_managed_files"), deleteManagedFiles}});
    }
    co_return QString();
}

QCoro::Task<LibraryHomeService::RevealOutcome> LibraryHomeService::revealVideoFile(Video video)
{
    const QString path = video.filePath.trimmed();
    if (path.isEmpty())
        co_return RevealOutcome::noPath;
    const QString directory = directoryOf(path);
    if (directory.isEmpty())
        co_return RevealOutcome::noDirectory;
    if (!QFileInfo(directory).isDir())
        co_return RevealOutcome::missingDirectory;
    UrlLauncher* const launcher = resolve(m_deps.urlLauncher);
    QString failure;
    try {
#ifdef _WIN32
        Q_UNUSED(launcher);
        QString program = QStringLiteral("explorer.exe");
        QStringList arguments{QStringLiteral("/select,"), QDir::toNativeSeparators(path)};
        const ProcessResult result = co_await ProcessRunner::run(std::move(program), std::move(arguments));
        if (!result.succeeded())
            failure = result.started ? QStringLiteral("exit code %1").arg(result.exitCode) : result.errorText;
#else
        // The desktop's file manager shows the folder; there is no portable
        // way to select the file in it.
        if (!launcher || !launcher->launchExternal(QUrl::fromLocalFile(directory)))
            failure = QStringLiteral("the desktop did not open ") + directory;
#endif
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty())
        co_return RevealOutcome::revealed;
    qCDebug(lcLibrary).noquote() << QStringLiteral("Failed to open video directory for ") + video.id
            + QStringLiteral(": ") + failure;
    co_return RevealOutcome::failed;
}

QCoro::Task<LibraryHomeService::RelinkOutcome> LibraryHomeService::relink(Video video, QString pickedPath,
                                                                          std::function<void(const QString&)> failed)
{
    // The service may go with its screen while the relink runs.
    LibraryNotifier& library = *m_deps.library;
    const SessionNotifier& session = *m_deps.session;
    const CurrentProfileId& currentProfile = *m_deps.currentProfile;
    RelinkOutcome outcome;
    std::exception_ptr error;
    try {
        VideoRelink* const relink = resolve(m_deps.relink);
        if (!relink)
            throw std::runtime_error("the relink service is unavailable");
        outcome.updated = co_await relink->relink(video, pickedPath);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return outcome;
    outcome.updated.reset();
    outcome.error = describeException(error);
    qCDebug(lcLibrary).noquote() << QStringLiteral("=== Relink ERROR: ") + outcome.error;
    // The failure is told before the reload starts.
    if (failed)
        failed(outcome.error);
    const QString space = reloadSpace(session, currentProfile, video.dataSpace);
    qCDebug(lcLibrary).noquote() << QStringLiteral("Relink (on error) reload dataSpace=\"%1\"").arg(space);
    try {
        std::optional<QString> reload = space;
        co_await library.loadVideos(std::move(reload));
    } catch (...) {
        // The list keeps what it showed.
    }
    co_return outcome;
}

QCoro::Task<void> LibraryHomeService::reloadAfterEdit(Video saved)
{
    LibraryNotifier& library = *m_deps.library;
    std::optional<QString> space = reloadSpace(*m_deps.session, *m_deps.currentProfile, saved.dataSpace);
    co_await library.loadVideos(std::move(space));
}

bool LibraryHomeService::canShareViaLan(const Video& video)
{
    return video.isImportReady()
        && VideoReadabilityService::hasPotentialReadableSource(video.contentUri, video.filePath);
}

QCoro::Task<bool> LibraryHomeService::canReadForLanShare(Video video)
{
    co_return co_await VideoReadabilityService::canReadSource(video.contentUri, video.filePath);
}

bool LibraryHomeService::isInsideManagedLanShareDir(const QString& managedFolder, const QString& path)
{
    return LanShareFiles::isSameOrInside(path, managedFolder);
}

bool LibraryHomeService::isManagedLanShareVideo(const Video& video)
{
    if (video.importSource != ImportSource::lanShare)
        return false;
    QString root;
    try {
        root = LanShareFiles::rootFolder();
    } catch (...) {
        return false;
    }
    QStringList candidates{video.filePath};
    for (const SubtitleTrack& track : video.subtitleTracks)
        candidates << track.filePath;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = candidate.trimmed();
        if (!path.isEmpty() && isInsideManagedLanShareDir(root, path))
            return true;
    }
    return false;
}

} // namespace parlowen
