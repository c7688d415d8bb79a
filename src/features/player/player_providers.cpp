#include "features/player/player_providers.h"

#include "core/di/core_providers.h"
#include "features/player/data/playback_speed_preferences_service.h"

namespace parlowen {

const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider{
    "playbackSpeedPreferencesServiceProvider",
    [](Providers& p) { return std::make_shared<PlaybackSpeedPreferencesService>(p.read(preferencesStoreProvider)); },
};

} // namespace parlowen
