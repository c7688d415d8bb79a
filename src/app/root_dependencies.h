#pragma once

#include "app/app_bootstrapper.h"
#include "app/parlowen_app.h"

namespace parlowen {

class Providers;
class RouteObserver;

// The composition root's wiring of the root view: the only place where the
// shell's widgets meet the provider registry. The results refer to
// `providers`, which must outlive the widgets given them.
AppBootstrapperDependencies bootstrapperDependencies(Providers& providers);
ParlowenAppDependencies rootViewDependencies(Providers& providers, RouteObserver* analyticsObserver = nullptr);

} // namespace parlowen
