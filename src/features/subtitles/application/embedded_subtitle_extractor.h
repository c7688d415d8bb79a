#pragma once

#include "core/async/life_guard.h"
#include "core/process/ffmpeg_service.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace parlowen {

// Turns a subtitle stream inside a media file into an SRT file with ffmpeg,
// trying the file's other subtitle streams when the chosen one cannot be
// converted.
class EmbeddedSubtitleExtractor {
public:
    // Runs the given ffmpeg runner, or a fresh FFmpegServiceImpl when none.
    explicit EmbeddedSubtitleExtractor(std::shared_ptr<FFmpegService> ffmpeg = nullptr);

    // True when the output file was written and is not empty. `trackId`
    // counts the file's subtitle streams from 1 (the player's numbering).
    // An existing output file is deleted first, so a failed extraction never
    // leaves an old file behind. Never throws. An extractor that goes while
    // ffmpeg runs writes nothing and gives false.
    QCoro::Task<bool> extractToSrt(QString mediaPath, QString outputSrtPath, QString trackId);

    // The streams tried, in order: the track's own ("0:s:" + id - 1; "0:s:0"
    // for an id that is not a number or not above 0), then "0:s:0" to
    // "0:s:7" without the one already tried.
    static QStringList streamOrder(const QString& trackId);

private:
    std::shared_ptr<FFmpegService> m_ffmpeg;
    LifeGuard m_life;
};

} // namespace parlowen
