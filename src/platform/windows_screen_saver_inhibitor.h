#pragma once

#ifdef _WIN32

#include "platform/screen_saver_inhibitor.h"

namespace parlowen {

// SetThreadExecutionState: display and system required while on. The state
// belongs to the calling thread, so both calls come from the UI thread, and
// it ends with the thread at the latest.
class WindowsScreenSaverInhibitor final : public ScreenSaverInhibitor {
public:
    WindowsScreenSaverInhibitor() = default;
    ~WindowsScreenSaverInhibitor() override;
    WindowsScreenSaverInhibitor(const WindowsScreenSaverInhibitor&) = delete;
    WindowsScreenSaverInhibitor& operator=(const WindowsScreenSaverInhibitor&) = delete;

    void inhibit(const QString& reason) override;
    void uninhibit() override;

private:
    bool m_held = false;
};

} // namespace parlowen

#endif
