#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

// What a probe of a media file found.
struct VideoMetadata {
    std::chrono::microseconds duration{0}; // zero when the probe timed out

    bool operator==(const VideoMetadata&) const = default;
};

// Probes media files for the library (the duration backfill). The real one
// opens the file in a media player of its own without video output.
class FileScanner {
public:
    virtual ~FileScanner() = default;

    // The media's metadata; nothing when the file cannot be opened. Never throws.
    virtual QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString path) = 0;
};

} // namespace parlowen
