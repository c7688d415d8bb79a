#include "features/subtitles/subtitles_providers.h"

#include "core/di/core_providers.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"

namespace parlowen {

const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider{
    "subtitleFilterPreferencesServiceProvider",
    [](Providers& p) { return std::make_shared<SubtitleFilterPreferencesService>(p.read(preferencesStoreProvider)); },
};

} // namespace parlowen
