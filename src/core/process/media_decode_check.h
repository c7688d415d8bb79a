#pragma once

// Whether the first moments of a media file decode. A file whose header is
// whole but whose media data is cut off (a copy that stopped early) opens in
// every player and reports its streams and length, yet shows and plays
// nothing: only decoding tells. ffmpeg reads the first two seconds and
// decodes the first picture, or without one the sound.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace parlowen {

class FFmpegService;

// The ffmpeg arguments of the check: one line per decoded frame, with a
// header naming each stream's kind.
QStringList mediaDecodeCheckArguments(const QString& path);

// What such a run printed: false when the file announces a picture and none
// decoded, or only sound and none decoded; nothing when the output says
// nothing either way (no stream listed).
std::optional<bool> firstFramesDecodedIn(const QString& frameLines);

// Runs the check on a file on disk, stopped after `limit`: false also when
// ffmpeg gave up before listing a stream. Nothing when the run says nothing
// about the file (not a file, no tool, stopped). Never throws.
QCoro::Task<std::optional<bool>> firstFramesDecode(std::shared_ptr<FFmpegService> ffmpeg, QString path,
                                                   std::chrono::milliseconds limit);

} // namespace parlowen
