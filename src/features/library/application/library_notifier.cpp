/*
 * Keeps the library screen's state in step with the video repository. Loads, additions, removals
 * and server replacements read a data space and hand it to publishList, which shows it and may
 * start a background probe of unknown durations. Two counters order this shared work.
 * m_listRequest is raised at the start of each load or replacement, so only the newest one shows
 * its result. m_publishToken is raised at each publication, so a backfill started for an older
 * list stops at its next check. m_awaitedLists counts the server lists still on their way for each
 * space, which drives the state's pending flag.
 */
#include "features/library/application/library_notifier.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "core/utils/duration.h"
#include "core/logging/log_categories.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("LibraryNotifier");

// "=== DurationBackfill <EVENT> name=value ... ==="
void logBackfill(const char* event, const QString& values)
{
    qCDebug(lcLibrary).noquote() << QStringLiteral("=== DurationBackfill %1 %2 ===").arg(QLatin1String(event), values);
}

// For space "x", 3 pending and token 7 this gives "space=x pending=3 token=7".
QString spaceValues(const QString& space, qsizetype pending, quint64 token)
{
    return QStringLiteral("space=%1 pending=%2 token=%3").arg(space).arg(pending).arg(token);
}

// Zero or negative durations count as unknown; runDurationBackfill picks its videos by the same
// test, so the two must stay alike.
qsizetype countUnknownDurations(const QList<Video>& videos)
{
    return std::count_if(videos.cbegin(), videos.cend(),
                         [](const Video& v) { return v.duration <= std::chrono::microseconds(0); });
}

// Subtitle tracks are numbered from 1 in the log, so the first track shows as "subtitle 1".
void logAddedVideo(const Video& video)
{
    qCDebug(lcLibrary).noquote() << QStringLiteral("=== LibraryNotifier.addVideo ===");
    qCDebug(lcLibrary).noquote() << QStringLiteral("fileName: ") + video.fileName;
    qCDebug(lcLibrary).noquote() << QStringLiteral("subtitleTracks: %1, audioTracks: %2")
                                        .arg(video.subtitleTracks.size())
                                        .arg(video.audioTracks.size());
    for (qsizetype i = 0; i < video.subtitleTracks.size(); ++i)
        qCDebug(lcLibrary).noquote()
            << QStringLiteral("  subtitle %1: %2").arg(i + 1).arg(video.subtitleTracks.at(i).filePath);
    qCDebug(lcLibrary).noquote() << QString(32, QLatin1Char('='));
}

// The local entries that the cloud list must not wipe out: YouTube imports
// still running or failed, whose ids the server does not know yet.
QList<Video> pendingLocalImports(const QList<Video>& local, const QList<Video>& remote)
{
    // Example: a local YouTube import "a" still importing is kept while the remote list lacks "a";
    // once the server lists "a", only the remote row is used.
    QSet<QString> remoteIds;
    for (const Video& video : remote)
        remoteIds.insert(video.id);
    QList<Video> kept;
    for (const Video& video : local) {
        if (video.importSource == ImportSource::youtube && video.importStatus != ImportStatus::ready
            && video.importStatus != ImportStatus::idle && !remoteIds.contains(video.id))
            kept.append(video);
    }
    return kept;
}

} // namespace

