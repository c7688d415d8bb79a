/*
 * Converts between times and x positions on a strip of a given width showing one time window. The
 * constructor fixes the window start, in microseconds and in whole milliseconds, and the window
 * length in whole milliseconds. positionFor, handlePosition and cueRange map times to x.
 * durationForPosition and dragTo map x back to whole-millisecond times.
 */
#include "features/subtitles/domain/subtitle_waveform_geometry.h"

#include "core/utils/duration.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace parlowen {

using std::chrono::microseconds;

// Holding the length to at least 1 means an empty or reversed window still divides by 1, never by
// 0.
SubtitleWaveformGeometry::SubtitleWaveformGeometry(microseconds windowStart, microseconds windowEnd, double width)
    : m_windowStartMs(toWholeMilliseconds(windowStart))
    , m_windowStart(windowStart)
    , m_total(std::max<qint64>(1, toWholeMilliseconds(windowEnd - windowStart)))
    , m_width(width)
{}

bool SubtitleWaveformGeometry::isUsableWidth(double width)
{
    return std::isfinite(width) && width > 0;
}

QString SubtitleWaveformGeometry::unavailableWidthText(double width)
{
    QString text;
    if (std::isnan(width))
        text = QStringLiteral("NaN");
    else if (std::isinf(width))
        text = width > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    else if (width == std::trunc(width) && std::fabs(width) < 1e21)
        text = QString::number(width, 'f', 1); // whole numbers keep one decimal: "0.0"
    else
        text = QString::number(width, 'g', QLocale::FloatingPointShortest);
    return QStringLiteral("波形时间轴宽度不可用 (width=") + text + QStringLiteral(")");
}

qint64 SubtitleWaveformGeometry::offsetMilliseconds(microseconds time) const
{
    return toWholeMilliseconds(time - m_windowStart);
}

double SubtitleWaveformGeometry::positionFor(microseconds time) const
{
    // With width 200, a window of 10 000 ms and a time 2 500 ms in, x is 200 * 2500 / 10000 = 50.
    // Times outside the window stop at 0 or at the width.
    const qint64 offset = std::clamp<qint64>(offsetMilliseconds(time), 0, m_total);
    return m_width * double(offset) / double(m_total);
}

double SubtitleWaveformGeometry::handlePosition(microseconds time) const
{
    // With a negative width, positionFor gives x at or below 0, and this clamp puts it at 0.
    return std::clamp(positionFor(time), 0.0, std::max(0.0, m_width));
}

SubtitleWaveformGeometry::Range SubtitleWaveformGeometry::cueRange(microseconds start, microseconds end) const
{
    const qint64 s = offsetMilliseconds(start);
    const qint64 e = offsetMilliseconds(end);
    // A cue ending at or before the window start shows at the left edge. One starting at or after
    // the window end shows at the right edge. A box with no width, such as a zero-length cue or a
    // width of 0 or less, becomes None.
    if (e <= 0)
        return {Range::Kind::LeftEdge, 0, 0};
    if (s >= m_total)
        return {Range::Kind::RightEdge, m_width, m_width};
    const double maxX = std::max(0.0, m_width);
    const double left = std::clamp(double(s) * m_width / double(m_total), 0.0, maxX);
    const double right = std::clamp(m_width * double(e) / double(m_total), 0.0, maxX);
    if (right - left <= 0)
        return {};
    return {Range::Kind::Box, left, right};
}

microseconds SubtitleWaveformGeometry::durationForPosition(double x) const
{
    // The negated test also catches a NaN width.
    if (!(m_width > 0))
        return fromMilliseconds(m_windowStartMs);
    // With total 10 000 and width 200, x = 50 gives a ratio of 0.25 and so 2 500 ms after the
    // start. An x past the width gives the window end.
    const double ratio = std::clamp(x / m_width, 0.0, 1.0);
    // std::round rounds halves away from zero.
    return fromMilliseconds(m_windowStartMs + qint64(std::round(double(m_total) * ratio)));
}

microseconds SubtitleWaveformGeometry::dragTo(double handleX, double delta) const
{
    // Clamping the moved x means a drag past either edge stops at the window's start or end.
    return durationForPosition(std::clamp(handleX + delta, 0.0, std::max(0.0, m_width)));
}

} // namespace parlowen
