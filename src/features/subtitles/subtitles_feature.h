#pragma once

// What other features use of the subtitles UI: the cue edit page, shown over
// a widget's window.

#include "domain/video.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "features/subtitles/domain/subtitle_boundary_linkage.h"
#include "domain/subtitle_cue.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace parlowen {

struct SubtitleEditPageArgs {
    SubtitleCue cue;
    std::optional<SubtitleCue> nextCue;
    // Plays the range once; `exactBounds` ends it at `end` without the tail.
    std::function<QCoro::Task<void>(std::chrono::microseconds start, std::chrono::microseconds end, bool exactBounds)>
        onPreviewRange;
    std::function<QCoro::Task<void>()> onStopPreview;
    std::optional<SubtitleCue> previousCue;
    Video video;
    bool readOnlyText = false;
    bool blurTextContent = false;
    // A fresh service over a fresh ffmpeg runner when null (tests inject one).
    std::shared_ptr<SubtitleWaveformService> waveformService;
};

// Shows the page over `context`'s window; none when it closes without saving.
QCoro::Task<std::optional<SubtitleBoundaryEditResult>> showSubtitleEditPage(QWidget* context,
                                                                            SubtitleEditPageArgs args);

} // namespace parlowen
