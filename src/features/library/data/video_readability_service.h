#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace parlowen {

// A local file that a player or a tool can read.
struct ReadableVideoFile {
    QString path;
    // True would mean a copy the caller must delete afterwards; never on
    // the desktop, where the file is read in place.
    bool temporary = false;

    bool operator==(const ReadableVideoFile&) const = default;
};

// Whether a video's source can be read. Content addresses do not exist on
// the desktop: only the (trimmed) file path decides, and it must name an
// existing file.
class VideoReadabilityService {
public:
    static QCoro::Task<bool> canReadSource(QString contentUri, QString filePath);
    // The same test without waiting, for use while a list is drawn.
    static bool hasPotentialReadableSource(const QString& contentUri, const QString& filePath);
    // The file to read, or nothing when it does not exist (never throws).
    static QCoro::Task<std::optional<ReadableVideoFile>> resolveToLocalFile(QString contentUri, QString filePath,
                                                                            QString fileName = {});
};

// Copies of content addresses into the cache are not possible on the
// desktop: the result is always empty text, which callers read as "no local
// copy could be made".
class SafPickerService {
public:
    static QCoro::Task<QString> copyContentToCache();
};

} // namespace parlowen
