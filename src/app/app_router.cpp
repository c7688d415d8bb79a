/*
 * Builds the application's route table: one process-wide table, first filled with placeholder
 * pages and then, once a provider scope is set, passed to each feature to register its own pages
 * and services. generateRoute looks a name up in that table and gives a page factory, or none when
 * the name is unknown or the route rejects its arguments. setProviders rebuilds the table from
 * scratch, so features register only against the latest scope.
 */
#include "app/app_router.h"
#include "domain/player_route.h"

#include "app/placeholder_page.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "features/accounts/domain/profile_item.h"
#include "features/accounts/accounts_feature.h"
#include "features/compliance/compliance_feature.h"
#include "features/lan_share/lan_share_feature.h"
#include "features/library/library_feature.h"
#include "features/player/player_feature.h"
#include "features/settings/settings_feature.h"
#include "features/study/study_feature.h"
#include "shared/navigation/feature_registration.h"
#include "shared/navigation/route_table.h"

namespace parlowen {

namespace {

void addPlaceholderRoutes(RouteTable& table);

// Lives in a function-local static (state()), so the table already holds its placeholders before
// any call, even when setProviders never runs.
struct RouterState {
    RouterState() { addPlaceholderRoutes(table); }
    Providers* providers = nullptr;
    RouteTable table;
};

RouterState& state()
{
    static RouterState s;
    return s;
}

// The factory captures the name and detail by value, so each push builds a fresh PlaceholderPage
// without reading the settings again.
Route placeholderRoute(const RouteSettings& settings, QString detail = {})
{
    return Route{settings, [name = settings.name, detail]() -> QWidget* { return new PlaceholderPage(name, detail); }};
}

// Pages no feature serves yet, and the library and player without a scope.
void addPlaceholderRoutes(RouteTable& table)
{
    for (const QString& name :
         {routes::videoLibrary, routes::favorites, routes::archives, routes::favoritesTest, routes::login,
          routes::registerAccount, routes::userInfo, routes::settings, routes::lanShareReceiver}) {
        table.add(name,
                  [](const RouteSettings& settings) -> std::optional<Route> { return placeholderRoute(settings); });
    }
    // Arguments that parsePlayerArguments cannot read make generateRoute return none. The detail
    // is the video's title, or its file path when the title is empty, plus the start position when
    // one is set: title "Clip" at 1500 ms gives "Clip @ 1500 ms".
    table.add(routes::player, [](const RouteSettings& settings) -> std::optional<Route> {
        const auto args = parsePlayerArguments(settings.arguments);
        if (!args)
            return std::nullopt;
        QString detail = args->video.title.isEmpty() ? args->video.filePath : args->video.title;
        if (args->initialPositionMs)
            detail += QStringLiteral(" @ %1 ms").arg(*args->initialPositionMs);
        return placeholderRoute(settings, detail);
    });
    table.add(routes::legalDocument, [](const RouteSettings& settings) -> std::optional<Route> {
        // The argument's meta type must match exactly, so a null QVariant or any other type makes
        // the route return none.
        if (settings.arguments.metaType() != QMetaType::fromType<LegalDocumentPageArgs>())
            return std::nullopt;
        return placeholderRoute(settings, settings.arguments.value<LegalDocumentPageArgs>().title);
    });
    table.add(routes::lanShareSender, [](const RouteSettings& settings) -> std::optional<Route> {
        if (settings.arguments.metaType() != QMetaType::fromType<Video>())
            return std::nullopt;
        return placeholderRoute(settings, settings.arguments.value<Video>().title);
    });
    table.add(routes::profileEdit, [](const RouteSettings& settings) -> std::optional<Route> {
        // Any argument other than a ProfileItem opens the editor for a new profile.
        const bool editing = settings.arguments.metaType() == QMetaType::fromType<ProfileItem>();
        return placeholderRoute(settings,
                                editing ? settings.arguments.value<ProfileItem>().displayName : QStringLiteral("新建"));
    });
}

// Each feature registers its own pages and services; adding a feature adds
// one line here.
void registerFeatures(FeatureRegistration& registration)
{
    registerLibraryFeature(registration);
    registerPlayerFeature(registration);
    registerStudyFeature(registration);
    registerSettingsFeature(registration);
    registerComplianceFeature(registration);
    // The account page offers the merge the study feature runs.
    registerAccountsFeature(registration, AccountsFeatureLinks{anonymousMergePromptFrom(registration.providers)});
    registerLanShareFeature(registration);
}

} // namespace

void AppRouter::setProviders(Providers* providers)
{
    RouterState& s = state();
    s.providers = providers;
    // Starting from an empty table drops every route registered under an earlier scope.
    // Placeholders go back in first, then the features add theirs. Passing null leaves only the
    // placeholders.
    s.table = RouteTable();
    addPlaceholderRoutes(s.table);
    if (providers) {
        FeatureRegistration registration{*providers, s.table};
        registerFeatures(registration);
    }
}

Providers* AppRouter::providers()
{
    return state().providers;
}

const QStringList& AppRouter::routeNames()
{
    // A fixed list of the thirteen known names. It is not read from the table and does not change
    // when features register.
    static const QStringList names{routes::videoLibrary,    routes::player,        routes::favorites,
                                   routes::archives,        routes::favoritesTest, routes::login,
                                   routes::registerAccount, routes::userInfo,      routes::settings,
                                   routes::profileEdit,     routes::legalDocument, routes::lanShareSender,
                                   routes::lanShareReceiver};
    return names;
}

std::optional<Route> AppRouter::generateRoute(const RouteSettings& settings)
{
    return state().table.generate(settings);
}

} // namespace parlowen