LibraryNotifier::LibraryNotifier(VideoRepository& repository, FileScanner& fileScanner,
                                 const SubtitleEditorService& subtitleStore, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
    , m_fileScanner(fileScanner)
    , m_subtitleStore(subtitleStore)
{}

LibraryNotifier::~LibraryNotifier() = default;

// Equal states are dropped here, which is why stateChanged fires only on a real change;
// std::exchange keeps the old state for the signal.
void LibraryNotifier::setState(LibraryState next)
{
    if (next == m_state)
        return;
    const LibraryState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
}

// With endLoading false the loading flag stays as it is.
void LibraryNotifier::fail(const QString& prefix, std::exception_ptr error, bool endLoading)
{
    LibraryState::Changes changes{.errorMessage = prefix + describeException(error)};
    if (endLoading)
        changes.isLoading = false;
    setState(m_state.copyWith(changes));
}

// The request number is taken before the first wait. Every later check compares it with
// m_listRequest, so a load started meanwhile makes this one drop both its list and its error.
QCoro::Task<void> LibraryNotifier::loadVideos(std::optional<QString> dataSpace)
{
    QPointer<LibraryNotifier> self(this);
    const quint64 request = ++m_listRequest;
    const auto superseded = [&self, request] { return !self || self->m_listRequest != request; };
    const QString space = dataSpace.value_or(m_currentDataSpace);
    // The local rows say nothing about the server's list: a failure to get
    // it stays noted for its space until a list arrives.
    setState(m_state.copyWith({.isLoading = true,
                               .clearError = true,
                               .clearListFailure = space != m_currentDataSpace,
                               .listPending = isListAwaited(space)}));
    // The state above compared the new space with the old one to decide whether the list failure
    // goes, so this assignment must come after it.
    m_currentDataSpace = space;
    // Once, before anything opens a working copy: copies of the earlier
    // naming go to the one video each belongs to. The list is read
    // meanwhile and shown once both have ended.
    std::optional<QCoro::Task<void>> adopting;
    // The flag is set before any wait, so a second load that starts while the first is still
    // waiting does not adopt the copies again.
    if (!m_legacyCopiesChecked) {
        m_legacyCopiesChecked = true;
        adopting.emplace(adoptLegacyWorkingCopies());
    }
    // The read error is held instead of thrown, so the adoption is still awaited before anything
    // is shown.
    std::exception_ptr error;
    QList<Video> videos;
    try {
        videos = co_await m_repository.getAllVideos(space);
    } catch (...) {
        error = std::current_exception();
    }
    if (adopting)
        co_await std::move(*adopting);
    // The check comes only after both waits; a load that lost to a newer one ends silently.
    if (superseded())
        co_return;
    if (error)
        fail(kLoadFailedPrefix, error, true);
    else
        publishList(space, std::move(videos), false);
}

QCoro::Task<void> LibraryNotifier::adoptLegacyWorkingCopies()
{
    // A copy: the store is not reached through this object after a wait.
    const SubtitleEditorService store = m_subtitleStore;
    // Adoption failures are only logged, so a load never fails because of them.
    try {
        // Most stores hold no copy at all; then the keys are not read.
        const bool anyFile = co_await store.hasStoredFiles();
        if (!anyFile)
            co_return;
        QStringList keys = co_await m_repository.getAllStorageKeys();
        auto adopting = store.adoptLegacyCopies(std::move(keys));
        co_await std::move(adopting);
    } catch (const std::exception& error) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("[LibraryNotifier] Earlier working copies not checked: ")
                + formatErrorText(error);
    }
}

