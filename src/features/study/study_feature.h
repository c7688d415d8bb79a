#pragma once

#include "shared/navigation/feature_registration.h"

namespace parlowen {

struct FavoritesScreenDependencies;

// The favorites pages' services from `providers`; `providers` outlives the
// pages.
FavoritesScreenDependencies favoritesScreenDependenciesFrom(Providers& providers);

// The favorites pages: "/favorites", "/archives" and "/favorites-test".
void registerStudyFeature(FeatureRegistration& registration);

} // namespace parlowen
