#pragma once

#include "features/subtitles/application/subtitle_waveform_service.h"
#include "domain/subtitle_cue.h"
#include "features/subtitles/domain/subtitle_waveform_geometry.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

// The waveform strip of the cue edit page: the rendered audio of a window,
// the neighbours' and the cue's ranges (or the two parts of a split) on top,
// and handles for the start, the end and the split point. Dragging a handle
// reports a time; the strip keeps no edit state of its own, the page sets the
// new bounds after each report and the handle follows them.
class SubtitleWaveformTimeline : public QWidget {
    Q_OBJECT

public:
    using TimeCallback = std::function<void(std::chrono::microseconds time)>;
    enum class Handle { Start, Middle, End };

    static constexpr int kHeight = 108;
    static constexpr int kCornerRadius = 12;
    static constexpr int kImageBandHeight = 68;
    static constexpr double kImageOverscale = 1.45; // waveform peaks beyond the band are cut
    static constexpr int kCueRangeTop = 24;
    static constexpr int kCueRangeHeight = 60;
    static constexpr int kNeighbourRangeTop = 35;
    static constexpr int kNeighbourRangeHeight = 38;
    static constexpr int kRangeRadius = 10;
    static constexpr int kEdgeIndicatorWidth = 4;
    static constexpr int kHandleWidth = 4;
    static constexpr int kHandleInset = 10;
    static constexpr int kHandleGrabWidth = 32;

    struct Colors {
        QColor primary;
        QColor secondary;
        QColor tertiary; // the secondary colour in themes without one
        QColor background;
        QColor error;
    };

    explicit SubtitleWaveformTimeline(QWidget* parent = nullptr);

    // A new image path replaces the picture; an unreadable file shows none.
    void setData(const SubtitleWaveformData& data);
    const SubtitleWaveformData& data() const { return m_data; }

    void setCues(const SubtitleCue& cue, const std::optional<SubtitleCue>& previousCue,
                 const std::optional<SubtitleCue>& nextCue);
    const SubtitleCue& cue() const { return m_cue; }

    // The split point in split mode, none otherwise.
    void setSplitPoint(std::optional<std::chrono::microseconds> splitPoint);

    void setOnStartDragged(TimeCallback callback) { m_onStartDragged = std::move(callback); }
    void setOnEndDragged(TimeCallback callback) { m_onEndDragged = std::move(callback); }
    // The split handle shows only with this callback and a split point.
    void setOnMiddleDragged(TimeCallback callback);

    // The palette's colours unless set.
    void setColors(const Colors& colors);
    Colors colors() const;

    SubtitleWaveformGeometry stripGeometry() const;
    bool hasImage() const { return !m_image.isNull(); }
    bool showsMiddleHandle() const;
    double handlePosition(Handle handle) const;
    // The handle whose grab area holds the point; the one drawn on top wins.
    std::optional<Handle> handleAt(const QPointF& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<std::chrono::microseconds> handleTime(Handle handle) const;
    const TimeCallback& callbackFor(Handle handle) const;

    SubtitleWaveformData m_data;
    QString m_imageKey;
    QImage m_image;
    SubtitleCue m_cue;
    std::optional<SubtitleCue> m_previousCue;
    std::optional<SubtitleCue> m_nextCue;
    std::optional<std::chrono::microseconds> m_splitPoint;
    TimeCallback m_onStartDragged;
    TimeCallback m_onEndDragged;
    TimeCallback m_onMiddleDragged;
    std::optional<Colors> m_colors;

    std::optional<Handle> m_dragHandle;
    double m_lastDragX = 0;
};

} // namespace parlowen
