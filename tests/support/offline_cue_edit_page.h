#pragma once

// The cue edit page's arguments for a video whose file is not there: the
// page opens, its waveform load ends at once, and previews play nothing.

#include "core/process/ffmpeg_service.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "features/subtitles/subtitles_feature.h"
#include "support/library_test_env.h"

#include <chrono>
#include <memory>

namespace parlowen::test {

inline SubtitleEditPageArgs offlineCueEditArgs(SubtitleCue previous, SubtitleCue cue, SubtitleCue next)
{
    SubtitleEditPageArgs a;
    a.cue = std::move(cue);
    a.previousCue = std::move(previous);
    a.nextCue = std::move(next);
    a.video = makeLibraryVideo(QStringLiteral("v1"), QStringLiteral("Lesson"));
    a.video.filePath = QStringLiteral("/nonexistent/lesson.mp4");
    a.onPreviewRange = [](std::chrono::microseconds, std::chrono::microseconds, bool) -> QCoro::Task<void> {
        co_return;
    };
    a.onStopPreview = []() -> QCoro::Task<void> { co_return; };
    a.waveformService = std::make_shared<SubtitleWaveformService>(
        std::make_shared<FFmpegServiceImpl>(QStringLiteral(PARLOWEN_TEST_BIN_DIR)));
    return a;
}

} // namespace parlowen::test
