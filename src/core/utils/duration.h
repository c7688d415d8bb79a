#pragma once

// Durations live as std::chrono::microseconds in memory and travel as whole
// milliseconds, truncated toward zero (so -1500 us is -1 ms, not -2).

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace parlowen {

constexpr qint64 toWholeMilliseconds(std::chrono::microseconds duration) noexcept
{
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

constexpr std::chrono::microseconds fromMilliseconds(qint64 milliseconds) noexcept
{
    return std::chrono::milliseconds(milliseconds);
}

// "mm:ss" below one hour, else "hh:mm:ss" (whole seconds, truncated).
inline QString formatDuration(std::chrono::microseconds duration)
{
    using namespace std::chrono;
    const qint64 totalSeconds = duration_cast<seconds>(duration).count();
    const qint64 totalMinutes = totalSeconds / 60;
    const qint64 h = totalSeconds / 3600;
    const qint64 m = totalMinutes - 60 * h;
    const qint64 s = totalSeconds - 60 * totalMinutes;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h < 1)
        return two(m) + u':' + two(s);
    return two(h) + u':' + two(m) + u':' + two(s);
}

} // namespace parlowen
