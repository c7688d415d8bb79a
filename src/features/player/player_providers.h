#pragma once

#include "core/di/providers.h"

#include <memory>

namespace parlowen {

class ScreenWakeLock;

// The player's own services; the playback services it shares with other
// features are in playback/playback_providers.h.

// Keeps the display awake while a player page plays, over the scope's
// screensaver inhibitor; released (inhibition lifted) with the scope.
extern const Provider<ScreenWakeLock> screenWakeLockProvider;

} // namespace parlowen
