#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class SubtitleEditorService;
class SubtitleFilterPreferencesService;

// The subtitle filter preferences.

extern const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider;

// The store of the videos' subtitle working copies, in the data root.

extern const Provider<SubtitleEditorService> subtitleEditorServiceProvider;

} // namespace parlowen
