#pragma once

#include "core/navigation/route_names.h"
#include "shared/navigation/route.h"

#include <optional>

namespace parlowen {

class Providers;

// The composition root's route table: every feature registers its routes
// here; names no feature serves yet show a placeholder page. Screens push by
// name (pushRouteFrom); arguments come from the owning feature (player_route.h).
class AppRouter {
public:
    static const QStringList& routeNames();

    // The root scope the features register with. Unset (the default), every
    // route is a placeholder page.
    static void setProviders(Providers* providers);
    static Providers* providers();

    // A page route for a known name with acceptable arguments, otherwise
    // none. Names are compared exactly.
    static std::optional<Route> generateRoute(const RouteSettings& settings);
};

} // namespace parlowen
