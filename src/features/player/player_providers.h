#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class PlaybackSpeedPreferencesService;

// The player's own preferences.

extern const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider;

} // namespace parlowen
