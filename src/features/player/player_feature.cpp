#include "features/player/player_feature.h"

#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "core/utils/duration.h"
#include "features/player/player_route.h"
#include "features/player/presentation/player_page.h"

namespace parlowen {

void registerPlayerFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    registration.routes.add(routes::player, [providers](const RouteSettings& settings) -> std::optional<Route> {
        const auto args = parsePlayerArguments(settings.arguments);
        if (!args)
            return std::nullopt;
        return Route{settings, [providers, args = *args]() -> QWidget* {
                         std::optional<std::chrono::microseconds> start;
                         if (args.initialPositionMs)
                             start = fromMilliseconds(*args.initialPositionMs);
                         return new PlayerPage(args.video, start, PlayerPage::dependenciesFrom(*providers));
                     }};
    });
}

} // namespace parlowen
