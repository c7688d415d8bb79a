#include "features/library/presentation/video_library_page.h"

#include "core/async/task.h"
#include "features/library/application/library_home_service.h"
#include "features/library/presentation/library_dialogs.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"
#include "shared/widgets/compact_alert_dialog.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>

// The page's side of deleting a row, a running online import's included:
// its "取消" with its own question, its download's progress and the stop
// before the delete.

namespace parlowen {

void VideoLibraryPage::setImportDownloadProgress(const QString& videoId, std::optional<double> fraction)
{
    m_videoList->videoModel()->setImportDownloadFraction(videoId, fraction);
}

void VideoLibraryPage::cancelImportOfRow(int row)
{
    const VideoListModel& model = *m_videoList->videoModel();
    if (row < 0 || row >= model.rowCount())
        return;
    spawn(QStringLiteral("VideoLibraryPage"), askToCancelImport(model.videos().at(row)));
}

QCoro::Task<void> VideoLibraryPage::askToCancelImport(Video video)
{
    QPointer<VideoLibraryPage> self(this);
    auto* dialog = new CompactAlertDialog(this);
    dialog->setObjectName(QStringLiteral("cancelImportDialog"));
    dialog->setTitle(QStringLiteral("取消导入？"));
    dialog->setContentText(QStringLiteral("下载会停止，已下载的部分和这条导入记录都会删除。"));
    // Keeping the run is the safe answer, so Return and Escape give it.
    dialog->addAction(QStringLiteral("继续导入"), QDialog::Rejected)
        ->setObjectName(QStringLiteral("keepImportingButton"));
    QPushButton* stop = dialog->addAction(QStringLiteral("取消导入"));
    stop->setObjectName(QStringLiteral("cancelImportButton"));
    CompactAlertDialog::styleAsDangerTextButton(stop);
    QPointer<CompactAlertDialog> guard(dialog);
    connect(stop, &QPushButton::clicked, this, [self, guard, video] {
        if (!self || !guard)
            return;
        // The run may have ended while the question was open: a video it
        // finished is not deleted by a cancel.
        Video target = video;
        for (const Video& shown : self->m_videoList->videoModel()->videos()) {
            if (shown.id == video.id)
                target = shown;
        }
        if (!target.isImportInProgress()) {
            guard->reject();
            return;
        }
        // One stop per question; the dialog closes once the row is gone.
        guard->findChild<QPushButton*>(QStringLiteral("cancelImportButton"))->setEnabled(false);
        spawn(QStringLiteral("VideoLibraryPage"), self->deleteAndClose(true, target, QPointer<QDialog>(guard.data())));
    });
    RouteSettings settings{kCancelImportRoute, video.id};
    co_await showLibraryRoute(this, dialog, std::move(settings));
}

QCoro::Task<void> VideoLibraryPage::deleteVideoRecord(bool deleteManagedFiles, Video video)
{
    QPointer<VideoLibraryPage> self(this);
    const QString id = video.id;
    // Its tools would go on downloading and its steps would write the row
    // again: the run stops and removes its files first.
    if (m_host.cancelYoutubeImport && video.isYoutubeImport() && video.isImportInProgress()) {
        auto cancelling = m_host.cancelYoutubeImport(video);
        video = co_await std::move(cancelling);
        if (!self)
            co_return;
        setImportDownloadProgress(id, std::nullopt);
    }
    const QString failure = co_await m_home->deleteVideo(std::move(video), deleteManagedFiles);
    if (self && !failure.isEmpty())
        self->showSnack(failure);
    if (self)
        emit videoDeleteFinished(id);
}

QCoro::Task<void> VideoLibraryPage::deleteAndClose(bool deleteManagedFiles, Video video, QPointer<QDialog> dialog)
{
    co_await deleteVideoRecord(deleteManagedFiles, std::move(video));
    // The dialog stays open until the delete has finished.
    if (dialog)
        dialog->accept();
}

} // namespace parlowen
