/*
 * Defines the provider that builds the ScreenWakeLock over the scope's screensaver inhibitor and
 * calls dispose on it when the scope releases it.
 */
#include "features/player/player_providers.h"

#include "platform/platform_providers.h"
#include "features/player/application/screen_wake_lock.h"

namespace parlowen {

const Provider<ScreenWakeLock> screenWakeLockProvider{
    "screenWakeLockProvider",
    [](Providers& p) { return std::make_shared<ScreenWakeLock>(p.read(screenSaverInhibitorProvider)); },
    [](ScreenWakeLock& lock) { lock.dispose(); },
};

} // namespace parlowen
