#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class PlaybackSpeedPreferencesService;
class TtsService;

// The player's own preferences.

extern const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider;
// Speaks words and short texts over the scope's text-to-speech engine.
extern const Provider<TtsService> ttsServiceProvider;

} // namespace parlowen
