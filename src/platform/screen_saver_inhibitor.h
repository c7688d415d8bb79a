#pragma once

#include <QString>

namespace parlowen {

// The system's switch that keeps the display awake: no screensaver, no
// screen lock, no display or system sleep while it is on. Each
// implementation holds at most one inhibition: inhibit() while on does
// nothing, uninhibit() while off does nothing. Neither throws nor blocks; a
// system without the service keeps the display's own timers (logged).
class ScreenSaverInhibitor {
public:
    virtual ~ScreenSaverInhibitor() = default;

    // `reason` may be shown by the desktop beside the application's name.
    virtual void inhibit(const QString& reason) = 0;
    virtual void uninhibit() = 0;
};

} // namespace parlowen
