/*
 * Reference-counts holds on the platform screen-saver inhibitor. hold() switches inhibition on
 * only when the count goes from 0 to 1, and the matching release switches it off at 1 to 0.
 * dispose() forces it off and makes later holds empty. A Hold is move-only and reaches the lock
 * through a QPointer, so it does nothing once the lock is gone.
 */
#include "features/player/application/screen_wake_lock.h"

#include "platform/screen_saver_inhibitor.h"

#include <utility>

namespace parlowen {

ScreenWakeLock::Hold::Hold(ScreenWakeLock* lock)
    : m_lock(lock)
    , m_held(true)
{}

ScreenWakeLock::Hold::Hold(Hold&& other) noexcept
    : m_lock(std::exchange(other.m_lock, nullptr))
    , m_held(std::exchange(other.m_held, false))
{}

ScreenWakeLock::Hold& ScreenWakeLock::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        reset();
        m_lock = std::exchange(other.m_lock, nullptr);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void ScreenWakeLock::Hold::reset()
{
    // The exchange makes repeated resets, and resets of moved-from holds, release at most once.
    if (std::exchange(m_held, false) && m_lock)
        m_lock->release();
    m_lock = nullptr;
}

ScreenWakeLock::ScreenWakeLock(ScreenSaverInhibitor& inhibitor, QObject* parent)
    : QObject(parent)
    , m_inhibitor(inhibitor)
{}

ScreenWakeLock::~ScreenWakeLock()
{
    dispose();
}

ScreenWakeLock::Hold ScreenWakeLock::hold()
{
    if (m_disposed)
        return {};
    // The post-increment tests the old count, so only the first hold calls the inhibitor.
    if (m_holds++ == 0)
        m_inhibitor.inhibit(kReason);
    return Hold(this);
}

void ScreenWakeLock::release()
{
    // Once disposed, the count is already zero, so releases from holds taken earlier are ignored.
    if (m_disposed || m_holds == 0)
        return;
    if (--m_holds == 0)
        m_inhibitor.uninhibit();
}

void ScreenWakeLock::dispose()
{
    // The destructor calls this too. The exchange makes a second call do nothing.
    if (std::exchange(m_disposed, true))
        return;
    if (std::exchange(m_holds, 0) > 0)
        m_inhibitor.uninhibit();
}

} // namespace parlowen
