/*
 * Merges a list into one data space without letting an id that belongs to another space be written
 * into it.
 */
#include "features/library/domain/video_repository.h"

namespace parlowen {

QCoro::Task<QStringList> VideoRepository::mergeIntoSpace(QString dataSpace, SpaceMerge merge)
{
    auto reading = getAllVideos(dataSpace);
    const QList<Video> rows = co_await std::move(reading);
    QList<Video> content = merge(rows);
    QList<Video> written;
    QStringList refused;
    for (Video& video : content) {
        // The lookup passes no data space, so a row with this id in any other space is found and
        // the id is returned as refused.
        auto looking = getVideoById(video.id);
        const std::optional<Video> stored = co_await std::move(looking);
        if (stored && stored->dataSpace != dataSpace)
            refused.append(video.id);
        else
            written.append(std::move(video));
    }
    // Runs only after every lookup, so the space is replaced once with the kept rows.
    auto replacing = replaceAllInSpace(dataSpace, std::move(written));
    co_await std::move(replacing);
    co_return refused;
}

} // namespace parlowen
