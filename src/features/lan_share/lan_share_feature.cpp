/*
 * Registers the two LAN-sharing routes, each of which builds its page only when opened, from the
 * shared providers. The sender route opens only when its argument is a Video and declines
 * otherwise; the receiver route takes no argument. Each page gets three things: a factory for its
 * notifier rather than a notifier, a sign-in check read at call time, and the analytics service.
 */
#include "features/lan_share/lan_share_feature.h"

#include "core/di/core_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"
#include "features/lan_share/lan_share_providers.h"
#include "features/lan_share/presentation/lan_scan_receiver_page.h"
#include "features/lan_share/presentation/lan_share_sender_page.h"

namespace parlowen {

namespace {

// Reads the session notifier on every call, not once, so a page sees the sign-in state as it is
// when it checks rather than as it was when the route was built.
std::function<bool()> signedInReader(Providers* providers)
{
    return [providers] { return providers->read(sessionNotifierProvider).state().isSignedIn(); };
}

} // namespace

void registerLanShareFeature(FeatureRegistration& registration)
{
    // Every route and page factory below captures this pointer, so the registration's providers
    // must outlive every page these routes build.
    Providers* providers = &registration.providers;
    registration.routes.add(routes::lanShareSender, [providers](const RouteSettings& settings) -> std::optional<Route> {
        // Any other argument type, an empty argument included, makes the route decline with
        // nullopt instead of opening a page without a video.
        if (settings.arguments.metaType() != QMetaType::fromType<Video>())
            return std::nullopt;
        // The lambda captures the video by value, so each page built from this route gets the
        // argument as the route received it.
        Video video = settings.arguments.value<Video>();
        return Route{settings, [providers, video]() -> QWidget* {
                         LanShareSenderPageDependencies deps;
                         // The page gets a factory, not a notifier, so it can make a fresh
                         // notifier for the same video whenever it needs one.
                         deps.makeNotifier = [providers](const Video& shared) {
                             return makeSenderNotifier(*providers, shared);
                         };
                         deps.isSignedIn = signedInReader(providers);
                         deps.analytics = &providers->read(analyticsServiceProvider);
                         return new LanShareSenderPage(video, std::move(deps));
                     }};
    });
    registration.routes.add(
        routes::lanShareReceiver, [providers](const RouteSettings& settings) -> std::optional<Route> {
            return Route{settings, [providers]() -> QWidget* {
                             LanScanReceiverPageDependencies deps;
                             // As on the sender side, the receiver page makes its own notifiers,
                             // one per attempt.
                             deps.makeNotifier = [providers] { return makeReceiverNotifier(*providers); };
                             deps.isSignedIn = signedInReader(providers);
                             deps.analytics = &providers->read(analyticsServiceProvider);
                             return new LanScanReceiverPage(std::move(deps));
                         }};
        });
}

} // namespace parlowen
