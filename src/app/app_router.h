#pragma once

#include "core/navigation/route_names.h"
#include "features/player/player_route.h"
#include "shared/navigation/route.h"

#include <chrono>
#include <optional>

class QWidget;

namespace parlowen {

class Providers;

// The composition root's route table: every feature registers its routes
// here; names no feature serves yet show a placeholder page.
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

    static std::optional<PlayerRouteArgs> parsePlayerArguments(const QVariant& arguments)
    {
        return parlowen::parsePlayerArguments(arguments);
    }
    static QVariantMap playerArgumentsWithPosition(const Video& video, std::chrono::microseconds position)
    {
        return parlowen::playerArgumentsWithPosition(video, position);
    }

    // Push helpers: push onto the navigator that holds `context` and do not
    // wait for the page's result. A failed push is reported, never thrown.
    static void navigateToPlayer(QWidget* context, const Video& video);
    static void navigateToPlayerWithPosition(QWidget* context, const Video& video, std::chrono::microseconds position);
    static void navigateToFavorites(QWidget* context);
    static void navigateToArchives(QWidget* context);
    static void navigateToFavoritesTest(QWidget* context);
    static void navigateToSettings(QWidget* context);
    static void navigateToLogin(QWidget* context);
    static void navigateToLanShareSender(QWidget* context, const Video& video);
    static void navigateToLanScanReceiver(QWidget* context);
};

} // namespace parlowen
