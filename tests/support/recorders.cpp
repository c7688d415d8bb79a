/*
 * Gives the manual clock a fixed default start built from a calendar day, then holds whatever
 * instant it is set or advanced to.
 */
#include "support/recorders.h"

namespace parlowen::test {

ManualClock::TimePoint ManualClock::defaultStart()
{
    using namespace std::chrono;
    return TimePoint(sys_days(year(2025) / January / 1));
}

ManualClock::ManualClock(TimePoint start)
    : m_now(start)
{}

} // namespace parlowen::test
