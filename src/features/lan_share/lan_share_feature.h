#pragma once

#include "shared/navigation/feature_registration.h"

namespace parlowen {

// The LAN screens: "/lan-share/sender" (argument a Video) and
// "/lan-share/receiver".
void registerLanShareFeature(FeatureRegistration& registration);

} // namespace parlowen
