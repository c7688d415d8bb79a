#include "features/player/player_providers.h"

#include "core/di/core_providers.h"
#include "features/player/application/tts_service.h"
#include "features/player/data/playback_speed_preferences_service.h"

namespace parlowen {

const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider{
    "playbackSpeedPreferencesServiceProvider",
    [](Providers& p) { return std::make_shared<PlaybackSpeedPreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<TtsService> ttsServiceProvider{
    "ttsServiceProvider",
    [](Providers& p) { return std::make_shared<TtsService>(p.read(textToSpeechProvider)); },
};

} // namespace parlowen
