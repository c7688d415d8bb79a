/*
 * Gives the default mergeIntoSpace, built from the other operations: read the space, merge, hold
 * back ids owned by another space, then replace the space's content.
 */
#include "domain/video_repository.h"

namespace parlowen {

QCoro::Task<QStringList> VideoRepository::mergeIntoSpace(QString dataSpace, SpaceMerge merge)
{
    const auto alive = m_life.watch();
    auto reading = getAllVideos(dataSpace);
    const QList<Video> rows = co_await std::move(reading);
    QList<Video> content = merge(rows);
    QList<Video> written;
    QStringList refused;
    for (Video& video : content) {
        // If the repository went during a wait, nothing is written, and the ids refused so far are
        // returned.
        if (!alive)
            co_return refused;
        // The lookup names no space, so it finds a row of any space, and an id held by another
        // space is refused.
        auto looking = getVideoById(video.id);
        const std::optional<Video> stored = co_await std::move(looking);
        if (stored && stored->dataSpace != dataSpace)
            refused.append(video.id);
        else
            written.append(std::move(video));
    }
    if (!alive)
        co_return refused;
    auto replacing = replaceAllInSpace(dataSpace, std::move(written));
    co_await std::move(replacing);
    co_return refused;
}

} // namespace parlowen
