/*
 * Keeps the library's videos as list rows, with per-video flags beside them: a running MKV export
 * and its fraction, an online-import download fraction, and a regeneration text. The flags are
 * keyed by video id rather than row, so they survive insertions and removals, and a flag set for a
 * video with no row yet is kept until its row appears. data() builds the delegate's Display and
 * the shape role from these flags on every call. Each setter therefore reads the shape before
 * changing a flag and hands it to rowChanged, which emits rowShapeChanged only when the shape
 * moved. setVideos matches a new list to the shown one, so views see removals, insertions and
 * single-row changes rather than a reset.
 */
#include "features/library/presentation/video_list_model.h"

#include <algorithm>

namespace parlowen {

VideoListModel::VideoListModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int VideoListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_videos.size());
}

// A linear scan that returns the first row with the id; each flag setter calls it to find the row
// to report.
int VideoListModel::rowOf(const QString& id) const
{
    for (qsizetype row = 0; row < m_videos.size(); ++row) {
        if (m_videos[row].id == id)
            return int(row);
    }
    return -1;
}

VideoListItem::Display VideoListModel::displayOf(const QString& videoId) const
{
    VideoListItem::Display display;
    display.exportingMkv = m_exportingMkv.contains(videoId);
    // A fraction left in the hash is shown only while the export flag is set.
    if (const auto fraction = m_mkvExportFractions.constFind(videoId);
        display.exportingMkv && fraction != m_mkvExportFractions.constEnd())
        display.mkvExportFraction = *fraction;
    const auto it = m_regenerating.constFind(videoId);
    display.regenerating = it != m_regenerating.constEnd();
    if (const auto share = m_importFractions.constFind(videoId); share != m_importFractions.constEnd())
        display.importDownloadFraction = *share;
    // The iterator found above is dereferenced only when it points at an entry.
    if (display.regenerating)
        display.regeneratingText = *it;
    return display;
}

QVariant VideoListModel::data(const QModelIndex& index, int role) const
{
    // Rejects an index that points past the current rows.
    if (!index.isValid() || index.row() >= m_videos.size())
        return {};
    const Video& video = m_videos[index.row()];
    switch (role) {
    case VideoListItem::VideoRole:
        return QVariant::fromValue(video);
    case VideoListItem::DisplayFlagsRole:
        return QVariant::fromValue(displayOf(video.id));
    case VideoListItem::ShapeRole:
        return VideoListItem::shapeOf(video, displayOf(video.id));
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: // the whole title, which the row may cut
        // Only a null title falls back to the file name; an empty but non-null title is shown as
        // it is.
        return video.title.isNull() ? video.fileName : video.title;
    case Qt::AccessibleDescriptionRole:
        return VideoListItem::describe(VideoListItem::contentOf(video, displayOf(video.id)));
    default:
        return {};
    }
}

void VideoListModel::replaceAll(const QList<Video>& videos)
{
    // A reset makes views rebuild every row, so setVideos falls back to it only when the rows
    // cannot be matched.
    beginResetModel();
    m_videos = videos;
    endResetModel();
}

void VideoListModel::rowChanged(int row, int shapeBefore)
{
    const QModelIndex at = index(row);
    // dataChanged carries no role list, so every role of the row is to be read again.
    Q_EMIT dataChanged(at, at);
    // shapeBefore must have been read before the change; a different shape now tells the view to
    // ask for a new height.
    if (data(at, VideoListItem::ShapeRole).toInt() != shapeBefore)
        Q_EMIT rowShapeChanged(row);
}

