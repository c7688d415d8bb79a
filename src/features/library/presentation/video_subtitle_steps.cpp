/*
 * Connects the library page's subtitle entries to VideoSubtitleOperations. Three signal
 * connections keep the row state in step with the operations: the list model's MKV export flag and
 * fraction, the page's regeneration status, and the view's row cancel request, which becomes a
 * cancel by video id. Each of the four steps it fills first checks that the page still exists. It
 * then passes the video to the matching operation, with file dialogs from dialogsOf and a message
 * sink from snacksOver, and awaits it. The import step also passes a confirmation that shows a
 * question dialog as a library route.
 */
#include "features/library/presentation/video_subtitle_steps.h"

#include "features/library/application/video_subtitle_operations.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "platform/widgets/qt_file_dialogs.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QPointer>

#include <memory>

namespace parlowen {

namespace {

// Snack bars over `context` while it is shown.
VideoSubtitleOperations::Say snacksOver(QWidget* context)
{
    // The closure can outlive the widget. Once the widget is destroyed, the guard reads null and
    // messages are dropped instead of reaching a dangling pointer.
    QPointer<QWidget> guard(context);
    return [guard](const QString& text) {
        if (!guard)
            return;
        // When ensureFor answers null, the message is dropped.
        if (SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(guard))
            snacks->showSnackBar(text);
    };
}

// "导入字幕": whether to overwrite the working copy; true only for "继续".
QCoro::Task<bool> confirmImport(QPointer<QWidget> context, QString videoId)
{
    // The context may be gone by the time the operation asks. Then no dialog is shown and the
    // import counts as declined.
    if (!context)
        co_return false;
    CompactAlertDialog* dialog = makeQuestionDialog(context, QStringLiteral("importSubtitleConfirmation"),
                                                    QStringLiteral("导入字幕"),
                                                    QStringLiteral("导入新的字幕会覆盖当前字幕并重新过滤，是否继续？"),
                                                    QStringLiteral("继续"), QStringLiteral("continueButton"));
    // The route carries the video id next to the route name.
    RouteSettings settings{kImportSubtitleConfirmationRoute, videoId};
    auto showing = showLibraryRoute(context, dialog, std::move(settings), RouteInfo::Kind::Dialog);
    const int answer = co_await std::move(showing);
    // Any result other than Accepted, such as a rejection or a close, answers false and leaves the
    // working copy alone.
    co_return answer == QDialog::Accepted;
}

// The page's file dialogs, else the system's over the page; alive while the step runs.
std::shared_ptr<FileDialogs> dialogsOf(VideoLibraryPage* page)
{
    // The page's own dialogs are wrapped with a no-op deleter, so the step never deletes what the
    // page lends. The fallback QtFileDialogs is owned by the shared pointer and freed when the
    // last holder releases it.
    if (FileDialogs* lent = page->fileDialogs())
        return std::shared_ptr<FileDialogs>(lent, [](FileDialogs*) {});
    return std::make_shared<QtFileDialogs>(page);
}

} // namespace

void addSubtitleSteps(VideoLibraryPage* page, VideoSubtitleOperations* operations, VideoLibrarySteps& steps)
{
    // The steps are stored and can run after this call returns, possibly after the page is gone,
    // so each one checks this guard before touching anything.
    QPointer<VideoLibraryPage> guard(page);
    // With page as the context object, the connection ends when the page is destroyed. The raw
    // page pointer in the lambda is therefore only used while the page exists.
    QObject::connect(operations, &VideoSubtitleOperations::mkvExportChanged, page,
                     [page, operations](const QString& videoId) {
                         // The signal carries only the id; both the exporting flag and the
                         // fraction are read fresh from operations on each change.
                         VideoListModel* model = page->videoList()->videoModel();
                         model->setMkvExporting(videoId, operations->isExportingMkv(videoId));
                         model->setMkvExportFraction(videoId, operations->mkvExportFraction(videoId));
                     });
    QObject::connect(operations, &VideoSubtitleOperations::regeneratingStatusChanged, page,
                     [page, operations](const QString& videoId) {
                         page->setRegeneratingStatus(videoId, operations->regeneratingStatus(videoId));
                     });
    // The view reports a row, which is mapped to a video id through the model's current list. A
    // row outside it, such as -1 or a row removed meanwhile, is ignored.
    QObject::connect(page->videoList(), &VideoListView::cancelMkvExportRequested, operations,
                     [page, operations](int row) {
                         const QList<Video>& videos = page->videoList()->videoModel()->videos();
                         if (row >= 0 && row < videos.size())
                             operations->cancelMkvExport(videos.at(row).id);
                     });

    // The context is also held as a QPointer for the confirmation, because the operation may ask
    // only after earlier awaits.
    steps.importSubtitle = [guard, operations](QWidget* context, Video video) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        QPointer<QWidget> asked(context);
        const QString videoId = video.id;
        VideoSubtitleOperations::Confirm confirm = [asked, videoId] { return confirmImport(asked, videoId); };
        // The local shared pointer keeps a fallback QtFileDialogs alive across the co_await, while
        // the operation works with the raw pointer from get().
        const std::shared_ptr<FileDialogs> dialogs = dialogsOf(guard);
        auto running = operations->importSubtitle(std::move(video), std::move(confirm), dialogs.get(),
                                                  snacksOver(context));
        co_await std::move(running);
    };
    steps.exportSubtitle = [guard, operations](QWidget* context, Video video) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        const std::shared_ptr<FileDialogs> dialogs = dialogsOf(guard);
        auto running = operations->exportSubtitle(std::move(video), dialogs.get(), snacksOver(context));
        co_await std::move(running);
    };
    steps.exportMkv = [guard, operations](QWidget* context, Video video) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        const std::shared_ptr<FileDialogs> dialogs = dialogsOf(guard);
        auto running = operations->exportMkv(std::move(video), dialogs.get(), snacksOver(context));
        co_await std::move(running);
    };
    // Regeneration takes no file dialogs, only the message sink over the context.
    steps.regenerateSubtitles = [guard, operations](QWidget* context, Video video) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto running = operations->regenerateSubtitles(std::move(video), snacksOver(context));
        co_await std::move(running);
    };
}

} // namespace parlowen
