#pragma once

// The arithmetic of the waveform strip, kept apart from the widget so it can
// be checked without one: where a time is drawn, which part of a cue shows,
// and which time a handle dragged to a position stands for. Times inside the
// strip count in whole milliseconds from the window start.

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace parlowen {

class SubtitleWaveformGeometry {
public:
    // How a cue's range shows on the strip.
    struct Range {
        enum class Kind {
            None,      // nothing to draw (no width left)
            Box,       // a box from left to right
            LeftEdge,  // the cue lies before the window: a bar at the left edge
            RightEdge, // the cue lies after the window: a bar at the right edge
        };
        Kind kind = Kind::None;
        double left = 0;
        double right = 0;

        bool operator==(const Range&) const = default;
    };

    SubtitleWaveformGeometry(std::chrono::microseconds windowStart, std::chrono::microseconds windowEnd, double width);

    // A strip needs a finite width above 0.
    static bool isUsableWidth(double width);
    // "波形时间轴宽度不可用 (width=<width>)", shown in place of a strip
    // without a usable width.
    static QString unavailableWidthText(double width);

    double width() const { return m_width; }
    // The window length in whole milliseconds, at least 1.
    qint64 totalMilliseconds() const { return m_total; }

    // x of a time: width x (time - window start, clamped to 0..total) / total.
    double positionFor(std::chrono::microseconds time) const;
    // A handle's x: the position of its time, within 0..width.
    double handlePosition(std::chrono::microseconds time) const;
    // The range of a cue from start to end.
    Range cueRange(std::chrono::microseconds start, std::chrono::microseconds end) const;
    // The time at x: window start in whole milliseconds plus total x x / width
    // (the ratio held to 0..1) rounded half away from zero; the window start
    // alone when the width is not above 0.
    std::chrono::microseconds durationForPosition(double x) const;
    // A handle drawn at `handleX` dragged by `delta` pixels: the new x, held
    // to 0..width, as a time.
    std::chrono::microseconds dragTo(double handleX, double delta) const;

private:
    qint64 offsetMilliseconds(std::chrono::microseconds time) const;

    qint64 m_windowStartMs;
    std::chrono::microseconds m_windowStart;
    qint64 m_total;
    double m_width;
};

} // namespace parlowen
