/*
 * Decides from the trimmed file path alone whether a video can be read, and hands that path back
 * for reading. Content addresses and file names are ignored, and the cache copy always yields
 * empty text.
 */
#include "features/library/data/video_readability_service.h"

#include "core/utils/text.h"

#include <QFileInfo>

namespace parlowen {

namespace {
QString existingFile(const QString& filePath)
{
    const QString path = text::trim(filePath);
    // The result is empty for a blank path or for one that is not an existing regular file, such
    // as a directory.
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}
} // namespace

QCoro::Task<bool> VideoReadabilityService::canReadSource(QString contentUri, QString filePath)
{
    // Finishes without waiting; the task form suits callers that await.
    co_return hasPotentialReadableSource(contentUri, filePath);
}

bool VideoReadabilityService::hasPotentialReadableSource(const QString& /*contentUri*/, const QString& filePath)
{
    return !existingFile(filePath).isEmpty();
}

QCoro::Task<std::optional<ReadableVideoFile>> VideoReadabilityService::resolveToLocalFile(QString /*contentUri*/,
                                                                                          QString filePath,
                                                                                          QString /*fileName*/)
{
    const QString path = existingFile(filePath);
    if (path.isEmpty())
        co_return std::nullopt;
    // Never temporary: the file is read where it is.
    co_return ReadableVideoFile{path, false};
}

QCoro::Task<QString> SafPickerService::copyContentToCache()
{
    co_return QString(QLatin1String(""));
}

} // namespace parlowen
