#pragma once

#include "domain/video.h"
#include "features/subtitles/application/subtitle_waveform_service.h"
#include "domain/subtitle_cue.h"

#include <QCoroTask>
#include <QStackedWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTimer;

namespace parlowen {

class SubtitleWaveformTimeline;

// The cues the waveform is drawn for, as the edit page holds them now.
struct SubtitleWaveformCues {
    bool allowNextLinkage = false;
    bool allowPreviousLinkage = false;
    SubtitleCue current;
    std::optional<SubtitleCue> previous;
    std::optional<SubtitleCue> next;
    std::optional<std::chrono::microseconds> splitPoint;
};

// What the waveform panel works with.
struct SubtitleWaveformPanelDependencies {
    // Makes the strips (a default one with a real image decode when null).
    std::shared_ptr<SubtitleWaveformService> service;
    Video video;
    // The page's cues, read when the panel draws or loads.
    std::function<SubtitleWaveformCues()> cues;
};

// The cue edit page's waveform: loading, a message when there is none, or
// the timeline with its handles; loaded again (once, after the last edit)
// when the cues move past the window it covers.
class SubtitleWaveformPanel : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshDelay{120};

    SubtitleWaveformPanel(SubtitleWaveformPanelDependencies dependencies, QWidget* parent);

    SubtitleWaveformTimeline* timeline() const { return m_timeline; }
    QLabel* messageLabel() const { return m_messageLabel; }
    const std::optional<SubtitleWaveformData>& data() const { return m_data; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& message() const { return m_message; }
    int generation() const { return m_generation; }
    bool isRefreshPending() const;

    // Shows the present state.
    void render();
    QCoro::Task<void> load(bool showLoading = true);
    void scheduleRefreshIfNeeded();
    // The page has closed: nothing more is loaded or shown.
    void release();

private:
    std::shared_ptr<SubtitleWaveformService> m_service;
    Video m_video;
    std::function<SubtitleWaveformCues()> m_cues;
    QTimer* m_refreshTimer = nullptr;
    int m_generation = 0;
    std::optional<SubtitleWaveformData> m_data;
    bool m_isLoading = false;
    std::optional<QString> m_message;
    bool m_released = false;

    QWidget* m_loading = nullptr;
    QLabel* m_messageLabel = nullptr;
    SubtitleWaveformTimeline* m_timeline = nullptr;
};

} // namespace parlowen
