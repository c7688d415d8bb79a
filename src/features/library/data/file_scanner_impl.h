#pragma once

#include "features/library/domain/file_scanner.h"

#include <chrono>

namespace parlowen {

// Reads the length of a media file with a player of its own.
class FileScannerImpl : public FileScanner {
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{10000};

    explicit FileScannerImpl(std::chrono::milliseconds timeout = kProbeTimeout)
        : m_timeout(timeout)
    {}

    // The media's duration: opens the source paused, without video output
    // and without an audio device, and takes the first positive duration the
    // player reports. Zero when none came within the time limit; nothing when
    // no player could be made or the source cannot be opened as media.
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString path) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace parlowen
