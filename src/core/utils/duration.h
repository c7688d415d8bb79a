#pragma once

// Durations live as std::chrono::microseconds in memory and travel as whole
// milliseconds, truncated toward zero (so -1500 us is -1 ms, not -2).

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

} // namespace parlowen
