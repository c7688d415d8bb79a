#pragma once

#include "features/lan_share/domain/import_branch.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace parlowen {

class VideoRepository;

// Decides how a received video enters a data space, from the library rows
// that carry its hash (or, for a video without one, its key).
class LanShareRepository {
public:
    explicit LanShareRepository(VideoRepository& videos);

    // The first row of the data space with that hash; never one for an empty hash.
    QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString dataSpace);
    // True when the trimmed file path is not empty and names an existing file.
    static bool videoFileExists(const Video& video);
    // No entry: b2FullImport; an entry whose file can be read: duplicate;
    // one whose file cannot: b1FileOnly. An empty hash is always b2FullImport.
    QCoro::Task<ImportBranchResult> resolveImportBranch(QString dataSpace, QString hash);

    // The row of the data space a received video is: the first with its
    // hash, else, for a video the sender had no hash for, the first row
    // without one whose file name, size and duration agree.
    QCoro::Task<std::optional<Video>> findReceivedVideo(ReceivedVideoKey key, QString dataSpace);
    // As above, by that row.
    QCoro::Task<ImportBranchResult> resolveImportBranch(QString dataSpace, ReceivedVideoKey key);

private:
    VideoRepository* m_videos;
};

} // namespace parlowen