// Failures in the reload are shown in the state by loadVideos itself and do not reach this catch,
// so the answer is empty once the save succeeded.
QCoro::Task<QString> LibraryNotifier::addVideo(Video video)
{
    QPointer<LibraryNotifier> self(this);
    std::exception_ptr error;
    try {
        logAddedVideo(video);
        co_await m_repository.saveVideo(video);
        // The entry is stored by this point, so an empty answer is correct even when the notifier
        // has gone.
        if (!self)
            co_return QString();
        // The shown space follows the new entry.
        m_currentDataSpace = video.dataSpace;
        co_await loadVideos(video.dataSpace);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return QString();
    if (self)
        fail(kAddFailedPrefix, error, false);
    co_return describeException(error);
}

// A failed delete shows its error without ending loading. The reload after a successful delete
// reports its own failures.
QCoro::Task<void> LibraryNotifier::removeVideo(QString id, bool deleteManagedFiles)
{
    QPointer<LibraryNotifier> self(this);
    std::exception_ptr error;
    try {
        co_await m_repository.deleteVideo(id, deleteManagedFiles);
        if (!self)
            co_return;
        co_await loadVideos(m_currentDataSpace);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && self)
        fail(kRemoveFailedPrefix, error, false);
}

// The edit works on a copy of the list, and the new list is set as a whole, so listeners get the
// previous and next lists.
void LibraryNotifier::upsertVideoInState(const Video& video)
{
    QList<Video> videos = m_state.videos;
    const auto it = std::find_if(videos.begin(), videos.end(), [&](const Video& v) { return v.id == video.id; });
    if (it != videos.end())
        *it = video;
    else
        videos.prepend(video);
    setState(m_state.copyWith({.videos = std::move(videos)}));
}

// Example: with oldId "tmp-1" and new id "srv-9", the "tmp-1" row is replaced. If it is absent but
// "srv-9" is shown, that row is replaced, so the new id never appears twice. Otherwise the entry
// goes to the top.
void LibraryNotifier::replaceVideoId(const QString& oldId, const Video& video)
{
    QList<Video> videos = m_state.videos;
    auto it = std::find_if(videos.begin(), videos.end(), [&](const Video& v) { return v.id == oldId; });
    if (it == videos.end())
        it = std::find_if(videos.begin(), videos.end(), [&](const Video& v) { return v.id == video.id; });
    if (it != videos.end())
        *it = video;
    else
        videos.prepend(video);
    setState(m_state.copyWith({.videos = std::move(videos)}));
}

// This opens the same way as loadVideos (a new request number, loading shown, the list failure
// dropped only when the space changes) but reads nothing itself.
quint64 LibraryNotifier::startSpaceReplacement(const QString& dataSpace)
{
    const quint64 request = ++m_listRequest;
    setState(m_state.copyWith({.isLoading = true,
                               .clearError = true,
                               .clearListFailure = dataSpace != m_currentDataSpace,
                               .listPending = isListAwaited(dataSpace)}));
    m_currentDataSpace = dataSpace;
    return request;
}

QCoro::Task<void> LibraryNotifier::replaceWithRemotePreservingPending(QString dataSpace, QList<Video> remoteVideos)
{
    QPointer<LibraryNotifier> self(this);
    const quint64 request = startSpaceReplacement(dataSpace);
    const auto superseded = [&self, request] { return !self || self->m_listRequest != request; };
    std::exception_ptr error;
    try {
        // The space is stored even when a newer request takes the screen,
        // though not for a notifier that has gone.
        const QList<Video> local = co_await m_repository.getAllVideos(dataSpace);
        if (!self)
            co_return;
        // The remote rows come first, then the pending local imports that the remote list does not
        // mention.
        QList<Video> content = remoteVideos;
        content += pendingLocalImports(local, remoteVideos);
        co_await m_repository.replaceAllInSpace(dataSpace, std::move(content));
        if (!self)
            co_return;
        // What is shown is read back from the store, not taken from `content`.
        QList<Video> videos = co_await m_repository.getAllVideos(dataSpace);
        if (superseded())
            co_return;
        publishList(dataSpace, std::move(videos), true);
    } catch (...) {
        error = std::current_exception();
    }
    // A superseded request drops its failure too, just as it drops its list.
    if (error && !superseded())
        fail(kRemoteSaveFailedPrefix, error, true);
}

// The refused ids are answered even when a newer request took the screen, because the write
// happened anyway.
QCoro::Task<std::optional<QStringList>> LibraryNotifier::mergeRemoteIntoSpace(QString dataSpace,
                                                                              VideoRepository::SpaceMerge merge)
{
    QPointer<LibraryNotifier> self(this);
    const quint64 request = startSpaceReplacement(dataSpace);
    const auto superseded = [&self, request] { return !self || self->m_listRequest != request; };
    std::exception_ptr error;
    std::optional<QStringList> refused;
    try {
        auto merging = m_repository.mergeIntoSpace(dataSpace, std::move(merge));
        refused = co_await std::move(merging);
        if (!self)
            co_return refused;
        auto reading = m_repository.getAllVideos(dataSpace);
        QList<Video> videos = co_await std::move(reading);
        if (superseded())
            co_return refused;
        publishList(dataSpace, std::move(videos), true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !superseded())
        fail(kRemoteSaveFailedPrefix, error, true);
    co_return refused;
}

void LibraryNotifier::clearError()
{
    setState(m_state.copyWith({.clearError = true}));
}

// A note for a space that is not shown is not kept anywhere; it is simply dropped.
void LibraryNotifier::showListFailure(const QString& dataSpace, const QString& text)
{
    if (dataSpace == m_currentDataSpace)
        setState(m_state.copyWith({.listFailure = text}));
}

void LibraryNotifier::clearListFailure()
{
    setState(m_state.copyWith({.clearListFailure = true}));
}

// Asks are counted per space. Two asks give a count of 2; the first answer leaves 1, so the list
// still shows as pending; the second removes the entry.
void LibraryNotifier::listRequested(const QString& dataSpace)
{
    ++m_awaitedLists[dataSpace];
    if (dataSpace == m_currentDataSpace)
        setState(m_state.copyWith({.listPending = true}));
}

void LibraryNotifier::listAnswered(const QString& dataSpace)
{
    const auto it = m_awaitedLists.find(dataSpace);
    // An answer with no matching ask is ignored. The `<= 0` test also removes a count that could
    // not go lower.
    if (it == m_awaitedLists.end())
        return;
    if (--it.value() <= 0)
        m_awaitedLists.erase(it);
    if (dataSpace == m_currentDataSpace)
        setState(m_state.copyWith({.listPending = isListAwaited(dataSpace)}));
}

// The token is raised before the new state is set. Any running backfill for an earlier list then
// sees itself superseded at its next check. A list from the server drops the failure note; a local
// read keeps it.
void LibraryNotifier::publishList(const QString& dataSpace, QList<Video> videos, bool fromServer)
{
    const quint64 token = ++m_publishToken;
    std::optional<QString> listFailure = fromServer ? std::nullopt : m_state.listFailure;
    setState(LibraryState{videos, false, std::nullopt, std::move(listFailure), isListAwaited(dataSpace)});
    const qsizetype pending = countUnknownDurations(videos);
    if (pending == 0)
        return;
    logBackfill("SCHEDULED", spaceValues(dataSpace, pending, token));
    // The backfill runs detached under this name, and publishList returns without waiting for it.
    spawn(QStringLiteral("LibraryNotifier.durationBackfill"), runDurationBackfill(dataSpace, token, std::move(videos)));
}

// An id that is no longer shown is ignored; the duration has already been written by the caller.
void LibraryNotifier::showProbedDuration(const QString& videoId, std::chrono::microseconds duration,
                                         const IsoDateTime& updatedAt)
{
    QList<Video> videos = m_state.videos;
    const auto it = std::find_if(videos.begin(), videos.end(), [&](const Video& v) { return v.id == videoId; });
    if (it == videos.end())
        return;
    *it = it->copyWith({.duration = duration, .updatedAt = updatedAt});
    setState(m_state.copyWith({.videos = std::move(videos)}));
}

// The repository and the scanner are taken before the first wait, so later steps do not reach them
// through a notifier that may have gone.
QCoro::Task<void> LibraryNotifier::runDurationBackfill(QString dataSpace, quint64 token, QList<Video> videos)
{
    QPointer<LibraryNotifier> self(this);
    VideoRepository& repository = m_repository;
    FileScanner& scanner = m_fileScanner;
    const auto superseded = [&self, token] { return !self || self->m_publishToken != token; };
    // Cancelling still reports durationBackfillFinished with this token, but only while the
    // notifier exists.
    const auto cancel = [&] {
        logBackfill("CANCELLED", QStringLiteral("space=%1 token=%2").arg(dataSpace).arg(token));
        if (self)
            Q_EMIT self->durationBackfillFinished(token);
    };

    QList<Video> pending;
    for (const Video& video : std::as_const(videos)) {
        if (video.duration <= std::chrono::microseconds(0))
            pending.append(video);
    }
    // No finished signal is sent here; publishList never starts a backfill with nothing to probe.
    if (pending.isEmpty())
        co_return;
    logBackfill("START", spaceValues(dataSpace, pending.size(), token));

    int updated = 0;
    // Videos are probed one at a time. The token is checked before each probe and again after each
    // wait.
    for (const Video& video : std::as_const(pending)) {
        if (superseded()) {
            cancel();
            co_return;
        }
        bool stop = false;
        try {
            const QString source = video.storageKey();
            // An entry without a storage key is skipped; the `continue` moves on to the next video
            // from inside the try.
            if (source.isEmpty())
                continue;
            QElapsedTimer timer;
            timer.start();
            const std::optional<VideoMetadata> metadata = co_await scanner.extractVideoMetadata(source);
            const qint64 elapsedMs = timer.elapsed();
            if (superseded()) {
                stop = true;
            } else {
                // A failed or empty probe gives 0, so nothing is written. The video stays unknown
                // and will be probed again at the next publication.
                const std::chrono::microseconds duration = metadata ? metadata->duration : std::chrono::microseconds(0);
                logBackfill("PROBE",
                            QStringLiteral("videoId=%1 durationMs=%2 elapsedMs=%3")
                                .arg(video.id)
                                .arg(toWholeMilliseconds(duration))
                                .arg(elapsedMs));
                if (duration > std::chrono::microseconds(0)) {
                    // Only the duration and the update time are written: the
                    // rest of this snapshot may be older than the row by now.
                    const IsoDateTime now = IsoDateTime::nowLocal();
                    co_await repository.updateDuration(video.id, duration, now);
                    // When superseded after the write, the duration stays stored but is not shown,
                    // and the run stops.
                    if (superseded()) {
                        stop = true;
                    } else {
                        ++updated;
                        self->showProbedDuration(video.id, duration, now);
                    }
                }
            }
        } catch (...) {
            // An exception for one video is only logged, and the loop goes on with the next video.
            qCDebug(lcLibrary).noquote() << QStringLiteral("=== DurationBackfill ERROR videoId=%1: %2 ===")
                                                .arg(video.id, describeException(std::current_exception()));
        }
        if (stop) {
            cancel();
            co_return;
        }
    }
    // `updated` counts only durations both stored and shown.
    logBackfill("DONE", QStringLiteral("space=%1 updated=%2 token=%3").arg(dataSpace).arg(updated).arg(token));
    if (self)
        Q_EMIT self->durationBackfillFinished(token);
}

} // namespace parlowen