void VideoListModel::setVideos(const QList<Video>& videos)
{
    // The state republishes the list it holds (a load flag, an error):
    // nothing to do.
    if (videos.size() == m_videos.size() && videos.constData() == m_videos.constData())
        return;
    // With either list empty there is nothing to match: old rows are removed in one block, then
    // new ones are inserted in one block.
    if (m_videos.isEmpty() || videos.isEmpty()) {
        if (!m_videos.isEmpty()) {
            beginRemoveRows({}, 0, int(m_videos.size()) - 1);
            m_videos.clear();
            endRemoveRows();
        }
        if (!videos.isEmpty()) {
            beginInsertRows({}, 0, int(videos.size()) - 1);
            m_videos = videos;
            endInsertRows();
        }
        return;
    }

    // Most changes keep the ids in place at both ends (an entry patched,
    // added on top, deleted): those rows are only compared; the ids in
    // between are matched by id.
    const qsizetype shorter = std::min(m_videos.size(), videos.size());
    qsizetype head = 0;
    while (head < shorter && m_videos[head].id == videos[head].id)
        ++head;
    qsizetype tail = 0;
    // The tail stops at shorter - head, so the matched ends never overlap; e.g. old A B C D and
    // new A E C D give head 1 and tail 2, leaving only B and E in between.
    while (tail < shorter - head && m_videos[m_videos.size() - 1 - tail].id == videos[videos.size() - 1 - tail].id)
        ++tail;
    // newEnd is where the new list's matched tail starts; ids from there on are already paired.
    const qsizetype newEnd = videos.size() - tail;

    QSet<QString> newIds;
    newIds.reserve(newEnd - head);
    for (qsizetype row = head; row < newEnd; ++row)
        newIds.insert(videos[row].id);
    QSet<QString> oldIds;
    oldIds.reserve(m_videos.size() - tail - head);
    for (qsizetype row = head; row < m_videos.size() - tail; ++row)
        oldIds.insert(m_videos[row].id);
    // Ids are the table's key; a list repeating one cannot be matched by id.
    if (newIds.size() != newEnd - head || oldIds.size() != m_videos.size() - tail - head) {
        replaceAll(videos);
        return;
    }

    // Rows whose video is gone, from the end so the rows above keep their numbers.
    for (qsizetype last = m_videos.size() - tail - 1; last >= head;) {
        if (newIds.contains(m_videos[last].id)) {
            --last;
            continue;
        }
        // A run of rows whose ids are gone is widened upward and removed with a single
        // beginRemoveRows; in the example only B, row 1, goes.
        qsizetype first = last;
        while (first > head && !newIds.contains(m_videos[first - 1].id))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_videos.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // The rows left must come in the new list's order; a reordered list
    // is taken whole.
    qsizetype next = head;
    // Each kept row must be found further on in the new middle than the kept row before it. The
    // kept rows must therefore form a subsequence of the new list; in the example the old middle
    // is empty once B is gone, so the check passes.
    for (qsizetype row = head; row < m_videos.size() - tail; ++row) {
        while (next < newEnd && videos[next].id != m_videos[row].id)
            ++next;
        // Running off the end means a kept row is out of order.
        if (next == newEnd) {
            replaceAll(videos);
            return;
        }
        ++next;
    }

    // New videos go in where the new list has them; kept ones are compared.
    qsizetype row = 0;
    // Walks the whole new list: row indexes the shown list and next the new one, which stay in
    // step over matching ids.
    for (next = 0; next < videos.size();) {
        if (row < m_videos.size() && m_videos[row].id == videos[next].id) {
            if (!(m_videos[row] == videos[next])) {
                // The shape is read before the assignment so rowChanged can see a height change.
                const int shapeBefore = data(index(int(row)), VideoListItem::ShapeRole).toInt();
                m_videos[row] = videos[next];
                rowChanged(int(row), shapeBefore);
            }
            ++row;
            ++next;
            continue;
        }
        qsizetype end = next;
        // A run of new ids ends at the first id that was shown before, or at newEnd; in the
        // example E alone is inserted at row 1, then C and D are compared.
        while (end < newEnd && !oldIds.contains(videos[end].id))
            ++end;
        if (end == next) { // cannot happen for a list that passed the checks above
            replaceAll(videos);
            return;
        }
        beginInsertRows({}, int(row), int(row + (end - next) - 1));
        // Default rows are made first and filled before endInsertRows, which is when views read
        // them.
        m_videos.insert(row, end - next, Video{});
        for (qsizetype i = next; i < end; ++i)
            m_videos[row + (i - next)] = videos[i];
        endInsertRows();
        row += end - next;
        next = end;
    }
    // Equal now: share the state's list instead of holding a second one.
    m_videos = videos;
}

void VideoListModel::setMkvExporting(const QString& videoId, bool exporting)
{
    // Nothing happens when the flag already matches, so no repaint is made.
    if (exporting == m_exportingMkv.contains(videoId))
        return;
    const int row = rowOf(videoId);
    // The shape is taken before the flag changes; for a video with no row the flag is still
    // stored.
    const int shapeBefore = row >= 0 ? data(index(row), VideoListItem::ShapeRole).toInt() : 0;
    if (exporting) {
        m_exportingMkv.insert(videoId);
    } else {
        m_exportingMkv.remove(videoId);
        // Ending an export also drops its fraction, so a later export starts with none.
        m_mkvExportFractions.remove(videoId);
    }
    if (row >= 0)
        rowChanged(row, shapeBefore);
}

void VideoListModel::setMkvExportFraction(const QString& videoId, std::optional<double> fraction)
{
    const auto it = m_mkvExportFractions.constFind(videoId);
    const std::optional<double> before = it == m_mkvExportFractions.constEnd() ? std::nullopt
                                                                               : std::optional<double>(*it);
    // An unchanged fraction, including none to none, causes no repaint.
    if (before == fraction)
        return;
    if (fraction)
        m_mkvExportFractions.insert(videoId, *fraction);
    else
        m_mkvExportFractions.remove(videoId);
    const int row = rowOf(videoId);
    // The shape is read after the change and passed as the one before, so only dataChanged fires;
    // without a running export the fraction is not displayed, so no repaint is needed.
    if (row >= 0 && m_exportingMkv.contains(videoId))
        rowChanged(row, data(index(row), VideoListItem::ShapeRole).toInt());
}

void VideoListModel::setImportDownloadFraction(const QString& videoId, std::optional<double> fraction)
{
    const auto it = m_importFractions.constFind(videoId);
    const std::optional<double> before = it == m_importFractions.constEnd() ? std::nullopt : std::optional<double>(*it);
    if (before == fraction)
        return;
    const int row = rowOf(videoId);
    // The shape is read before the fraction changes, so rowChanged can compare it with the shape
    // after.
    const int shapeBefore = row >= 0 ? data(index(row), VideoListItem::ShapeRole).toInt() : 0;
    if (fraction)
        m_importFractions.insert(videoId, *fraction);
    else
        m_importFractions.remove(videoId);
    if (row >= 0)
        rowChanged(row, shapeBefore);
}

void VideoListModel::setRegenerating(const QString& videoId, std::optional<QString> text)
{
    const auto it = m_regenerating.constFind(videoId);
    const bool was = it != m_regenerating.constEnd();
    // Unchanged when presence matches and, if present, the text is the same; a new text for a
    // running regeneration still repaints.
    if (was == text.has_value() && (!was || *it == *text))
        return;
    const int row = rowOf(videoId);
    const int shapeBefore = row >= 0 ? data(index(row), VideoListItem::ShapeRole).toInt() : 0;
    if (text)
        m_regenerating.insert(videoId, *text);
    else
        m_regenerating.remove(videoId);
    if (row >= 0)
        rowChanged(row, shapeBefore);
}

} // namespace parlowen
