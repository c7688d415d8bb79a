/*
 * Holds at most one Windows execution-state request through SetThreadExecutionState. m_held stops
 * repeated calls, and the destructor releases a request that is still held.
 */
#ifdef _WIN32

#include "platform/windows_screen_saver_inhibitor.h"

#include "core/logging/log_categories.h"

#include <windows.h>

namespace parlowen {

WindowsScreenSaverInhibitor::~WindowsScreenSaverInhibitor()
{
    uninhibit();
}

void WindowsScreenSaverInhibitor::inhibit(const QString&)
{
    if (m_held)
        return;
    // A zero return means failure, and m_held stays false, so a later inhibit() tries again.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) == 0) {
        qCDebug(lcApp, "[ScreenSaver] SetThreadExecutionState failed (%lu)", GetLastError());
        return;
    }
    m_held = true;
}

void WindowsScreenSaverInhibitor::uninhibit()
{
    if (!m_held)
        return;
    m_held = false;
    // ES_CONTINUOUS alone clears the display and system flags set earlier.
    SetThreadExecutionState(ES_CONTINUOUS);
}

} // namespace parlowen

#endif
