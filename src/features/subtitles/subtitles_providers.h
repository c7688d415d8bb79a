#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class SubtitleFilterPreferencesService;

// The subtitle filter preferences.

extern const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider;

} // namespace parlowen
