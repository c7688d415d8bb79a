#pragma once

// The rows of the library list: the library state's videos in display order
// and what the page shows beside them (an MKV export or a subtitle
// regeneration running). A new list is matched to the shown one by video
// id, so a change to one video reports that row alone.

#include "domain/video.h"
#include "features/library/presentation/video_list_item.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

namespace parlowen {

class VideoListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // Each row answers the roles of VideoListItem, the title as its
    // display, tooltip and accessible text, and the lines under the title
    // as its accessible description.
    explicit VideoListModel(QObject* parent = nullptr);

    // Takes a new list: rows whose id is gone are removed, new ids inserted
    // where the list has them, and changed videos reported by dataChanged.
    // Only a list whose remaining rows come in another order replaces the
    // rows whole (a reset).
    void setVideos(const QList<Video>& videos);
    const QList<Video>& videos() const { return m_videos; }
    // The row of the video with `id`, or -1.
    int rowOf(const QString& id) const;

    void setMkvExporting(const QString& videoId, bool exporting);
    // How far the video's running export has come (0..1); none: unknown.
    void setMkvExportFraction(const QString& videoId, std::optional<double> fraction);
    // A text (empty: the default one) while the video's subtitles are
    // regenerated; none when that has ended.
    void setRegenerating(const QString& videoId, std::optional<QString> text);
    // How far the video's online-import download has come (0..1); none: not shown.
    void setImportDownloadFraction(const QString& videoId, std::optional<double> fraction);
    VideoListItem::Display displayOf(const QString& videoId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

Q_SIGNALS:
    // The row's content changed kind, so its height may have changed.
    void rowShapeChanged(int row);

private:
    void replaceAll(const QList<Video>& videos);
    // Reports a change of the row's video or display flags.
    void rowChanged(int row, int shapeBefore);

    QList<Video> m_videos;
    QSet<QString> m_exportingMkv;
    QHash<QString, double> m_mkvExportFractions;
    QHash<QString, QString> m_regenerating;
    QHash<QString, double> m_importFractions;
};

} // namespace parlowen
