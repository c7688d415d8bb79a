#pragma once

#include <memory>

namespace parlowen {

// Tells a coroutine member whether its owner still exists after a co_await.
// A class that is not a QObject keeps one as its last member; each coroutine
// takes a watch before its first co_await and ends when the owner is gone:
//
//   const auto alive = m_life.watch();
//   auto rows = co_await m_repository.load();
//   if (!alive) co_return;
//
// (A QObject uses `QPointer self(this)` the same way.) The watch holds no
// reference to the owner, so a finished or abandoned coroutine frees nothing
// it should not. Used on one thread, like its owner.
class LifeGuard {
public:
    class Watch {
    public:
        explicit operator bool() const noexcept { return !m_flag.expired(); }

    private:
        friend class LifeGuard;
        explicit Watch(std::weak_ptr<const int> flag) noexcept
            : m_flag(std::move(flag))
        {}
        std::weak_ptr<const int> m_flag;
    };

    LifeGuard() = default;
    LifeGuard(const LifeGuard&) = delete;
    LifeGuard& operator=(const LifeGuard&) = delete;

    Watch watch() const noexcept { return Watch(m_flag); }
    // Ends every watch now: for a destructor or dispose() whose own steps can
    // resume a waiting coroutine before the members are gone.
    void end() noexcept { m_flag.reset(); }

private:
    std::shared_ptr<const int> m_flag = std::make_shared<const int>(0);
};

} // namespace parlowen
