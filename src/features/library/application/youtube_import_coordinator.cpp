/*
 * Connects the screen's callbacks to the import service. Each action builds the tools on first
 * use, awaits the service call and ends in one snack. Every callback that can run after an await
 * checks a QPointer first, so nothing touches the coordinator once its parent screen has gone.
 * Progress from the service becomes row updates in the notifier and per-row download bars. Each
 * call holds the shared Tools, so a running import keeps its service alive after the screen
 * closes. Resuming walks the unfinished rows one at a time; m_resuming turns away a second pass.
 */
#include "features/library/application/youtube_import_coordinator.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/library/application/library_notifier.h"
#include "features/library/data/ytdlp_service.h"
#include "domain/video_repository.h"

#include <QDebug>

#include <exception>

namespace parlowen {

YoutubeImportCoordinator::YoutubeImportCoordinator(Dependencies dependencies, Screen screen, QObject* screenObject)
    : QObject(screenObject)
    , m_deps(std::move(dependencies))
    , m_screen(std::move(screen))
{}

std::shared_ptr<YoutubeImportCoordinator::Tools> YoutubeImportCoordinator::ensureTools()
{
    // Built lazily and only once. The runner is made first because the service is constructed
    // around a reference to it.
    if (!m_tools) {
        auto tools = std::make_shared<Tools>();
        tools->ytdlp = m_deps.makeYtdlp();
        tools->service = m_deps.makeService(*tools->ytdlp);
        m_tools = std::move(tools);
    }
    return m_tools;
}

void YoutubeImportCoordinator::snack(const QString& text)
{
    if (m_screen.showSnack)
        m_screen.showSnack(text);
}

YoutubeImportService::ProgressCallback YoutubeImportCoordinator::progressCallback()
{
    // The service may call this callback after the coordinator has been deleted. It therefore
    // captures a QPointer and the raw notifier pointer rather than this.
    QPointer<YoutubeImportCoordinator> self(this);
    LibraryNotifier* notifier = m_deps.notifier;
    return [self, notifier](const YoutubeImportProgress& progress) {
        // The screen has gone: the rows are written all the same.
        if (!self || !notifier)
            return;
        const auto& showShare = self->m_screen.showDownloadProgress;
        // A fraction is a mid-download tick: only the bar moves, and the row is not written to the
        // notifier.
        if (progress.downloadFraction) {
            if (showShare)
                showShare(progress.video.id, progress.downloadFraction);
            return;
        }
        // Any other report clears the bar unless the row is still downloading its video. For
        // example, a switch to processingSubtitle removes the bar.
        if (showShare && progress.video.importStatus != ImportStatus::downloadingVideo)
            showShare(progress.video.id, std::nullopt);
        // When the run moved the row from its local id to the server id, the old id's bar is
        // cleared. The notifier then swaps the row in place instead of adding a second one.
        if (progress.replacedId) {
            if (showShare)
                showShare(*progress.replacedId, std::nullopt);
            notifier->replaceVideoId(*progress.replacedId, progress.video);
        } else {
            notifier->upsertVideoInState(progress.video);
        }
    };
}

std::optional<qint64> YoutubeImportCoordinator::profileForNewImport()
{
    // A missing profile callback counts as signed out.
    const std::optional<qint64> profile = m_deps.currentProfileId ? m_deps.currentProfileId() : std::nullopt;
    if (!profile)
        snack(kSignInFirst);
    return profile;
}

QCoro::Task<void> YoutubeImportCoordinator::startImport(QString link, qint64 profileId)
{
    QPointer<YoutubeImportCoordinator> self(this);
    const std::shared_ptr<Tools> tools = ensureTools();
    // Checked before the service is called, so a missing tool ends with its message alone.
    if (const std::optional<QString> missing = tools->ytdlp->availabilityIssueMessage(true)) {
        snack(*missing);
        co_return;
    }
    // The picker goes through the coordinator, so that a screen that has
    // gone picks nothing.
    YoutubeImportService::SubtitlePicker picker =
        [self](QList<YoutubeSubtitleOption> options) -> QCoro::Task<std::optional<YoutubeSubtitleOption>> {
        if (!self || !self->m_screen.pickSubtitle)
            co_return std::nullopt;
        auto picking = self->m_screen.pickSubtitle(std::move(options));
        co_return co_await std::move(picking);
    };
    QString message;
    // The service's own exception already carries a message ready to show. Any other error gets a
    // generic failure prefix. Exactly one snack follows in every case.
    try {
        auto importing = tools->service->importFromYouTube(progressCallback(), std::move(picker), profileId, link);
        co_await std::move(importing);
        message = QStringLiteral("YouTube 视频导入成功！");
    } catch (const YoutubeImportException& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QStringLiteral("导入失败：") + formatErrorText(error);
    }
    // The screen may have closed during the import; the message is then dropped.
    if (self)
        self->snack(message);
}

QCoro::Task<void> YoutubeImportCoordinator::retryImport(Video video)
{
    QPointer<YoutubeImportCoordinator> self(this);
    // Reads the profile directly rather than through profileForNewImport, but shows the same
    // sign-in snack when there is none.
    const std::optional<qint64> profile = m_deps.currentProfileId ? m_deps.currentProfileId() : std::nullopt;
    if (!profile) {
        snack(kSignInFirst);
        co_return;
    }
    const std::shared_ptr<Tools> tools = ensureTools();
    QString message;
    try {
        auto retrying = tools->service->retryYouTubeImport(progressCallback(), *profile, std::move(video));
        co_await std::move(retrying);
        message = QStringLiteral("YouTube 导入重试成功！");
    } catch (const YoutubeImportException& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QStringLiteral("重试失败：") + formatErrorText(error);
    }
    if (self)
        self->snack(message);
}

QCoro::Task<Video> YoutubeImportCoordinator::cancelImport(Video video)
{
    // The service outlives the screen while its run winds down.
    const std::shared_ptr<Tools> tools = ensureTools();
    auto cancelling = tools->service->cancelImport(video.id);
    const std::optional<Video> finished = co_await std::move(cancelling);
    // When the service returns no finished row, the caller gets back the row it passed in, so
    // there is always a row to delete.
    co_return finished.value_or(video);
}

QCoro::Task<void> YoutubeImportCoordinator::resumePendingImports(qint64 profileId)
{
    // A call made while a pass is running returns at once. The flag is reset at the end of the
    // pass only if the coordinator still exists.
    if (m_resuming)
        co_return;
    m_resuming = true;
    QPointer<YoutubeImportCoordinator> self(this);
    const std::shared_ptr<Tools> tools = ensureTools();
    const QString space = DataSpace::forProfile(profileId);
    QList<Video> rows;
    try {
        // If the read fails, rows stays empty and the pass resumes nothing.
        auto loading = m_deps.videos->getAllVideos(space);
        rows = co_await std::move(loading);
    } catch (const std::exception& error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("ResumeCoordinator: rows not read: ") + formatErrorText(error);
    }
    QList<Video> pending;
    for (const Video& row : rows) {
        // Only online-import rows stopped in a middle state are resumed. Ready, idle and failed
        // rows are left for the learner; a failed row goes through retryImport.
        if (row.isYoutubeImport() && row.importStatus != ImportStatus::ready && row.importStatus != ImportStatus::idle
            && row.importStatus != ImportStatus::failed)
            pending << row;
    }
    if (!pending.isEmpty()) {
        qCInfo(lcLibrary).noquote()
            << QStringLiteral("=== ResumeCoordinator: %1 pending imports in %2 ===").arg(pending.size()).arg(space);
    }
    // Each import is awaited to its end before the next row is looked at, so at most one resumed
    // import runs at a time within a pass.
    for (const Video& row : pending) {
        if (!self)
            co_return;
        // Skips a row whose run is already going in this service, for example one the learner
        // retried while this pass was waiting.
        if (tools->service->isActive(row)) {
            qCInfo(lcLibrary).noquote() << QStringLiteral("ResumeCoordinator: skipping ")
                    + YoutubeImportService::runKey(row) + QStringLiteral(" (already active)");
            continue;
        }
        // A row deleted or changed since the list was read is left alone.
        std::optional<Video> current;
        try {
            auto reading = m_deps.videos->getVideoById(row.id, space);
            current = co_await std::move(reading);
        } catch (const std::exception& error) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("ResumeCoordinator: row not read: ") + formatErrorText(error);
        }
        if (!self)
            co_return;
        // The row is read again after the earlier awaits. Example: listed as downloadingVideo but
        // now ready, so it is skipped. A deleted row, or one whose run became active meanwhile, is
        // skipped too.
        if (!current || current->importStatus != row.importStatus || tools->service->isActive(*current)) {
            qCInfo(lcLibrary).noquote() << QStringLiteral("ResumeCoordinator: skipping ") + row.id
                    + QStringLiteral(" (deleted or changed)");
            continue;
        }
        // Rows whose tools are missing stay pending for a later pass instead of being marked
        // failed.
        if (const std::optional<QString> missing = tools->service->resumeAvailabilityIssue(row)) {
            qCInfo(lcLibrary).noquote() << QStringLiteral("ResumeCoordinator: skipping ") + row.id
                    + QStringLiteral(" until tools are available - ") + *missing;
            continue;
        }
        // A failed resume is only logged, and the loop goes on with the next row; resumed imports
        // show no snack.
        try {
            auto resuming = tools->service->resumeYouTubeImport(progressCallback(), profileId, row);
            co_await std::move(resuming);
        } catch (const std::exception& error) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("ResumeCoordinator: failed to resume ") + row.id
                    + QStringLiteral(": ") + formatErrorText(error);
        }
    }
    if (self)
        self->m_resuming = false;
}

} // namespace parlowen
