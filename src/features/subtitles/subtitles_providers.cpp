/*
 * Registers the subtitle services. Each provider, under its own name, builds one shared service
 * from a core provider it reads: the preferences store for the filter preferences and the app path
 * service for the editor.
 */
#include "features/subtitles/subtitles_providers.h"

#include "core/di/core_providers.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "features/subtitles/application/subtitle_filter_preferences_service.h"

namespace parlowen {

const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider{
    "subtitleFilterPreferencesServiceProvider",
    [](Providers& p) { return std::make_shared<SubtitleFilterPreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<SubtitleEditorService> subtitleEditorServiceProvider{
    "subtitleEditorServiceProvider",
    [](Providers& p) { return std::make_shared<SubtitleEditorService>(p.read(appPathServiceProvider)); },
};

} // namespace parlowen
