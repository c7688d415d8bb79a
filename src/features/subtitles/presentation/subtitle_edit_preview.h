#pragma once

#include "features/subtitles/subtitles_feature.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>

class QTimer;

namespace parlowen {

// The cue edit page's listening: plays a range through the caller and shows
// it as playing (the whole cue or a split part) until it should have ended
// or is stopped.
class SubtitleEditPreview : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kResetGrace{120};

    // The caller's playback of a range and its stop (either empty: nothing
    // is played or stopped).
    SubtitleEditPreview(decltype(SubtitleEditPageArgs::onPreviewRange) playRange,
                        std::function<QCoro::Task<void>()> stopPlayback, QObject* parent);

    // -1 the whole cue, 0 or 1 a split part; none when nothing shows as playing.
    std::optional<int> segment() const { return m_segment; }
    QCoro::Task<void> play(std::chrono::microseconds start, std::chrono::microseconds end, int segment);
    QCoro::Task<void> stop();
    // The page has closed: a preview that shows as playing is stopped (not awaited).
    void release();

Q_SIGNALS:
    void changed();

private:
    decltype(SubtitleEditPageArgs::onPreviewRange) m_playRange;
    std::function<QCoro::Task<void>()> m_stopPlayback;
    std::optional<int> m_segment;
    int m_resetSegment = 0;
    QTimer* m_resetTimer = nullptr;
    bool m_released = false;
};

} // namespace parlowen
