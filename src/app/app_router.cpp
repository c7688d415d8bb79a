#include "app/app_router.h"

#include "app/navigation/navigator.h"
#include "app/placeholder_page.h"
#include "app/providers/providers.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/utils/duration.h"
#include "features/accounts/domain/profile_item.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "features/library/presentation/video_library_page.h"
#include "features/player/presentation/player_page.h"
#include "features/library/presentation/video_import_dialog.h"
#include "features/library/presentation/video_library_host.h"
#include "app/video_import_dependencies.h"

namespace parlowen {

namespace {

bool isInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

Providers*& rootProviders()
{
    static Providers* providers = nullptr;
    return providers;
}

Route placeholderRoute(const RouteSettings& settings, QString detail = {})
{
    return Route{settings, [name = settings.name, detail]() -> QWidget* {
                     return new PlaceholderPage(name, detail);
                 }};
}

} // namespace

void AppRouter::setProviders(Providers* providers) { rootProviders() = providers; }
Providers* AppRouter::providers() { return rootProviders(); }

const QStringList& AppRouter::routeNames()
{
    static const QStringList names{routes::videoLibrary, routes::player,        routes::favorites,
                                   routes::archives,     routes::favoritesTest, routes::login,
                                   routes::registerAccount, routes::userInfo,   routes::settings,
                                   routes::profileEdit,  routes::legalDocument, routes::lanShareSender,
                                   routes::lanShareReceiver};
    return names;
}

std::optional<PlayerRouteArgs> AppRouter::parsePlayerArguments(const QVariant& arguments)
{
    if (arguments.metaType() == QMetaType::fromType<Video>())
        return PlayerRouteArgs{arguments.value<Video>(), std::nullopt};
    if (arguments.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto videoIt = map.constFind(QStringLiteral("video"));
    const auto positionIt = map.constFind(QStringLiteral("initialPositionMs"));
    if (videoIt != map.constEnd() && videoIt->metaType() != QMetaType::fromType<Video>())
        return std::nullopt;
    if (positionIt != map.constEnd() && !isInteger(*positionIt))
        return std::nullopt;
    if (videoIt == map.constEnd())
        return std::nullopt; // nothing to open
    PlayerRouteArgs args{videoIt->value<Video>(), std::nullopt};
    if (positionIt != map.constEnd())
        args.initialPositionMs = positionIt->toLongLong();
    return args;
}

std::optional<Route> AppRouter::generateRoute(const RouteSettings& settings)
{
    const QString& name = settings.name;
    const QVariant& arg = settings.arguments;

    if (name == routes::player) {
        const auto args = parsePlayerArguments(arg);
        if (!args)
            return std::nullopt;
        if (Providers* providers = rootProviders()) {
            return Route{settings, [providers, args = *args]() -> QWidget* {
                             std::optional<std::chrono::microseconds> start;
                             if (args.initialPositionMs)
                                 start = fromMilliseconds(*args.initialPositionMs);
                             return new PlayerPage(args.video, start, PlayerPage::dependenciesFrom(*providers));
                         }};
        }
        QString detail = args->video.title.isEmpty() ? args->video.filePath : args->video.title;
        if (args->initialPositionMs)
            detail += QStringLiteral(" @ %1 ms").arg(*args->initialPositionMs);
        return placeholderRoute(settings, detail);
    }
    if (name == routes::legalDocument) {
        if (arg.metaType() != QMetaType::fromType<LegalDocumentPageArgs>())
            return std::nullopt;
        return placeholderRoute(settings, arg.value<LegalDocumentPageArgs>().title);
    }
    if (name == routes::lanShareSender) {
        if (arg.metaType() != QMetaType::fromType<Video>())
            return std::nullopt;
        return placeholderRoute(settings, arg.value<Video>().title);
    }
    if (name == routes::profileEdit) {
        // Any argument other than a ProfileItem opens the editor for a new profile.
        const bool editing = arg.metaType() == QMetaType::fromType<ProfileItem>();
        return placeholderRoute(settings, editing ? arg.value<ProfileItem>().displayName
                                                  : QStringLiteral("新建"));
    }
    if (name == routes::videoLibrary && rootProviders()) {
        return Route{settings, [providers = rootProviders()]() -> QWidget* {
                         auto* page = new VideoLibraryPage(*providers);
                         try {
                             page->setFileDialogs(&providers->read(fileDialogsProvider));
                         } catch (const std::exception&) {
                             // None installed: the relink uses the desktop's dialog.
                         }
                         VideoLibraryHost host;
                         host.openLocalImport = [providers](QWidget* parent) {
                             return showVideoImportDialog(parent, videoImportDependenciesFrom(*providers));
                         };
                         page->setHost(std::move(host));
                         return page;
                     }};
    }
    if (name == routes::videoLibrary || name == routes::favorites || name == routes::archives
        || name == routes::favoritesTest || name == routes::login || name == routes::registerAccount
        || name == routes::userInfo || name == routes::settings || name == routes::lanShareReceiver)
        return placeholderRoute(settings);
    return std::nullopt;
}

void AppRouter::pushFrom(QWidget* context, const QString& name, const QVariant& arguments)
{
    Navigator* navigator = qobject_cast<Navigator*>(context);
    if (!navigator)
        navigator = Navigator::of(context);
    if (!navigator) {
        reportUncaughtError(QStringLiteral("AppRouter"),
                            std::make_exception_ptr(AppError(QStringLiteral("No navigator for ") + name)));
        return;
    }
    spawn(QStringLiteral("AppRouter"), navigator->pushNamed(name, arguments));
}

QVariantMap AppRouter::playerArgumentsWithPosition(const Video& video, std::chrono::microseconds position)
{
    return QVariantMap{{QStringLiteral("video"), QVariant::fromValue(video)},
                       {QStringLiteral("initialPositionMs"), QVariant::fromValue<qint64>(toWholeMilliseconds(position))}};
}

void AppRouter::navigateToPlayer(QWidget* context, const Video& video)
{
    pushFrom(context, routes::player, QVariant::fromValue(video));
}

void AppRouter::navigateToPlayerWithPosition(QWidget* context, const Video& video, std::chrono::microseconds position)
{
    pushFrom(context, routes::player, playerArgumentsWithPosition(video, position));
}

void AppRouter::navigateToFavorites(QWidget* context) { pushFrom(context, routes::favorites); }
void AppRouter::navigateToArchives(QWidget* context) { pushFrom(context, routes::archives); }
void AppRouter::navigateToFavoritesTest(QWidget* context) { pushFrom(context, routes::favoritesTest); }
void AppRouter::navigateToSettings(QWidget* context) { pushFrom(context, routes::settings); }
void AppRouter::navigateToLogin(QWidget* context) { pushFrom(context, routes::login); }
void AppRouter::navigateToLanShareSender(QWidget* context, const Video& video)
{
    pushFrom(context, routes::lanShareSender, QVariant::fromValue(video));
}
void AppRouter::navigateToLanScanReceiver(QWidget* context) { pushFrom(context, routes::lanShareReceiver); }

} // namespace parlowen
