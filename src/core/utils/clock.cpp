/*
 * Hands out one process-wide SystemClock, created on first use.
 */
#include "core/utils/clock.h"

namespace parlowen {

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

} // namespace parlowen
