/*
 * Runs four subtitle jobs for one library video: importing a subtitle file into its working copy,
 * exporting that copy as SRT, rebuilding it from the raw VTT through a server task, and writing it
 * into an MKV. Import and SRT export share a single claim, so only one of them runs at a time.
 * Regeneration instead counts runs per video id behind a status text, and MKV export keeps one
 * entry per video id holding its cancellation and progress fraction. Each job copies m_deps before
 * its first wait, gathers any failure into one exception_ptr, and tells the learner through Say.
 * Signals tell the screens when the running flag, a status or an export entry changes.
 */
#include "features/library/application/video_subtitle_operations.h"

#include "core/analytics/analytics_service.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/preferences/language_preferences_service.h"
#include "core/process/process_runner.h"
#include "core/utils/atomic_file.h"
#include "core/utils/text.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_notifier.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"
#include "features/subtitles/application/subtitle_service.h"
#include "features/subtitles/domain/subtitle_import_limits.h"
#include "platform/file_dialogs.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

namespace parlowen {

namespace {

// Reports an event when the operations were given the analytics service.
void report(AnalyticsService* analytics, const QString& name, const AnalyticsParameters& parameters)
{
    // A null service skips the report silently, so analytics stays optional for every job.
    if (analytics)
        analytics->trackAction(name, parameters);
}

const QString kPlatform = QStringLiteral("windows");
const QString kCustomTitle = QStringLiteral("Custom");

// The line is the prefix followed by describeException's text for the error, written to the
// library's log category.
void logFailure(const QString& what, std::exception_ptr error)
{
    qCDebug(lcLibrary).noquote() << what + describeException(std::move(error));
}

// An empty Say drops the text, so callers may run a job without any feedback.
void tell(const VideoSubtitleOperations::Say& say, const QString& text)
{
    if (say)
        say(text);
}

// The video's title when it has one, else its file name.
QString shownName(const Video& video)
{
    // A title made only of spaces counts as none; any other title is returned as stored,
    // untrimmed.
    const QString title = text::trim(video.title);
    return title.isEmpty() ? video.fileName : video.title;
}

// Throws an AppError naming the path and Qt's error string when the file cannot be opened; an
// empty file gives empty bytes.
QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

} // namespace

VideoSubtitleOperations::VideoSubtitleOperations(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{}

VideoSubtitleOperations::~VideoSubtitleOperations() = default;

// Every job calls this first, so a video without a storage key fails with kNoStorageKeyText before
// any file is touched.
QString VideoSubtitleOperations::workingCopyKey(const Video& video)
{
    const QString key = video.storageKey();
    if (key.isEmpty())
        throw AppError(kNoStorageKeyText);
    return key;
}

// Only the first non-embedded track is repointed at `path`, and later file tracks are left as they
// are. A new track is appended only when every track is embedded or there are none. Example:
// [embedded A, file B, file C] becomes [A, B at path, C]; [embedded A] with nowMs 42 becomes [A,
// imported-42].
QList<SubtitleTrack> VideoSubtitleOperations::replaceSubtitleTracks(const Video& video, const QString& path,
                                                                    qint64 nowMs)
{
    SubtitleTrack imported;
    imported.id = QStringLiteral("imported-") + QString::number(nowMs);
    imported.language = QStringLiteral("und");
    imported.filePath = path;
    QList<SubtitleTrack> tracks = video.subtitleTracks;
    for (SubtitleTrack& track : tracks) {
        if (!track.isEmbedded) {
            track.filePath = path;
            return tracks;
        }
    }
    tracks.append(imported);
    return tracks;
}

QString VideoSubtitleOperations::formatMkvExportError(const MkvExportException& error)
{
    // Each known kind has its own text; `failed`, and any kind the switch does not list, falls
    // through to the prefix plus the error's message.
    switch (error.kind()) {
    case MkvExportFailureKind::inaccessibleVideo:
        return QStringLiteral("无法导出，视频源文件不可访问");
    case MkvExportFailureKind::unavailableSubtitle:
        return kNothingToExportText;
    case MkvExportFailureKind::unavailableTool:
        return QStringLiteral("导出 MKV 失败，媒体处理工具不可用");
    case MkvExportFailureKind::cancelled:
        return kExportCancelledText;
    case MkvExportFailureKind::failed:
        break;
    }
    return kMkvFailedPrefix + error.message();
}

// Also nullopt while an export is registered but has reported no progress yet, because it is
// inserted with no fraction.
std::optional<double> VideoSubtitleOperations::mkvExportFraction(const QString& videoId) const
{
    const auto it = m_mkvExports.constFind(videoId);
    return it == m_mkvExports.constEnd() ? std::nullopt : it->fraction;
}

std::optional<QString> VideoSubtitleOperations::regeneratingStatus(const QString& videoId) const
{
    const auto it = m_regenerating.constFind(videoId);
    if (it == m_regenerating.constEnd())
        return std::nullopt;
    return *it;
}

void VideoSubtitleOperations::setSubtitleOperationRunning(bool running)
{
    // The signal fires only on a real change, so repeated releases stay quiet.
    if (m_subtitleOperationRunning == running)
        return;
    m_subtitleOperationRunning = running;
    Q_EMIT subtitleOperationRunningChanged(running);
}

// The shared_ptr points at this object, but its deleter never deletes it: it only clears the flag,
// and only while the object still exists. While the flag is set, a second caller is told kBusyText
// and gets null.
std::shared_ptr<void> VideoSubtitleOperations::claimSubtitleOperation(const Say& say)
{
    if (m_subtitleOperationRunning) {
        tell(say, kBusyText);
        return nullptr;
    }
    setSubtitleOperationRunning(true);
    QPointer<VideoSubtitleOperations> self(this);
    // Released when the operation's last holder goes, however it ends.
    return std::shared_ptr<void>(this, [self](void*) {
        if (self)
            self->setSubtitleOperationRunning(false);
    });
}

void VideoSubtitleOperations::setRegeneratingStatus(const QString& videoId, const QString& text)
{
    m_regenerating.insert(videoId, text);
    Q_EMIT regeneratingStatusChanged(videoId);
}

void VideoSubtitleOperations::endRegeneration(const QString& videoId)
{
    // Several runs for one video share one status; it is cleared only when the last of them ends.
    // Example: with two runs, the first end takes the count from 2 to 1 and returns, and the
    // second removes both entries and signals.
    if (--m_regenerationRuns[videoId] > 0)
        return;
    m_regenerationRuns.remove(videoId);
    m_regenerating.remove(videoId);
    Q_EMIT regeneratingStatusChanged(videoId);
}

void VideoSubtitleOperations::endMkvExport(const QString& videoId)
{
    // Ending an export that never registered emits nothing.
    if (m_mkvExports.remove(videoId) > 0)
        Q_EMIT mkvExportChanged(videoId);
}

void VideoSubtitleOperations::cancelMkvExport(const QString& videoId)
{
    // Cancelling only signals the running process; the entry stays until the export's own scope
    // guard removes it.
    const auto it = m_mkvExports.constFind(videoId);
    if (it != m_mkvExports.constEnd() && it->cancellation)
        it->cancellation->cancel();
}

// --- import ---------------------------------------------------------------------------

QCoro::Task<void> VideoSubtitleOperations::importSubtitle(Video video, Confirm confirm, FileDialogs* files, Say say)
{
    // The claim is held through the confirm and every later wait, and is released on each
    // co_return or exception.
    const std::shared_ptr<void> claim = claimSubtitleOperation(say);
    if (!claim)
        co_return;
    const Dependencies deps = m_deps;
    std::exception_ptr failure;
    try {
        // A missing confirm counts as declined.
        bool confirmed = false;
        if (confirm) {
            auto asking = confirm();
            confirmed = co_await std::move(asking);
        }
        if (!confirmed)
            co_return;
        if (!files)
            throw AppError(QStringLiteral("No file dialog"));
        const QStringList picked = files->pickFiles(
            FilePickRequest{kImportTitle, kImportExtensions, false, QStringLiteral("字幕文件")});
        // A cancelled picker, or one that returns an empty path, ends the job without an error.
        if (picked.isEmpty() || picked.first().isEmpty()) {
            tell(say, kNoFileChosenText);
            co_return;
        }
        const QString source = picked.first();
        const QString key = workingCopyKey(video);
        const NonSpeechFilterMode mode = deps.filterPreferences->getFilterMode();
        // Read and filtered before anything is written: a file that cannot
        // be read or keeps no cue leaves the working copy as it was.
        QList<SubtitleCue> cues;
        // Stays the generic text unless the file is too large, in which case the size message
        // replaces it.
        QString refusal = kUnreadableText;
        try {
            auto parsing = SubtitleService::parseSubtitleFile(source);
            cues = co_await std::move(parsing);
        } catch (const SubtitleTooLargeError& error) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("Import subtitle: too large: ") + error.detail();
            refusal = kImportFailedPrefix + error.message();
        } catch (...) {
            logFailure(QStringLiteral("Import subtitle: cannot read ") + source + QStringLiteral(": "),
                       std::current_exception());
        }
        // A read failure and a file with no cues both end here, before the working copy is
        // written.
        if (cues.isEmpty()) {
            tell(say, refusal);
            co_return;
        }
        // The filter can drop every cue, such as a file holding only non-speech lines.
        const QList<SubtitleCue> kept = SubtitleEditorService::applyNonSpeechFilter(cues, mode);
        if (kept.isEmpty()) {
            tell(say, kNoUsableCueText);
            co_return;
        }
        // The working copy is saved first, so the track list and the stored row point at the path
        // it was written to.
        auto saving = deps.subtitleStore->saveCustomSubtitle(key, kept);
        const QString customPath = co_await std::move(saving);
        const QList<SubtitleTrack> tracks = replaceSubtitleTracks(video, customPath,
                                                                  QDateTime::currentMSecsSinceEpoch());
        const Video updated = video.copyWith({.subtitleTracks = tracks, .updatedAt = IsoDateTime::nowLocal()});
        auto storing = deps.videos->updateVideo(updated);
        co_await std::move(storing);
        if (deps.cloud) {
            auto uploading = deps.cloud->syncSubtitleToCloudIfNeeded(video.id, customPath);
            co_await std::move(uploading);
        }
        // Reloaded only while its space is the one shown: a reload of a space
        // the learner has left (a profile switch meanwhile) would bring it back.
        if (deps.library->currentDataSpace() == video.dataSpace) {
            auto loading = deps.library->loadVideos(video.dataSpace);
            co_await std::move(loading);
        }
        // The track count includes a track that replaceSubtitleTracks appended.
        report(deps.analytics, QStringLiteral("library_import_subtitle_success"),
               {{QStringLiteral("subtitle_track_count"), int(tracks.size())},
                {QStringLiteral("source_extension"), QLatin1Char('.') + SubtitleService::subtitleExtension(source)}});
        tell(say, kImportedText);
    } catch (...) {
        failure = std::current_exception();
    }
    // The early co_return paths never set `failure`, so only thrown errors are logged and reported
    // as a failed import.
    if (failure) {
        logFailure(QStringLiteral("Import subtitle failed: "), failure);
        tell(say, kImportFailedPrefix + describeException(failure));
    }
}

// --- SRT export -------------------------------------------------------------------------

QCoro::Task<void> VideoSubtitleOperations::exportSubtitle(Video video, FileDialogs* files, Say say)
{
    const std::shared_ptr<void> claim = claimSubtitleOperation(say);
    if (!claim)
        co_return;
    const Dependencies deps = m_deps;
    std::exception_ptr failure;
    try {
        const QString key = workingCopyKey(video);
        auto locating = deps.subtitleStore->getCustomSubtitlePathForVideo(key);
        const QString path = co_await std::move(locating);
        const QFileInfo info(path);
        // A missing or empty working copy is reported before any dialog opens.
        if (!info.isFile() || info.size() == 0) {
            tell(say, kNothingToExportText);
            co_return;
        }
        // Read before the dialog, so an unreadable copy fails without asking the learner for a
        // destination.
        const QByteArray bytes = readWhole(path);
        if (!files)
            throw AppError(QStringLiteral("No file dialog"));
        const QString chosen = files->saveFile(
            FileSaveRequest{kExportTitle, shownName(video) + QStringLiteral(".srt"), {}, {}});
        if (chosen.isEmpty()) {
            tell(say, kExportCancelledText);
            co_return;
        }
        // Synced and renamed into place: the destination holds the old file
        // or the whole export, never a part.
        AtomicFile::write(chosen, bytes);
        // The upload sends the working copy, not the exported file.
        if (deps.cloud) {
            auto uploading = deps.cloud->syncSubtitleToCloudIfNeeded(video.id, path);
            co_await std::move(uploading);
        }
        report(deps.analytics, QStringLiteral("library_export_subtitle_success"),
               {{QStringLiteral("destination"), chosen}, {QStringLiteral("platform"), kPlatform}});
        tell(say, kExportedPrefix + chosen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(QStringLiteral("Export subtitle failed: "), failure);
        tell(say, kExportFailedPrefix + describeException(failure));
    }
}

// --- regeneration ---------------------------------------------------------------------------

QCoro::Task<void> VideoSubtitleOperations::regenerateSubtitles(Video video, Say say)
{
    // With no raw VTT path the job ends silently; a path whose file is gone is reported instead.
    if (video.rawVttPath.isEmpty())
        co_return;
    if (!QFileInfo(video.rawVttPath).isFile()) {
        tell(say, kNoRawVttText);
        co_return;
    }
    // The server task is submitted for this profile, so a learner without a current profile is
    // asked to sign in.
    const std::optional<qint64> profileId = m_deps.currentProfile->value();
    if (!profileId) {
        tell(say, kSignInText);
        co_return;
    }
    const QString videoId = video.id;
    // The run is counted before the status is set; the guard below undoes the count on every exit,
    // including early co_returns and exceptions.
    ++m_regenerationRuns[videoId];
    setRegeneratingStatus(videoId, kProcessingStatus);
    QPointer<VideoSubtitleOperations> self(this);
    const auto release = qScopeGuard([self, videoId] {
        if (self)
            self->endRegeneration(videoId);
    });
    const Dependencies deps = m_deps;
    std::exception_ptr failure;
    try {
        const QString key = workingCopyKey(video);
        const QString vtt = QString::fromUtf8(readWhole(video.rawVttPath));
        // The link is sent only when the video has a YouTube URL.
        std::optional<QString> link;
        if (!video.youtubeUrl.isEmpty())
            link = video.youtubeUrl;
        auto submitting = VttProcessingService::submitTask(*deps.api, *profileId, shownName(video), vtt, link);
        const QString taskId = co_await std::move(submitting);
        auto waiting = VttProcessingService::waitForTask(*deps.api, taskId, deps.pollTiming);
        const QString srt = co_await std::move(waiting);
        // The answer belongs to the profile that asked: after a sign-out or a
        // switch it is neither stored nor uploaded under another account.
        if (deps.currentProfile->value() != profileId)
            throw AppError(kProfileChangedText);
        // After the waits the object may be gone; the job then continues without showing the new
        // status.
        if (self)
            self->setRegeneratingStatus(videoId, kUploadingStatus);
        // Only text that holds cues replaces the working copy.
        const std::optional<QList<SubtitleCue>> cues = SubtitleEditorService::parseSrtString(srt);
        if (!cues)
            throw AppError(kUnreadableServerSrtText);
        const QList<SubtitleCue> stored = SubtitleEditorService::storedCues(*cues);
        if (stored.isEmpty())
            throw AppError(kUnreadableServerSrtText);
        auto saving = deps.subtitleStore->saveCustomSubtitle(key, stored);
        co_await std::move(saving);
        // Without a language service, or with no target language set, the upload is tagged "en".
        QString language;
        if (deps.languages)
            language = deps.languages->getTargetLanguageCode().value_or(QString());
        if (language.isEmpty())
            language = QStringLiteral("en");
        // The server keeps what the working copy now holds.
        auto uploading = deps.study->upsertEditedSubtitle(videoId, SubtitleEditorService::formatSrt(stored), language,
                                                          kCustomTitle);
        // A refusal arrives after the local save, so the working copy already holds the new cues
        // when the failure is reported.
        const bool accepted = co_await std::move(uploading);
        if (!accepted)
            throw AppError(kUploadRefusedText);
        tell(say, kRegeneratedText);
    } catch (...) {
        failure = std::current_exception();
    }
    // Rethrown only to choose the message: processing errors get their own formatting, and
    // everything else gets the generic description.
    if (failure) {
        logFailure(QStringLiteral("Regenerate subtitles failed: "), failure);
        try {
            std::rethrow_exception(failure);
        } catch (const VttProcessingException& error) {
            tell(say, kRegenerateFailedPrefix + VttProcessingService::formatErrorMessage(error));
        } catch (...) {
            tell(say, kRegenerateFailedPrefix + describeException(failure));
        }
    }
}

// --- MKV export -------------------------------------------------------------------------------

QCoro::Task<void> VideoSubtitleOperations::exportMkv(Video video, FileDialogs* files, Say say)
{
    const QString videoId = video.id;
    // This check happens before any wait; the same video is checked again after the dialog.
    if (m_mkvExports.contains(videoId)) {
        tell(say, kMkvExportingText);
        co_return;
    }
    QPointer<VideoSubtitleOperations> self(this);
    const Dependencies deps = m_deps;
    // The guard removes an entry only when this run inserted it, so a run turned away never clears
    // another export's entry.
    bool registered = false;
    const auto release = qScopeGuard([self, videoId, &registered] {
        if (self && registered)
            self->endMkvExport(videoId);
    });
    std::exception_ptr failure;
    try {
        const QString key = workingCopyKey(video);
        auto locating = deps.subtitleStore->getCustomSubtitlePathForVideo(key);
        const QString subtitlePath = co_await std::move(locating);
        // Validation problems are shown as their mapped text and are not logged as failures.
        try {
            auto validating = deps.mkvExport->validateInputs(subtitlePath, video);
            co_await std::move(validating);
        } catch (const MkvExportException& error) {
            tell(say, formatMkvExportError(error));
            co_return;
        }
        if (!files)
            throw AppError(QStringLiteral("No file dialog"));
        const QString chosen = files->saveFile(FileSaveRequest{kMkvDialogTitle,
                                                               MkvExportService::suggestedFileName(video),
                                                               {QStringLiteral("mkv")},
                                                               QStringLiteral("MKV 视频文件")});
        if (chosen.isEmpty()) {
            tell(say, kExportCancelledText);
            co_return;
        }
        QString output = chosen;
        // The suffix is compared case-insensitively. Example: "clip" gets
        // MkvExportService::kSuffix appended, while "clip.MKV" is kept as it is.
        if (QFileInfo(chosen).suffix().toLower() != QLatin1String("mkv"))
            output += MkvExportService::kSuffix;
        // If the object went away while the dialog was open, nothing is registered and nothing is
        // reported.
        if (!self)
            co_return;
        // A second export of the video may have started while this one waited.
        if (self->m_mkvExports.contains(videoId)) {
            tell(say, kMkvExportingText);
            co_return;
        }
        auto cancellation = std::make_shared<ProcessCancellation>();
        // The fraction stays empty until the first progress report.
        self->m_mkvExports.insert(videoId, MkvExport{cancellation, std::nullopt});
        registered = true;
        Q_EMIT self->mkvExportChanged(videoId);
        tell(say, kMkvExportingText);
        MkvExportControl control;
        control.cancellation = cancellation;
        // The entry is looked up on each report, so progress arriving after the object or its
        // entry has gone is ignored.
        control.onProgress = [self, videoId](const MkvExportProgress& progress) {
            if (!self)
                return;
            const auto it = self->m_mkvExports.find(videoId);
            if (it == self->m_mkvExports.end())
                return;
            it->fraction = progress.fraction();
            Q_EMIT self->mkvExportChanged(videoId);
        };
        auto exporting = deps.mkvExport->exportMkv(output, subtitlePath, video, std::move(control));
        const QString written = co_await std::move(exporting);
        report(deps.analytics, QStringLiteral("library_export_mkv_success"),
               {{QStringLiteral("destination"), written}, {QStringLiteral("platform"), kPlatform}});
        tell(say, kMkvExportedPrefix + written);
    } catch (...) {
        failure = std::current_exception();
    }
    // Export errors thrown during the run are mapped the same way as validation errors; any other
    // error gets the MKV failure prefix.
    if (failure) {
        logFailure(QStringLiteral("Export MKV failed: "), failure);
        try {
            std::rethrow_exception(failure);
        } catch (const MkvExportException& error) {
            tell(say, formatMkvExportError(error));
        } catch (...) {
            tell(say, kMkvFailedPrefix + describeException(failure));
        }
    }
}

} // namespace parlowen
