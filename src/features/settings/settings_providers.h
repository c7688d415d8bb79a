#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class CacheCleanerService;
class FactoryResetService;
class ThemeModeNotifier;
class ThemePreferencesService;

// The theme choice and the maintenance operations.

extern const Provider<ThemePreferencesService> themePrefsServiceProvider;
extern const Provider<ThemeModeNotifier> themeModeNotifierProvider;
// "Clear cache": the host's maintenance channel when lent, else the
// application's private temporary folder.
extern const Provider<CacheCleanerService> cacheCleanerServiceProvider;
// Over the scope's database, protected store, preferences and data folder.
extern const Provider<FactoryResetService> factoryResetServiceProvider;

} // namespace parlowen
