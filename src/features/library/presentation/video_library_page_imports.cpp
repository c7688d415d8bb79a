#include "features/library/presentation/video_library_page.h"

#include "core/async/task.h"
#include "features/library/application/library_home_service.h"
#include "features/library/presentation/video_list_model.h"
#include "features/library/presentation/video_list_view.h"

#include <QDialog>
#include <QPointer>

// The page's side of deleting a row, a running online import's included:
// its "取消", its download's progress and the stop before the delete.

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
    spawn(QStringLiteral("VideoLibraryPage"), onVideoDelete(this, model.videos().at(row)));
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
