#pragma once

#include <chrono>

namespace parlowen {

// Source of the current wall-clock time. Services whose timers run for
// seconds or minutes take a Clock so tests can move time forward instead of
// waiting for it.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The process-wide real clock; the default wherever a Clock is optional.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
};

} // namespace parlowen
