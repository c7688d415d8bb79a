#pragma once

#include "core/async/life_guard.h"
#include "features/library/domain/file_scanner.h"

#include <QList>

#include <chrono>
#include <memory>

namespace parlowen {

class FFmpegService;

// Reads the length of a media file with a player of its own, and whether
// its first moments decode.
class FileScannerImpl : public FileScanner {
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{10000};

    // `ffmpeg` decodes the first moments of each file (firstFramesDecode);
    // null: only the player's open counts, and a file whose header is whole
    // but whose media data is cut off passes.
    explicit FileScannerImpl(std::chrono::milliseconds timeout = kProbeTimeout,
                             std::shared_ptr<FFmpegService> ffmpeg = {});
    // Ends the probes still running: their engines' threads do not outlive
    // the scanner, and their waiters get nothing.
    ~FileScannerImpl() override;

    // The media's duration: opens the source paused, without video output
    // and without an audio device, and takes the first positive duration the
    // player reports. Zero when none came within the time limit; nothing when
    // no player could be made, the source cannot be opened as media, or its
    // first seconds hold no frame of its picture (or, without a picture, of
    // its sound).
    QCoro::Task<std::optional<VideoMetadata>> extractVideoMetadata(QString path) override;

private:
    struct Probe;

    std::chrono::milliseconds m_timeout;
    std::shared_ptr<FFmpegService> m_ffmpeg;
    QList<std::shared_ptr<Probe>> m_probes; // running
    LifeGuard m_life;
};

} // namespace parlowen
