/*
 * Finds the library row of a data space that a received video matches, then picks how it is
 * imported. findVideoByHash refuses empty hashes before asking the video repository.
 * findReceivedVideo tries the hash first and, for a key marked byFacts, then scans every row of
 * the space. resolveImportBranch turns that row, and whether its file is on disk, into a branch.
 */
#include "features/lan_share/application/lan_share_repository.h"

#include "domain/video_repository.h"

#include <QFileInfo>

namespace parlowen {

LanShareRepository::LanShareRepository(VideoRepository& videos)
    : m_videos(&videos)
{}

QCoro::Task<std::optional<Video>> LanShareRepository::findVideoByHash(QString hash, QString dataSpace)
{
    // Rows imported without a hash all carry "": matching it would call any
    // such row a duplicate of an unrelated video.
    if (hash.trimmed().isEmpty())
        co_return std::nullopt;
    co_return co_await m_videos->findVideoByHash(hash, dataSpace);
}

bool LanShareRepository::videoFileExists(const Video& video)
{
    const QString path = video.filePath.trimmed();
    // isFile rejects a folder at that path as well as a missing file.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QCoro::Task<std::optional<Video>> LanShareRepository::findReceivedVideo(ReceivedVideoKey key, QString dataSpace)
{
    auto finding = findVideoByHash(key.hash, dataSpace);
    std::optional<Video> found = co_await std::move(finding);
    // A hash match wins; only a byFacts key goes on to the full scan.
    if (found || !key.byFacts)
        co_return found;
    // Reads every row of the space, once per such lookup.
    auto reading = m_videos->getAllVideos(dataSpace);
    const QList<Video> rows = co_await std::move(reading);
    for (const Video& row : rows) {
        if (key.matchesUnhashedRow(row))
            co_return row;
    }
    co_return std::nullopt;
}

QCoro::Task<ImportBranchResult> LanShareRepository::resolveImportBranch(QString dataSpace, QString hash)
{
    ReceivedVideoKey key;
    key.hash = hash;
    auto resolving = resolveImportBranch(std::move(dataSpace), std::move(key));
    co_return co_await std::move(resolving);
}

QCoro::Task<ImportBranchResult> LanShareRepository::resolveImportBranch(QString dataSpace, ReceivedVideoKey key)
{
    auto finding = findReceivedVideo(std::move(key), dataSpace);
    std::optional<Video> existing = co_await std::move(finding);
    if (!existing)
        co_return ImportBranchResult{ImportBranch::b2FullImport, std::nullopt};
    // Example: a row whose path trims to empty counts as missing, giving b1FileOnly, so only the
    // file is supplied.
    const ImportBranch branch = videoFileExists(*existing) ? ImportBranch::duplicate : ImportBranch::b1FileOnly;
    co_return ImportBranchResult{branch, std::move(existing)};
}

} // namespace parlowen
