/*
 * Builds the favorites repository's two callbacks from a bundle of optional sources. hasAuth
 * checks for a non-empty session token. resolveEffectiveProfileId tries the current profile, then
 * the profile saved for the signed-in user, then a default chosen from the fetched profiles. Each
 * of the later two steps is written back as the current profile, and the fetched choice is also
 * saved for the user. A source left empty ends the lookup with false or nothing.
 */
#include "features/study/application/favorites_callbacks.h"

#include "core/errors/uncaught_error.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/logging/log_categories.h"

namespace parlowen {

std::optional<qint64> chooseDefaultProfileId(const QList<ProfileItem>& profiles)
{
    const std::optional<ProfileItem> candidate = defaultProfileCandidate(profiles);
    return candidate ? std::optional<qint64>(candidate->id) : std::nullopt;
}

bool hasAuth(const FavoritesCallbackSources& sources)
{
    // A token source that throws counts as signed out rather than letting the error escape.
    try {
        if (!sources.sessionToken)
            return false;
        const std::optional<QString> token = sources.sessionToken();
        return token && !token->isEmpty();
    } catch (...) {
        return false;
    }
}

// `sources` is taken by value, so the frame keeps its functions across the wait for the profile
// list.
QCoro::Task<std::optional<qint64>> resolveEffectiveProfileId(FavoritesCallbackSources sources)
{
    try {
        if (sources.currentProfileId) {
            if (const std::optional<qint64> current = sources.currentProfileId())
                co_return current;
        }
        // Both the user source and the preferences service are needed before either the saved or
        // the fetched step can run.
        if (!sources.sessionUser || !sources.profilePreferences)
            co_return std::nullopt;
        const std::optional<QVariantMap> user = sources.sessionUser();
        if (!user)
            co_return std::nullopt;

        if (const std::optional<qint64> saved = sources.profilePreferences->getForUser(user)) {
            if (sources.setCurrentProfileId)
                sources.setCurrentProfileId(*saved);
            co_return saved;
        }

        if (!sources.fetchProfiles)
            co_return std::nullopt;
        auto fetching = sources.fetchProfiles();
        const QList<ProfileItem> profiles = co_await std::move(fetching);
        // The liveness check comes after the wait, because the services used below may have gone
        // while the list was fetched. An empty check counts as alive.
        if (sources.servicesAlive && !sources.servicesAlive())
            co_return std::nullopt;
        const std::optional<qint64> chosen = chooseDefaultProfileId(profiles);
        if (!chosen)
            co_return std::nullopt;
        // The choice is made current before saving, so a failed save does not undo it.
        if (sources.setCurrentProfileId)
            sources.setCurrentProfileId(*chosen);
        try {
            sources.profilePreferences->saveForUser(*chosen, user);
        } catch (...) {
            // The choice holds for this run; it is made again next time.
            qCDebug(lcAccounts).noquote() << QStringLiteral("[FavoritesRepository] profile choice not saved: %1")
                                                 .arg(describeException(std::current_exception()));
        }
        co_return chosen;
    } catch (...) {
        qCDebug(lcAccounts).noquote() << QStringLiteral("[FavoritesRepository] no effective profile: %1")
                                             .arg(describeException(std::current_exception()));
        co_return std::nullopt;
    }
}

FavoritesCallbacks makeFavoritesCallbacks(FavoritesCallbackSources sources)
{
    FavoritesCallbacks callbacks;
    // Each lambda keeps its own copy of `sources`, so later changes to the caller's struct do not
    // reach them.
    callbacks.hasAuth = [sources] { return hasAuth(sources); };
    callbacks.resolveEffectiveProfileId = [sources] { return resolveEffectiveProfileId(sources); };
    return callbacks;
}

} // namespace parlowen
