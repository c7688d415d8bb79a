#pragma once

// One coroutine waiting for a socket event (flushed output, connected,
// closed). The owner calls wake() from its socket slots; the waiter then looks
// at the state again. Cheaper than a signal connection per wait, which the
// per-chunk loop of a file would otherwise make thousands of times.

// QCoro brings <coroutine> in a form moc can read.
#include <QCoroTask>

#include <utility>

namespace parlowen {

class LanSocketWait {
public:
    LanSocketWait() = default;
    LanSocketWait(const LanSocketWait&) = delete;
    LanSocketWait& operator=(const LanSocketWait&) = delete;

    struct Awaiter {
        LanSocketWait* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { owner->m_waiting = handle; }
        void await_resume() const noexcept {}
    };

    // Awaited as a named local (`auto wait = m_wait.wait(); co_await wait;`).
    Awaiter wait() noexcept { return Awaiter{this}; }

    bool isWaiting() const { return bool(m_waiting); }

    // Resumes the waiting coroutine now (it runs until its next wait).
    void wake()
    {
        if (auto handle = std::exchange(m_waiting, {}))
            handle.resume();
    }

private:
    std::coroutine_handle<> m_waiting;
};

} // namespace parlowen
