/*
 * Starts, resumes, retries, cancels and cleans up online imports around YoutubeImportPipeline.
 * Each run gets a YoutubeImportRunControl that m_runs stores under every row id the run writes, so
 * cancelImport can find it by the old or the new id. The m_activeKeys entries, "dataSpace/id"
 * strings, keep two runs from working on the same video at once. importFromYouTube and
 * resumeYouTubeImport each build a Run and its setup task, and hand both to finishRun. finishRun
 * runs the pipeline and then marks the row failed or discards it, releases the keys and calls
 * endRun.
 */
#include "features/library/application/youtube_import_service.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/logging/log_categories.h"
#include "core/preferences/language_preferences_service.h"
#include "core/process/process_runner.h"
#include "core/storage/app_path_service.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/filename_sanitizer.h"
#include "features/library/application/youtube_download_files.h"
#include "features/library/data/ytdlp_service.h"
#include "domain/video_repository.h"

#include <QDateTime>
#include <QDebug>

#include <exception>

namespace parlowen {

namespace {

// Values stored in youtubeSubtitleSource; startResume reads kAuto back to restore isAutomatic.
const QString kAuto = QStringLiteral("auto");
const QString kManual = QStringLiteral("manual");
const QString kBusyNew = QStringLiteral("该视频已有导入任务在运行。");
const QString kBusyResume = QStringLiteral("该导入任务已在运行。");

// The key is the data space and an id joined by a slash, so the same id in two spaces gives two
// keys.
QString keyOf(const QString& dataSpace, const QString& id)
{
    return dataSpace + u'/' + id;
}

} // namespace

YoutubeImportService::YoutubeImportService(ApiClient& api, LanguagePreferencesService& languages,
                                           StudyRepository& study, VideoRepository& videos, YtdlpService& ytdlp,
                                           AppPathService& paths, const SubtitleEditorService& subtitleStore)
    : m_languages(languages)
    , m_videos(videos)
    , m_ytdlp(ytdlp)
    , m_paths(paths)
    , m_pipeline({api, study, videos, ytdlp, subtitleStore})
{}

// Keys by the YouTube video id once it is known, so two rows of one video in a space share a key,
// and falls back to the row id before the probe.
QString YoutubeImportService::runKey(const Video& video)
{
    return keyOf(video.dataSpace, video.youtubeVideoId.isEmpty() ? video.id : video.youtubeVideoId);
}

bool YoutubeImportService::isActive(const Video& video) const
{
    // Also checks the row-id key, because a new import holds the key of its placeholder id until
    // the probe names the video.
    return m_activeKeys.contains(runKey(video)) || m_activeKeys.contains(keyOf(video.dataSpace, video.id));
}

std::optional<QString> YoutubeImportService::resumeAvailabilityIssue(const Video& video) const
{
    const bool videoAbsent = !YoutubeImportPipeline::isPresent(video.filePath);
    // The download tools are only asked about when a piece is missing: the video id, subtitle
    // language, base name, raw subtitle file or video file. A row that has all of them resumes
    // without them.
    const bool needsTools = video.youtubeVideoId.isEmpty() || video.youtubeSubtitleLang.isEmpty()
        || video.youtubeImportBaseName.isEmpty() || !YoutubeImportPipeline::isPresent(video.rawVttPath) || videoAbsent;
    if (!needsTools)
        return std::nullopt;
    return m_ytdlp.availabilityIssueMessage(videoAbsent);
}

// The row id is registered before any await, so a cancel that arrives while the row is still being
// saved finds the run.
std::shared_ptr<YoutubeImportRunControl> YoutubeImportService::beginRun(Run& run, const QString& rowId)
{
    run.control = std::make_shared<YoutubeImportRunControl>();
    run.rowIds.insert(rowId);
    m_runs.insert(rowId, run.control);
    return run.control;
}

void YoutubeImportService::endRun(Run& run)
{
    for (const QString& id : std::as_const(run.rowIds)) {
        // An entry is removed only if it still points at this run's control, so a later run
        // registered under the same id keeps its entry.
        if (m_runs.value(id) == run.control)
            m_runs.remove(id);
        // A cancel that comes after the row took the server's id deletes that row.
        if (!run.control->cancelled && id != run.row.id && run.row.importStatus == ImportStatus::ready)
            m_finishedRows.insert(id, run.row);
    }
    // finished is set only for a ready run that was not cancelled; cancelImport returns it.
    if (!run.control->cancelled && run.row.importStatus == ImportStatus::ready)
        run.control->finished = run.row;
    // over stops later cancels from waiting, and ended wakes any cancel that is waiting now.
    run.control->over = true;
    Q_EMIT run.control->ended();
}

QCoro::Task<std::optional<Video>> YoutubeImportService::cancelImport(QString rowId, std::chrono::milliseconds limit)
{
    // A cancel that names the replaced local id of a finished run gets the ready row back, not
    // nothing.
    if (const auto done = m_finishedRows.constFind(rowId); done != m_finishedRows.cend())
        co_return *done;
    const std::shared_ptr<YoutubeImportRunControl> control = m_runs.value(rowId);
    // No run under this id: there is nothing to stop.
    if (!control)
        co_return std::nullopt;
    qCInfo(lcLibrary).noquote() << QStringLiteral("YouTube import: cancelling the run of ") + rowId;
    control->cancelled = true;
    // Killing the run's processes ends any download that is running instead of waiting for it; the
    // flag stops the steps between them.
    control->processes->cancel();
    // If the run has already ended there is no signal to wait for; otherwise the wait lasts at
    // most `limit`.
    if (!control->over) {
        auto ending = signalOnce(control.get(), &YoutubeImportRunControl::ended, limit);
        co_await std::move(ending);
    }
    co_return control->finished;
}

// Returns true when the run was cancelled and its traces were removed, and false when the row was
// written as failed with `failure`.
QCoro::Task<bool> YoutubeImportService::settleStoppedRun(Run& run, QString failure)
{
    if (run.control->cancelled) {
        auto discarding = m_pipeline.discardCancelled(run);
        co_await std::move(discarding);
        co_return true;
    }
    auto failing = m_pipeline.markFailed(run, std::move(failure));
    co_await std::move(failing);
    co_return false;
}

QCoro::Task<YtdlpProbeResult> YoutubeImportService::ensureProbeMetadata(QString link,
                                                                        std::shared_ptr<ProcessCancellation> cancel)
{
    auto probing = m_ytdlp.probe(link, std::move(cancel));
    std::optional<YtdlpProbeResult> probe = co_await std::move(probing);
    // An empty probe reports the tool availability message when there is one, or a generic
    // metadata failure otherwise.
    if (!probe) {
        throw YoutubeImportException(
            m_ytdlp.availabilityIssueMessage().value_or(QStringLiteral("获取视频元数据失败。请检查链接或更新应用。")));
    }
    co_return *probe;
}

QCoro::Task<Video> YoutubeImportService::importFromYouTube(ProgressCallback onProgress, SubtitlePicker picker,
                                                           qint64 profileId, QString link)
{
    // Without a target language preference, "en" is used.
    const QString language = m_languages.getTargetLanguageCode().value_or(QStringLiteral("en"));
    Run run;
    run.onProgress = std::move(onProgress);
    run.profileId = profileId;
    run.link = link;
    run.folder = m_paths.getSubdirectory(kFolder);

    const IsoDateTime now = IsoDateTime::nowLocal();
    Video placeholder;
    // The local id is the prefix plus the current epoch milliseconds; the pipeline later replaces
    // it with the server id.
    placeholder.id = YoutubeImportPipeline::kLocalIdPrefix + QString::number(QDateTime::currentMSecsSinceEpoch());
    placeholder.title = kPlaceholderTitle;
    placeholder.createdAt = now;
    placeholder.updatedAt = now;
    placeholder.dataSpace = DataSpace::forProfile(profileId);
    placeholder.importSource = ImportSource::youtube;
    placeholder.importStatus = ImportStatus::downloadingSubtitle;
    placeholder.youtubeUrl = link;
    beginRun(run, placeholder.id);
    run.row = placeholder;
    std::exception_ptr notSaved;
    try {
        auto saving = m_videos.saveVideo(placeholder);
        co_await std::move(saving);
    } catch (...) {
        notSaved = std::current_exception();
    }
    // The exception is kept and rethrown after endRun, so that m_runs loses the entry and any
    // waiting cancel is released.
    if (notSaved) {
        endRun(run);
        std::rethrow_exception(notSaved);
    }
    // No report after a cancel, so the caller does not show a row that is about to be removed.
    if (run.onProgress && !run.control->cancelled)
        run.onProgress(YoutubeImportProgress{placeholder, std::nullopt, std::nullopt});

    const QString placeholderKey = keyOf(placeholder.dataSpace, placeholder.id);
    // The run was registered and saved before this check, so a busy placeholder still leaves its
    // saved row behind when the run ends.
    if (m_activeKeys.contains(placeholderKey)) {
        endRun(run);
        throw YoutubeImportException(kBusyNew);
    }
    m_activeKeys.insert(placeholderKey);
    // `added` lists the keys this run holds. startNewImport swaps entries in it, and finishRun
    // releases whatever it lists at the end.
    QStringList added{placeholderKey};
    auto starting = startNewImport(run, std::move(picker), language, added);
    auto finishing = finishRun(run, std::move(starting), added);
    co_return co_await std::move(finishing);
}

QCoro::Task<void> YoutubeImportService::startNewImport(Run& run, SubtitlePicker picker, QString language,
                                                       QStringList& keys)
{
    const QString placeholderKey = keyOf(run.row.dataSpace, run.row.id);
    YoutubeImportPipeline::stopIfCancelled(run);
    auto probing = ensureProbeMetadata(run.link, run.control->processes);
    const YtdlpProbeResult probe = co_await std::move(probing);
    YoutubeImportPipeline::stopIfCancelled(run);
    const std::optional<QString> autoLanguage = YtdlpService::resolveSubtitleLang(language,
                                                                                  probe.automaticCaptionLanguages);
    const QList<YoutubeSubtitleOption> options = youtube_download::buildSubtitleOptions(probe, autoLanguage);
    if (options.isEmpty())
        throw YoutubeImportException(QStringLiteral("该视频没有可用字幕。"));
    std::optional<YoutubeSubtitleOption> chosen;
    // With a single option there is no question to ask. With several options and no picker,
    // `chosen` stays empty and the import ends as a cancelled selection.
    if (options.size() == 1) {
        chosen = options.first();
    } else if (picker) {
        auto picking = picker(options);
        chosen = co_await std::move(picking);
        YoutubeImportPipeline::stopIfCancelled(run);
    }
    if (!chosen)
        throw YoutubeImportException(QStringLiteral("已取消字幕选择。"));

    run.baseName = FilenameSanitizer::youtubeVideoFilename(probe.id);
    Video named = run.row;
    named.title = probe.title;
    named.fileName = run.baseName + QStringLiteral(".mp4");
    // A duration below one second, including a negative one, is stored as 0.
    named.duration = std::chrono::seconds(probe.durationSeconds < 1 ? 0 : probe.durationSeconds);
    named.youtubeVideoId = probe.id;
    named.youtubeSubtitleLang = chosen->languageCode;
    named.youtubeSubtitleSource = chosen->isAutomatic ? kAuto : kManual;
    named.youtubeImportBaseName = run.baseName;
    auto naming = m_pipeline.update(run, named, true);
    co_await std::move(naming);

    // Swaps the placeholder key for the video key. If another run already holds the video key, the
    // throw leaves that key out of `keys`, so finishRun does not release the other run's key.
    const QString videoKey = keyOf(run.row.dataSpace, probe.id);
    m_activeKeys.remove(placeholderKey);
    keys.removeAll(placeholderKey);
    if (m_activeKeys.contains(videoKey))
        throw YoutubeImportException(kBusyNew);
    m_activeKeys.insert(videoKey);
    keys << videoKey;

    run.subtitleCode = chosen->languageCode;
    run.uploadLanguage = language;
    run.isAutomatic = chosen->isAutomatic;
}

QCoro::Task<Video> YoutubeImportService::resumeYouTubeImport(ProgressCallback onProgress, qint64 profileId, Video video)
{
    const QString space = DataSpace::forProfile(profileId);
    // Uses the profile's data space rather than the row's, and the YouTube id when the row has
    // one, as runKey does.
    const QString key = keyOf(space, video.youtubeVideoId.isEmpty() ? video.id : video.youtubeVideoId);
    // The busy check comes before a run is created, so a refused resume does not register a run
    // and does not touch the row.
    if (m_activeKeys.contains(key))
        throw YoutubeImportException(kBusyResume);
    m_activeKeys.insert(key);

    Run run;
    run.onProgress = std::move(onProgress);
    run.profileId = profileId;
    run.row = video;
    run.link = video.youtubeUrl.trimmed();
    run.folder = m_paths.getSubdirectory(kFolder);
    beginRun(run, video.id);
    const QStringList keys{key};
    auto starting = startResume(run);
    auto finishing = finishRun(run, std::move(starting), keys);
    co_return co_await std::move(finishing);
}

QCoro::Task<void> YoutubeImportService::discardFailedImport(VideoRepository& videos, AppPathService& paths, Video video)
{
    // Ready rows and rows not imported from YouTube keep their files.
    if (!video.isYoutubeImport() || video.importStatus == ImportStatus::ready)
        co_return;
    Run run;
    run.row = video;
    run.rowIds.insert(video.id);
    try {
        run.folder = paths.getSubdirectory(kFolder);
    } catch (const std::exception& error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("YouTube import: folder not found, downloads stay: ")
                + formatErrorText(error);
        co_return;
    }
    // The base name comes from the row, then from the video id; with neither it stays empty.
    run.baseName = !video.youtubeImportBaseName.isEmpty() ? video.youtubeImportBaseName
        : !video.youtubeVideoId.isEmpty() ? FilenameSanitizer::youtubeVideoFilename(video.youtubeVideoId)
                                          : QString();
    run.subtitleCode = video.youtubeSubtitleLang;
    auto discarding = YoutubeImportPipeline::discardDownloads(videos, run);
    co_await std::move(discarding);
}

QCoro::Task<void> YoutubeImportService::startResume(Run& run)
{
    if (run.link.isEmpty())
        throw YoutubeImportException(QStringLiteral("无法继续：缺少 YouTube 链接。"));
    // Prefers the subtitle language stored on the row, then the preference, then "en".
    const QString language = !run.row.youtubeSubtitleLang.isEmpty()
        ? run.row.youtubeSubtitleLang
        : m_languages.getTargetLanguageCode().value_or(QStringLiteral("en"));
    // A row stopped before its probe has no video id, so the probe runs again here. Manual
    // subtitles are taken over automatic ones, and this naming is not reported.
    if (run.row.youtubeVideoId.isEmpty()) {
        auto probing = ensureProbeMetadata(run.link, run.control->processes);
        const YtdlpProbeResult probe = co_await std::move(probing);
        YoutubeImportPipeline::stopIfCancelled(run);
        const std::optional<QString> manual = YtdlpService::resolveSubtitleLang(language, probe.subtitleLanguages);
        const std::optional<QString> automatic = YtdlpService::resolveSubtitleLang(language,
                                                                                   probe.automaticCaptionLanguages);
        if (!manual && !automatic)
            throw YoutubeImportException(QStringLiteral("没有可用于继续导入的字幕。"));
        const QString baseName = FilenameSanitizer::youtubeVideoFilename(probe.id);
        Video named = run.row;
        named.title = probe.title;
        named.fileName = baseName + QStringLiteral(".mp4");
        named.youtubeVideoId = probe.id;
        named.youtubeSubtitleLang = manual ? *manual : *automatic;
        named.youtubeSubtitleSource = manual ? kManual : kAuto;
        named.youtubeImportBaseName = baseName;
        auto naming = m_pipeline.update(run, named, false);
        co_await std::move(naming);
    }
    run.baseName = !run.row.youtubeImportBaseName.isEmpty()
        ? run.row.youtubeImportBaseName
        : FilenameSanitizer::youtubeVideoFilename(run.row.youtubeVideoId);
    run.subtitleCode = !run.row.youtubeSubtitleLang.isEmpty() ? run.row.youtubeSubtitleLang : language;
    run.uploadLanguage = language;
    run.isAutomatic = run.row.youtubeSubtitleSource == kAuto;
}

// `starting` is awaited inside the try, so a setup failure takes the same failed-or-discarded path
// as a pipeline failure.
QCoro::Task<Video> YoutubeImportService::finishRun(Run& run, QCoro::Task<void> starting, const QStringList& keys)
{
    std::optional<QString> failure;
    std::exception_ptr error;
    try {
        co_await std::move(starting);
        auto piping = m_pipeline.complete(run);
        Video done = co_await std::move(piping);
        for (const QString& key : keys)
            m_activeKeys.remove(key);
        endRun(run);
        co_return done;
    } catch (const std::exception& caught) {
        failure = formatErrorText(caught);
        error = std::current_exception();
    }
    // Settling comes before the keys are released and endRun is called. This keeps another run off
    // the video until the row is marked failed or removed, and a waiting cancel wakes only after
    // the discard.
    auto settling = settleStoppedRun(run, *failure);
    // After a cancel the caller receives YoutubeImportCancelled, whatever error stopped the steps.
    if (co_await std::move(settling))
        error = std::make_exception_ptr(YoutubeImportCancelled());
    for (const QString& key : keys)
        m_activeKeys.remove(key);
    endRun(run);
    std::rethrow_exception(error);
}

QCoro::Task<Video> YoutubeImportService::retryYouTubeImport(ProgressCallback onProgress, qint64 profileId, Video video)
{
    if (video.importStatus != ImportStatus::failed)
        throw YoutubeImportException(QStringLiteral("仅可重试失败的导入任务。"));
    // Picks the first step that has work to do. With no subtitle file the run downloads subtitles
    // again; with the subtitle file but no video it downloads the video; with both it reprocesses
    // the subtitles.
    const bool vtt = YoutubeImportPipeline::isPresent(video.rawVttPath);
    const bool mp4 = YoutubeImportPipeline::isPresent(video.filePath);
    video.importStatus = !vtt ? ImportStatus::downloadingSubtitle
        : !mp4                ? ImportStatus::downloadingVideo
                              : ImportStatus::processingSubtitle;
    video.importError.clear();
    video.updatedAt = IsoDateTime::nowLocal();
    // The new status and the cleared error are stored before the resume starts, so a refused
    // resume still leaves the row out of the failed state.
    auto updating = m_videos.updateVideo(video);
    co_await std::move(updating);
    auto resuming = resumeYouTubeImport(std::move(onProgress), profileId, std::move(video));
    co_return co_await std::move(resuming);
}

} // namespace parlowen
