/*
 * Runs an online import on one row, step by step. Each step first checks whether the row already
 * holds its result, so a resumed or retried run starts where the last one stopped. The steps are:
 * download the subtitle; for automatic captions, submit a server task; download the video; turn
 * the subtitle into the working copy; and, for rows still under a local id, register the video on
 * the server. Every row write goes through update, which stops a cancelled run and advances
 * run.row. The shared run control holds the cancel flag and the process cancellation passed to
 * each yt-dlp call. discardDownloads and discardCancelled undo a cancelled run.
 */
#include "features/library/application/youtube_import_pipeline.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/process/process_runner.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/filename_sanitizer.h"
#include "features/library/application/youtube_download_files.h"
#include "features/library/data/vtt_processing_service.h"
#include "features/library/data/ytdlp_service.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace parlowen {

namespace {

const QString kNoRuntime = QStringLiteral("YouTube 导入缺少 Deno 运行时。请更新或重新安装应用。");

// Reads the whole file as UTF-8. If the file cannot be opened, it throws AppError with the path
// and Qt's reason.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

// Returns full paths of the regular files only, sorted by name. The name order makes the
// first-match searches over this list repeatable.
QStringList filesOf(const QString& folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

// Returns a member as text whatever its JSON type: a string as is, any other value as its JSON
// text (an id 42 becomes "42"). A missing or null member gives an empty string.
QString textMember(const nlohmann::ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

} // namespace

// Each run control owns its own process cancellation, which the run passes to every yt-dlp call it
// makes.
YoutubeImportRunControl::YoutubeImportRunControl()
    : processes(std::make_shared<ProcessCancellation>())
{}

YoutubeImportPipeline::YoutubeImportPipeline(Dependencies dependencies)
    : m_api(dependencies.api)
    , m_study(dependencies.study)
    , m_videos(dependencies.videos)
    , m_ytdlp(dependencies.ytdlp)
    , m_subtitleStore(dependencies.subtitleStore)
{}

// The path is trimmed first, so a whitespace-only path counts as absent; a directory at that path
// also counts as absent.
bool YoutubeImportPipeline::isPresent(const QString& path)
{
    const QString trimmed = path.trimmed();
    return !trimmed.isEmpty() && QFileInfo(trimmed).isFile();
}

void YoutubeImportPipeline::stopIfCancelled(const YoutubeImportRun& run)
{
    if (run.control && run.control->cancelled)
        throw YoutubeImportCancelled();
}

QCoro::Task<void> YoutubeImportPipeline::update(YoutubeImportRun& run, Video video, bool report)
{
    // A cancelled run writes nothing more: its row is being deleted.
    stopIfCancelled(run);
    video.updatedAt = IsoDateTime::nowLocal();
    auto updating = m_videos.updateVideo(video);
    co_await std::move(updating);
    // This second check catches a cancel that arrived while the write was pending. In that case
    // run.row is not advanced and nothing is reported.
    stopIfCancelled(run);
    run.row = video;
    // report is false where the caller reports on its own afterwards, as complete does after its
    // final ready update.
    if (report && run.onProgress)
        run.onProgress(YoutubeImportProgress{run.row, std::nullopt, std::nullopt});
}

QCoro::Task<void> YoutubeImportPipeline::markFailed(YoutubeImportRun& run, QString message)
{
    // The row keeps everything the run had reached (the WebVTT file, the
    // server task, the MP4), so a retry goes on from there.
    Video failed = run.row;
    failed.importStatus = ImportStatus::failed;
    failed.importError = message;
    failed.updatedAt = IsoDateTime::nowLocal();
    // A failed save is only logged, so the run's error still reaches the screen. run.row and the
    // report show the failure even when the database does not.
    try {
        auto saving = m_videos.saveVideo(failed);
        co_await std::move(saving);
    } catch (const std::exception& error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YouTube import: failed state not saved: ")
                + formatErrorText(error);
    }
    run.row = failed;
    if (run.onProgress)
        run.onProgress(YoutubeImportProgress{failed, std::nullopt, std::nullopt});
}

QString YoutubeImportPipeline::missingRuntimeMessage(bool requireFfmpeg) const
{
    // The runner's own description of the missing tool wins; when it reports none, the generic
    // missing-runtime text is used.
    return m_ytdlp.availabilityIssueMessage(requireFfmpeg).value_or(kNoRuntime);
}

QCoro::Task<Video> YoutubeImportPipeline::complete(YoutubeImportRun& run)
{
    // Checked before any step, because the code becomes part of a file name and of yt-dlp's
    // arguments.
    if (!youtube_download::isSafeLanguageCode(run.subtitleCode))
        throw YoutubeImportException(QStringLiteral("字幕下载失败：") + QStringLiteral("invalid language code"));
    auto subtitle = ensureSubtitleDownloaded(run);
    co_await std::move(subtitle);
    // The automatic-caption task is submitted before the video download starts. A task id already
    // on the row from an earlier run is reused.
    if (run.isAutomatic && run.row.youtubeSubtitleTaskId.isEmpty()) {
        auto submitting = ensureAutoSubtitleTaskSubmitted(run);
        co_await std::move(submitting);
    }
    auto video = ensureVideoDownloaded(run);
    co_await std::move(video);
    auto processing = ensureSubtitleProcessed(run);
    const QString srt = co_await std::move(processing);
    // Only rows still under a local id are registered. Afterwards the row carries the server id,
    // so a retried run that had finished skips the upload.
    if (run.row.id.startsWith(kLocalIdPrefix)) {
        auto uploading = ensureUploaded(run, srt);
        co_await std::move(uploading);
    }
    // A row that is already ready is not written again, but the report below is sent either way so
    // the screen gets the final row.
    if (run.row.importStatus != ImportStatus::ready) {
        Video ready = run.row;
        ready.importStatus = ImportStatus::ready;
        auto finishing = update(run, ready, false);
        co_await std::move(finishing);
    }
    if (run.onProgress)
        run.onProgress(YoutubeImportProgress{run.row, std::nullopt, std::nullopt});
    co_return run.row;
}

QCoro::Task<void> YoutubeImportPipeline::ensureSubtitleDownloaded(YoutubeImportRun& run)
{
    // A raw WebVTT file named on the row and present on disk means this step is already done.
    if (isPresent(run.row.rawVttPath))
        co_return;
    Video downloading = run.row;
    downloading.importStatus = ImportStatus::downloadingSubtitle;
    auto marking = update(run, downloading, true);
    co_await std::move(marking);

    // The site's video id is used when known, else the base name. The same value builds the
    // fallback prefix below, so both searches look for this video's file.
    const QString idOrBase = !run.row.youtubeVideoId.isEmpty() ? run.row.youtubeVideoId : run.baseName;
    const QString subtitleName = FilenameSanitizer::youtubeVttFilename(idOrBase, run.subtitleCode);
    // The name is a literal path: a "%" from the site's id is not a template field.
    auto downloadingSubtitle = m_ytdlp.downloadSubtitle(
        run.subtitleCode, YtdlpService::literalTemplate(QDir(run.folder).filePath(subtitleName)), run.link,
        run.isAutomatic, run.control->processes);
    const YtdlpResult result = co_await std::move(downloadingSubtitle);
    stopIfCancelled(run);
    // A missing JavaScript runtime gets the tools message, with ffmpeg not required for a
    // subtitle. Any other failure shows yt-dlp's error output.
    if (result.exitCode != 0) {
        if (YtdlpService::isMissingJsRuntimeError(result.standardError))
            throw YoutubeImportException(missingRuntimeMessage(false));
        throw YoutubeImportException(QStringLiteral("字幕下载失败：") + result.standardError);
    }
    // The folder is searched rather than trusting the requested name. A found path that no longer
    // exists counts as not found.
    const QString prefix = QStringLiteral("youtube_") + FilenameSanitizer::sanitize(idOrBase);
    const std::optional<QString> found = youtube_download::selectDownloadedSubtitleFile(filesOf(run.folder),
                                                                                        subtitleName, prefix);
    if (!found || !QFileInfo::exists(*found))
        throw YoutubeImportException(QStringLiteral("未找到已下载的字幕文件。"));
    Video withVtt = run.row;
    withVtt.rawVttPath = *found;
    auto storing = update(run, withVtt, true);
    co_await std::move(storing);
}

QCoro::Task<void> YoutubeImportPipeline::ensureAutoSubtitleTaskSubmitted(YoutubeImportRun& run)
{
    // Needs the raw file from ensureSubtitleDownloaded. The title falls back to the file name when
    // the row has none.
    if (run.row.rawVttPath.isEmpty())
        throw YoutubeImportException(QStringLiteral("缺少已下载的 自动字幕 文件。"));
    const QString vtt = readText(run.row.rawVttPath);
    const QString title = !run.row.title.isEmpty() ? run.row.title : run.row.fileName;
    QString taskId;
    std::optional<QString> refused;
    // A server refusal becomes a message but is thrown only after the cancel check, so a cancelled
    // run ends as cancelled and not with the server's error.
    try {
        auto submitting = VttProcessingService::submitTask(m_api, run.profileId, title, vtt, run.link);
        taskId = co_await std::move(submitting);
    } catch (const VttProcessingException& error) {
        refused = VttProcessingService::formatErrorMessage(error);
    }
    stopIfCancelled(run);
    if (refused)
        throw YoutubeImportException(*refused);
    // The task id is stored on the row at once, so a later run polls this task instead of
    // submitting another.
    Video submitted = run.row;
    submitted.youtubeSubtitleTaskId = taskId;
    submitted.importStatus = ImportStatus::downloadingVideo;
    auto storing = update(run, submitted, true);
    co_await std::move(storing);
}

QCoro::Task<void> YoutubeImportPipeline::ensureVideoDownloaded(YoutubeImportRun& run)
{
    if (isPresent(run.row.filePath))
        co_return;
    const QString target = QDir(run.folder).filePath(run.baseName + QStringLiteral(".mp4"));
    // An MP4 already in the folder under the run's base name, for example from an earlier run, is
    // adopted without downloading. Its status moves straight to processingSubtitle.
    if (QFileInfo(target).isFile()) {
        Video found = run.row;
        found.filePath = target;
        found.fileSize = QFileInfo(target).size();
        found.importStatus = ImportStatus::processingSubtitle;
        auto storing = update(run, found, false);
        co_await std::move(storing);
        co_return;
    }
    Video downloading = run.row;
    downloading.importStatus = ImportStatus::downloadingVideo;
    auto marking = update(run, downloading, true);
    co_await std::move(marking);
    // The row's share done, for as long as the run goes on.
    std::function<void(double)> reportShare;
    if (run.onProgress) {
        // The reporter captures copies of the callback, the control and the row, so it does not
        // depend on run. It reports the row as it was when the download began, and stays silent
        // once the run is cancelled.
        reportShare = [onProgress = run.onProgress, control = run.control, shown = run.row](double share) {
            if (!control->cancelled)
                onProgress(YoutubeImportProgress{shown, std::nullopt, share});
        };
    }
    auto downloadingVideo = m_ytdlp.downloadVideo(run.link, target, std::move(reportShare), run.control->processes);
    const YtdlpResult result = co_await std::move(downloadingVideo);
    stopIfCancelled(run);
    // Here the missing-tools message is asked for with ffmpeg required. Extractor errors get their
    // own message; all other failures show yt-dlp's error output.
    if (result.exitCode != 0) {
        if (YtdlpService::isMissingJsRuntimeError(result.standardError))
            throw YoutubeImportException(missingRuntimeMessage(true));
        if (YtdlpService::isExtractorError(result.standardError))
            throw YoutubeImportException(QStringLiteral("YouTube 下载因兼容性问题失败。请将应用更新到最新版本。"));
        throw YoutubeImportException(QStringLiteral("视频下载失败：") + result.standardError);
    }
    const QStringList files = filesOf(run.folder);
    // yt-dlp exited cleanly but no MP4 is there. If any file of this base name exists, the merge
    // step is reported; otherwise the video itself is reported missing.
    if (!QFileInfo(target).isFile()) {
        for (const QString& path : files) {
            if (QFileInfo(path).fileName().startsWith(run.baseName + u'.'))
                throw YoutubeImportException(
                    QStringLiteral("未找到已合并的 MP4 文件。请检查应用内置的 FFmpeg 是否完整。"));
        }
        throw YoutubeImportException(QStringLiteral("未找到已下载的视频文件。"));
    }
    // With the MP4 in place, the intermediate .webm, .m4a and format-tagged files of the same base
    // name are removed; the MP4 itself never matches.
    for (const QString& path : files) {
        if (youtube_download::shouldDeleteRedundantDownloadArtifact(path, target, run.baseName))
            QFile::remove(path);
    }
    Video downloaded = run.row;
    downloaded.filePath = target;
    downloaded.fileSize = QFileInfo(target).size();
    downloaded.importStatus = ImportStatus::processingSubtitle;
    auto storing = update(run, downloaded, true);
    co_await std::move(storing);
}

QCoro::Task<QString> YoutubeImportPipeline::ensureSubtitleProcessed(YoutubeImportRun& run)
{
    // If the video already has a working copy, its text is used and the server task id is dropped,
    // so a resumed run does not poll again. A read failure is only logged and falls through to
    // full processing.
    if (!run.row.filePath.isEmpty()) {
        std::optional<QString> existing;
        try {
            auto locating = m_subtitleStore.getCustomSubtitlePathForVideo(run.row.filePath);
            const QString path = co_await std::move(locating);
            if (QFileInfo(path).isFile())
                existing = readText(path);
        } catch (const std::exception& error) {
            qCDebug(lcLibrary).noquote() << QStringLiteral("YouTube import: working subtitles not read: ")
                    + formatErrorText(error);
        }
        if (existing) {
            if (!run.row.youtubeSubtitleTaskId.isEmpty()) {
                Video cleared = run.row;
                cleared.youtubeSubtitleTaskId.clear();
                auto clearing = update(run, cleared, false);
                co_await std::move(clearing);
            }
            co_return *existing;
        }
    }
    Video processing = run.row;
    processing.importStatus = ImportStatus::processingSubtitle;
    auto marking = update(run, processing, true);
    co_await std::move(marking);

    QString srt;
    if (run.isAutomatic) {
        // The task id can be empty here after an earlier failed poll cleared it. The task is then
        // submitted anew, and the status is set back to processingSubtitle because submitting sets
        // downloadingVideo.
        if (run.row.youtubeSubtitleTaskId.isEmpty()) {
            auto submitting = ensureAutoSubtitleTaskSubmitted(run);
            co_await std::move(submitting);
            Video again = run.row;
            again.importStatus = ImportStatus::processingSubtitle;
            auto remarking = update(run, again, true);
            co_await std::move(remarking);
        }
        // The poll error is kept and handled after the cancel check, so a cancel wins over a task
        // failure.
        std::optional<VttProcessingException> failed;
        try {
            // A cancel ends the polling at once rather than after the task.
            std::function<bool()> cancelled = [control = run.control] { return control->cancelled; };
            auto waiting = VttProcessingService::waitForTask(m_api, run.row.youtubeSubtitleTaskId, m_pollTiming,
                                                             std::move(cancelled));
            srt = co_await std::move(waiting);
        } catch (const VttProcessingException& error) {
            failed = error;
        }
        stopIfCancelled(run);
        if (failed) {
            // The exception decides whether the task id is dropped. If it is, a retry submits a
            // new task instead of polling the old one.
            if (failed->clearTask()) {
                Video cleared = run.row;
                cleared.youtubeSubtitleTaskId.clear();
                auto clearing = update(run, cleared, false);
                co_await std::move(clearing);
            }
            throw YoutubeImportException(VttProcessingService::formatErrorMessage(*failed));
        }
        // The id is cleared before the working copy is written. If the run stops between the two,
        // the next run finds no copy and no task id, and submits again.
        Video done = run.row;
        done.youtubeSubtitleTaskId.clear();
        auto clearing = update(run, done, false);
        co_await std::move(clearing);
        if (!run.row.filePath.isEmpty()) {
            // Text that parses to cues is saved through the subtitle store. Text with no cue is
            // written as it came to the working copy's path, so the server's answer is still kept.
            const std::optional<QList<SubtitleCue>> cues = SubtitleEditorService::parseSrtString(srt);
            if (cues && !cues->isEmpty()) {
                stopIfCancelled(run);
                auto saving = m_subtitleStore.saveCustomSubtitle(run.row.filePath, *cues);
                co_await std::move(saving);
            } else {
                auto locating = m_subtitleStore.getCustomSubtitlePathForVideo(run.row.filePath);
                const QString path = co_await std::move(locating);
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(srt.toUtf8()) < 0)
                    throw AppError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            }
        }
        co_return srt;
    }

    // Manual subtitles need no server: the raw WebVTT file is normalized into the working copy
    // locally. A result of none means normalization failed.
    auto normalizing = m_subtitleStore.normalizeOriginalSubtitleForVideo(run.row.filePath, run.row.rawVttPath);
    const std::optional<SubtitleNormalizationResult> normalized = co_await std::move(normalizing);
    stopIfCancelled(run);
    if (!normalized)
        throw YoutubeImportException(QStringLiteral("人工字幕标准化失败。"));
    co_return readText(normalized->customSubtitlePath);
}

QCoro::Task<void> YoutubeImportPipeline::ensureUploaded(YoutubeImportRun& run, QString srtText)
{
    // The row shows uploading during all the server calls below.
    Video uploading = run.row;
    uploading.importStatus = ImportStatus::uploading;
    auto marking = update(run, uploading, true);
    co_await std::move(marking);

    // A row deleted under the run (its updates matched nothing) is never
    // registered or written again.
    auto looking = m_videos.getVideoById(run.row.id);
    const std::optional<Video> stored = co_await std::move(looking);
    stopIfCancelled(run);
    if (!stored) {
        qCInfo(lcLibrary).noquote() << QStringLiteral("YouTube import: row gone, run stopped: ") + run.row.id;
        run.control->cancelled = true;
        throw YoutubeImportCancelled();
    }

    // The pseudo hash is built from the file name, the size and the duration in ms, the same
    // values sent when creating the video. A later listing can therefore match it by hash.
    const qint64 durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(run.row.duration).count();
    const QString hash = StudyRepository::computePseudoHash(run.row.fileName, run.row.fileSize, durationMs);
    std::optional<QString> serverId;
    try {
        auto listing = m_study.listVideos(run.profileId);
        const QList<nlohmann::ordered_json> videos = co_await std::move(listing);
        // An existing server video with the same file name or the same hash is reused, and the
        // first match wins. A failed listing is only logged and leads to creating a new one.
        for (const nlohmann::ordered_json& video : videos) {
            if (!video.is_object())
                continue;
            if (textMember(video, "file_name") == run.row.fileName || textMember(video, "hash") == hash) {
                serverId = textMember(video, "id");
                break;
            }
        }
    } catch (const std::exception& error) {
        qCDebug(lcLibrary).noquote() << QStringLiteral("YouTube import: server list not read: ")
                + formatErrorText(error);
    }
    stopIfCancelled(run);
    // An empty id from the server counts as no match.
    if (serverId && serverId->isEmpty())
        serverId.reset();
    if (!serverId) {
        CreateStudyVideoRequest request;
        request.profileId = run.profileId;
        request.fileName = run.row.fileName;
        request.fileSize = run.row.fileSize;
        request.durationMs = durationMs;
        request.hash = hash;
        request.title = run.row.title;
        auto creating = m_study.createVideo(request);
        const std::optional<nlohmann::ordered_json> created = co_await std::move(creating);
        const auto id = created && created->is_object() ? created->find("id")
                                                        : nlohmann::ordered_json::const_iterator();
        if (!created || !created->is_object() || id == created->end() || !id->is_string()
            || id->get<std::string>().empty())
            throw YoutubeImportException(QStringLiteral("在服务器创建视频失败。"));
        serverId = QString::fromStdString(id->get<std::string>());
        // Only a video this run created is remembered, so a cancel deletes that one but never a
        // video found in the listing.
        run.createdServerId = *serverId;
        stopIfCancelled(run);
    }
    // The subtitle is stored as the edited subtitle in the run's upload language, and then the
    // audio is added; each call checks for a cancel before the next.
    auto sendingSubtitle = m_study.upsertEditedSubtitle(*serverId, srtText, run.uploadLanguage,
                                                        QStringLiteral("Custom"));
    co_await std::move(sendingSubtitle);
    stopIfCancelled(run);
    auto sendingAudio = m_study.addAudio(*serverId);
    co_await std::move(sendingAudio);
    stopIfCancelled(run);

    // The server's row is saved before the local one goes, so that no
    // failure between the two leaves the import without a row.
    const QString oldId = run.row.id;
    Video registered = run.row;
    registered.id = *serverId;
    registered.hash = hash;
    registered.importStatus = ImportStatus::ready;
    registered.updatedAt = IsoDateTime::nowLocal();
    // The server id joins rowIds before the save, so a cancel from here on removes the new row as
    // well.
    run.rowIds.insert(registered.id);
    auto saving = m_videos.saveVideo(registered);
    co_await std::move(saving);
    stopIfCancelled(run);
    // The report below carries oldId, so the screen replaces the local row instead of showing both
    // rows.
    auto removing = m_videos.deleteVideo(oldId, false);
    co_await std::move(removing);
    stopIfCancelled(run);
    run.row = registered;
    if (run.onProgress)
        run.onProgress(YoutubeImportProgress{registered, oldId, std::nullopt});
}

QCoro::Task<void> YoutubeImportPipeline::discardDownloads(VideoRepository& videos, const YoutubeImportRun& run)
{
    // What the tools left and what the run wrote goes. Files another row
    // still uses stay, and when that row is the same video only partial
    // downloads go. Every space downloads into the one folder under the same
    // names, so the rows of all spaces count.
    const QString idOrBase = !run.row.youtubeVideoId.isEmpty() ? run.row.youtubeVideoId : run.baseName;
    // Each stem ends in a dot, so base "vid" matches "vid.mp4" but not "vid2.mp4". An unsafe
    // subtitle code adds no subtitle stem.
    QStringList stems;
    if (!run.baseName.isEmpty())
        stems << run.baseName + u'.';
    if (!idOrBase.isEmpty() && youtube_download::isSafeLanguageCode(run.subtitleCode))
        stems << FilenameSanitizer::youtubeVttFilename(idOrBase, run.subtitleCode) + u'.';
    QSet<QString> used;
    bool sameVideoKept = false;
    try {
        auto listing = videos.getDataSpaces();
        // The run's own space is added when the list lacks it, so rows in that space are counted
        // too.
        QStringList spaces = co_await std::move(listing);
        if (!spaces.contains(run.row.dataSpace))
            spaces << run.row.dataSpace;
        QList<Video> rows;
        for (const QString& space : std::as_const(spaces)) {
            auto loading = videos.getAllVideos(space);
            rows << co_await std::move(loading);
        }
        for (const Video& row : std::as_const(rows)) {
            // The run's own rows protect no files, since they are about to be deleted.
            if (run.rowIds.contains(row.id))
                continue;
            // Paths are trimmed and cleaned so that they compare equal to the cleaned folder paths
            // tested below.
            used << QDir::cleanPath(row.filePath.trimmed()) << QDir::cleanPath(row.rawVttPath.trimmed());
            // Another row counts as the same video when its youtubeImportBaseName equals the run's
            // base name.
            sameVideoKept = sameVideoKept || (!run.baseName.isEmpty() && row.youtubeImportBaseName == run.baseName);
        }
    } catch (const std::exception& error) {
        // If the rows cannot be read, the code acts as if the same video were kept elsewhere, so
        // only partial downloads are removed.
        sameVideoKept = true;
        qCWarning(lcLibrary).noquote() << QStringLiteral("YouTube import: rows not read before removing downloads: ")
                + formatErrorText(error);
    }
    for (const QString& path : filesOf(run.folder)) {
        const QString name = QFileInfo(path).fileName();
        const bool ours = std::any_of(stems.cbegin(), stems.cend(),
                                      [&name](const QString& stem) { return name.startsWith(stem); });
        if (!ours || used.contains(QDir::cleanPath(path)))
            continue;
        // Partial files are yt-dlp's .part and .ytdl files, fragment files and intermediate stream
        // files.
        const bool partial = name.endsWith(QStringLiteral(".part")) || name.endsWith(QStringLiteral(".ytdl"))
            || name.contains(QStringLiteral(".part-Frag")) || youtube_download::isIntermediateDownloadArtifact(name);
        if (sameVideoKept && !partial)
            continue;
        // A file that cannot be removed is logged and left in place.
        if (!QFile::remove(path))
            qCWarning(lcLibrary).noquote() << QStringLiteral("YouTube import: download not removed: ") + path;
    }
}

// Files go first, then each of the run's rows, then the server video the run created. Each failure
// is logged without stopping the remaining steps.
QCoro::Task<void> YoutubeImportPipeline::discardCancelled(YoutubeImportRun& run)
{
    // The tools are stopped (their whole process tree).
    auto discarding = discardDownloads(m_videos, run);
    co_await std::move(discarding);
    for (const QString& id : std::as_const(run.rowIds)) {
        try {
            auto removing = m_videos.deleteVideo(id, false);
            co_await std::move(removing);
        } catch (const std::exception& error) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("YouTube import: row %1 not removed after a cancel: ").arg(id)
                    + formatErrorText(error);
        }
    }
    // An empty id means the run created no server video, so nothing is deleted on the server.
    if (!run.createdServerId.isEmpty()) {
        try {
            auto unregistering = m_study.deleteVideo(run.createdServerId);
            co_await std::move(unregistering);
        } catch (const std::exception& error) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("YouTube import: server video %1 not removed: ").arg(run.createdServerId)
                    + formatErrorText(error);
        }
    }
    qCInfo(lcLibrary).noquote() << QStringLiteral("YouTube import: cancelled run of %1 discarded")
                                       .arg(run.rowIds.values().join(QStringLiteral(", ")));
}

} // namespace parlowen
