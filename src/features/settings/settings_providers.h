#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class NewVersionNoticeService;
class ThemeModeNotifier;
class ThemePreferencesService;

// The theme choice and the new-version notice.

extern const Provider<ThemePreferencesService> themePrefsServiceProvider;
extern const Provider<ThemeModeNotifier> themeModeNotifierProvider;
extern const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider;

} // namespace parlowen
