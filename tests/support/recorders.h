#pragma once

#include "core/utils/clock.h"

#include <QtGlobal>

#include <chrono>

namespace parlowen::test {

// A clock that only moves when the test says so. It starts at a fixed
// instant (2025-01-01T00:00:00Z) so texts derived from it are reproducible.
class ManualClock final : public parlowen::Clock {
public:
    static TimePoint defaultStart();

    explicit ManualClock(TimePoint start = defaultStart());

    TimePoint now() const override { return m_now; }
    void set(TimePoint instant) { m_now = instant; }
    void advance(std::chrono::milliseconds step) { m_now += step; }
    void advance(qint64 ms) { advance(std::chrono::milliseconds(ms)); }

private:
    TimePoint m_now;
};

} // namespace parlowen::test
