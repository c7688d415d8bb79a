/*
 * Delegates to CloudVideoMirror, so local and server records share one key.
 */
#include "features/library/domain/study_repository.h"

#include "domain/cloud_video_mirror.h"

namespace parlowen {

QString StudyRepository::computePseudoHash(const QString& fileName, qint64 fileSize, qint64 durationMs)
{
    return CloudVideoMirror::pseudoHash(fileName, fileSize, durationMs);
}

} // namespace parlowen
