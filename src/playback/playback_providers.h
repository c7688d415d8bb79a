#pragma once

#include "core/di/providers.h"

#include <QList>

#include <functional>
#include <memory>

namespace parlowen {

class AudioSnippetPlayer;
class PlaybackSpeedPreferencesService;
class TtsService;

// The playback services several features share, read by their provider
// recipes and registrations.

// The learner's slow and fast playback speeds.
extern const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider;
// Speaks words and short texts over the scope's text-to-speech engine.
extern const Provider<TtsService> ttsServiceProvider;
// Plays short stretches of a video's sound away from the player screen, on
// a player of its own made with the scope's media player factory. Released
// with AudioSnippetPlayer::dispose.
extern const Provider<AudioSnippetPlayer> audioSnippetPlayerProvider;

// Reads the learner's fast-play speed (1.25, 1.5 or 2.0) at each call.
std::function<double()> fastPlaySpeedReader(Providers& providers);

// The slow and fast speed presets and the learner's choice of each, for the
// screens that offer the choice. Each call reads or stores through the
// scope's speed preferences.
struct PlaybackSpeedChoices {
    QList<double> slowPresets; // 0.5, 0.75
    QList<double> fastPresets; // 1.25, 1.5, 2.0
    std::function<double()> slow;
    std::function<double()> fast;
    // A value that is not a preset of its kind is ignored.
    std::function<void(double)> setSlow;
    std::function<void(double)> setFast;
};
PlaybackSpeedChoices playbackSpeedChoicesFrom(Providers& providers);

} // namespace parlowen
