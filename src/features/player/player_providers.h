#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class AudioSnippetPlayer;
class PlaybackSpeedPreferencesService;
class TtsService;

// The player's own preferences.

extern const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider;
// Speaks words and short texts over the scope's text-to-speech engine.
extern const Provider<TtsService> ttsServiceProvider;
// Plays short stretches of a video's sound away from the player screen, on
// a player of its own made with the scope's media player factory. Released
// with AudioSnippetPlayer::dispose.
extern const Provider<AudioSnippetPlayer> audioSnippetPlayerProvider;

// Reads the learner's fast-play speed (1.25, 1.5 or 2.0) at each call.
std::function<double()> fastPlaySpeedReader(Providers& providers);

} // namespace parlowen
