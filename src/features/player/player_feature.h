#pragma once

#include "shared/navigation/feature_registration.h"

namespace parlowen {

// The player page: "/player" with a Video, or a map {"video": Video,
// "initialPositionMs": integer}.
void registerPlayerFeature(FeatureRegistration& registration);

} // namespace parlowen
