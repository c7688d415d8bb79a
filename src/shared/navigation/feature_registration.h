#pragma once

#include "shared/navigation/route_table.h"

namespace parlowen {

class Providers;

// What a feature's registration function receives from the composition
// root: the registry its services come from and the route table its pages
// go into. Route builders read the services they need from `providers` and
// hand them to the page's constructor; pages never hold the registry.
struct FeatureRegistration {
    Providers& providers;
    RouteTable& routes;
};

} // namespace parlowen
