#pragma once

// Waveform pictures of the audio around a cue, for the cue edit page: ffmpeg
// renders a time window of the video's first audio stream into a 900x96 PNG,
// kept in a cache so the same window is rendered once per media.
//
// The cache sits in a folder of the temporary folder that belongs to the
// current user alone (mode 0700): on Linux the temporary folder is shared, and
// a file or link planted there by someone else must never be shown or
// written through. Pictures are written under a temporary name and renamed
// into place when complete; a cached file that is empty or not a readable PNG
// is thrown away and rendered again, so a broken picture cannot blank the
// strip for good.

#include "core/process/ffmpeg_service.h"
#include "domain/subtitle_cue.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

struct SubtitleWaveformData {
    QString imagePath;
    std::chrono::microseconds windowStart{0}; // time at the picture's left edge
    std::chrono::microseconds windowEnd{0};   // time at its right edge

    std::chrono::microseconds length() const { return windowEnd - windowStart; }

    bool operator==(const SubtitleWaveformData&) const = default;
};

struct SubtitleWaveformWindow {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};

    bool isEmpty() const { return start >= end; }
    bool operator==(const SubtitleWaveformWindow&) const = default;
};

class SubtitleWaveformService {
public:
    static constexpr int kImageWidth = 900;
    static constexpr int kImageHeight = 96;
    // Audio shown on each side of the cue and of its neighbour's far bound.
    static constexpr std::chrono::microseconds kWindowMargin{1'200'000};

    static inline const QString kCacheFolderName = QStringLiteral("subtitle_waveforms");
    static inline const QString kFilter = QStringLiteral(
        "[0:a:0]aformat=channel_layouts=mono,volume=2.0,showwavespic=s=900x96:colors=0x4E7CFF:scale=sqrt");
    static inline const QString kFailureLog = QStringLiteral("[SubtitleWaveformService] waveform generation failed: ");
    static inline const QString kExceptionLog = QStringLiteral(
        "[SubtitleWaveformService] waveform generation exception: ");

    // Tells whether a picture file can be shown. The default checks the PNG's
    // structure (signature, 900x96 header, chunk checksums, data, end); a
    // screen may add a real decode.
    using ImageCheck = std::function<bool(const QString& path)>;

    // Runs the given ffmpeg runner, or a fresh FFmpegServiceImpl when none.
    explicit SubtitleWaveformService(std::shared_ptr<FFmpegService> ffmpeg = nullptr, ImageCheck imageCheck = {});

    // The picture of the window around the cue, from the cache or rendered
    // now; none when there is no media, no audio, no tool or any other
    // failure (logged). Never throws.
    QCoro::Task<std::optional<SubtitleWaveformData>> generateForCue(bool allowNextLinkage, bool allowPreviousLinkage,
                                                                    SubtitleCue cue, std::optional<SubtitleCue> nextCue,
                                                                    std::optional<SubtitleCue> previousCue,
                                                                    Video video);

    // The window: 1.2 s before the earlier of the cue's start and the
    // previous cue's bound (its start when linked, else its end), floored at
    // 0, to 1.2 s after the later of the cue's end and the next cue's bound
    // (its end when linked, else its start), cut at a known video duration
    // (above 0). The edit page uses the same rule to decide when to reload.
    static SubtitleWaveformWindow windowFor(bool allowNextLinkage, bool allowPreviousLinkage, const SubtitleCue& cue,
                                            const std::optional<SubtitleCue>& nextCue,
                                            const std::optional<SubtitleCue>& previousCue,
                                            std::chrono::microseconds videoDuration);

    // The video's content URI when set, else its file path (its storage key).
    static QString resolveMediaKey(const Video& video);
    // The video's file path when set, else its content URI.
    static QString resolveFfmpegInput(const Video& video);
    // SHA-1 (lower-case hex) of "<key>|<start ms>|<end ms>|900|96", + ".png".
    static QString cacheFileName(const QString& mediaKey, const SubtitleWaveformWindow& window);
    // Whole milliseconds / 1000 with three decimals: 12345 ms gives "12.345".
    static QString formatFfmpegSeconds(std::chrono::microseconds duration);
    // The twelve arguments that render `window` of `input` into `outputPath`.
    static QStringList ffmpegArguments(const SubtitleWaveformWindow& window, const QString& input,
                                       const QString& outputPath);

    // <temporary folder>/parlowen-<uid>/subtitle_waveforms (the temporary
    // folder is already per user on Windows).
    static QString cacheDirectory();
    // Creates the folder (mode 0700) when missing, or checks the existing one:
    // it must be a real folder (not a link) owned by the current user; its
    // mode is tightened to 0700. AppError otherwise.
    static void ensurePrivateDirectory(const QString& path);

    // The default ImageCheck with the size given.
    static bool isUsablePng(const QString& path, int width = kImageWidth, int height = kImageHeight);

private:
    bool isUsableCacheFile(const QString& path) const;
    QCoro::Task<std::optional<SubtitleWaveformData>> generate(SubtitleWaveformWindow window, QString mediaKey,
                                                              Video video);

    std::shared_ptr<FFmpegService> m_ffmpeg;
    ImageCheck m_imageCheck;
};

} // namespace parlowen
