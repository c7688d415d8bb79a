#pragma once

#include "core/async/life_guard.h"
#include "features/library/domain/file_scanner.h"

#include <QList>

#include <chrono>
#include <memory>

namespace parlowen {

// Reads the length of a media file with a player of its own.
class FileScannerImpl : public FileScanner {
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{10000};

    explicit FileScannerImpl(std::chrono::milliseconds timeout = kProbeTimeout)
        : m_timeout(timeout)
    {}
    // Ends the probes still running: their engines' threads do not outlive
    // the scanner, and their waiters get nothing.
    ~FileScannerImpl() override;

    // The media's duration: opens the source paused, without video output
    // and without an audio device, and takes the first positive duration the
    // player reports. Zero when none came within the time limit; nothing when
    // no player could be made or the source cannot be opened as media.
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString path) override;

private:
    struct Probe;

    std::chrono::milliseconds m_timeout;
    QList<std::shared_ptr<Probe>> m_probes; // running
    LifeGuard m_life;
};

} // namespace parlowen
