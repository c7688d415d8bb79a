#pragma once

#include "shared/navigation/feature_registration.h"

namespace parlowen {

struct SettingsPageDependencies;

// The settings page's services from the scope. The cache cleaner, the factory
// reset, the exit and the support mail are left empty here (their buttons
// stay disabled) until the composition root hands them in.
SettingsPageDependencies settingsPageDependenciesFrom(Providers& providers);

// The settings page "/settings".
void registerSettingsFeature(FeatureRegistration& registration);

} // namespace parlowen
