#pragma once

#include "app/navigation/route.h"
#include "features/library/domain/video.h"

#include <chrono>
#include <optional>

class QWidget;

namespace parlowen {

class Providers;

// Route names of the root navigator.
namespace routes {
inline const QString videoLibrary = QStringLiteral("/video-library");
inline const QString player = QStringLiteral("/player");
inline const QString favorites = QStringLiteral("/favorites");
inline const QString archives = QStringLiteral("/archives");
inline const QString favoritesTest = QStringLiteral("/favorites-test");
inline const QString login = QStringLiteral("/login");
inline const QString registerAccount = QStringLiteral("/register");
inline const QString userInfo = QStringLiteral("/user-info");
inline const QString settings = QStringLiteral("/settings");
inline const QString profileEdit = QStringLiteral("/profile-edit");
inline const QString legalDocument = QStringLiteral("/legal-document");
inline const QString lanShareSender = QStringLiteral("/lan-share/sender");
inline const QString lanShareReceiver = QStringLiteral("/lan-share/receiver");
} // namespace routes

// What "/player" was asked to open.
struct PlayerRouteArgs {
    Video video;
    std::optional<qint64> initialPositionMs;
};

class AppRouter {
public:
    static const QStringList& routeNames();

    // The root scope the pages that read services are built with. Unset
    // (the default), "/video-library" and "/player" are placeholder pages.
    static void setProviders(Providers* providers);
    static Providers* providers();

    // The route table: a page route for a known name with acceptable
    // arguments, otherwise none. Names are compared exactly.
    static std::optional<Route> generateRoute(const RouteSettings& settings);

    // "/player" arguments: a Video, or a map {"video": Video, "initialPositionMs": integer}.
    static std::optional<PlayerRouteArgs> parsePlayerArguments(const QVariant& arguments);

    // Push helpers: push onto the navigator that holds `context` and do not
    // wait for the page's result. A failed push is reported, never thrown.
    static void navigateToPlayer(QWidget* context, const Video& video);
    static void navigateToPlayerWithPosition(QWidget* context, const Video& video,
                                             std::chrono::microseconds position);
    static void navigateToFavorites(QWidget* context);
    static void navigateToArchives(QWidget* context);
    static void navigateToFavoritesTest(QWidget* context);
    static void navigateToSettings(QWidget* context);
    static void navigateToLogin(QWidget* context);
    static void navigateToLanShareSender(QWidget* context, const Video& video);
    static void navigateToLanScanReceiver(QWidget* context);

    // The map that navigateToPlayerWithPosition pushes.
    static QVariantMap playerArgumentsWithPosition(const Video& video, std::chrono::microseconds position);

private:
    static void pushFrom(QWidget* context, const QString& name, const QVariant& arguments = {});
};

} // namespace parlowen
