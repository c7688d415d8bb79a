#pragma once

#include "features/accounts/domain/profile_item.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace parlowen {

class ProfilePreferencesService;

// The profile to use when the learner has not chosen one: the only profile;
// else the first flagged default; else the first. Nothing for no profiles.
// The start-up makes the same choice.
std::optional<qint64> chooseDefaultProfileId(const QList<ProfileItem>& profiles);

// Where the favorites repository's two callbacks look. The session and the
// current-profile holder fill these in.
struct FavoritesCallbackSources {
    std::function<std::optional<QString>()> sessionToken;
    // The signed-in user's map ("id", "username"); nothing when signed out.
    std::function<std::optional<QVariantMap>()> sessionUser;
    std::function<std::optional<qint64>()> currentProfileId;
    std::function<void(qint64)> setCurrentProfileId;
    std::function<QCoro::Task<QList<ProfileItem>>()> fetchProfiles;
    ProfilePreferencesService* profilePreferences = nullptr;
    // False once the services above are gone (checked after the profile
    // list came); always there when empty.
    std::function<bool()> servicesAlive;
};

struct FavoritesCallbacks {
    std::function<bool()> hasAuth;
    std::function<QCoro::Task<std::optional<qint64>>()> resolveEffectiveProfileId;
};

// True when the session holds a token that is not empty. Never throws.
bool hasAuth(const FavoritesCallbackSources& sources);

// The profile whose server-side favorites are meant: the current profile;
// else, for a signed-in user, the profile saved for that user (made
// current); else the default choice among the account's profiles (made
// current and saved for the user). Nothing on any failure, and nothing when
// the services went while the list was fetched; never throws.
QCoro::Task<std::optional<qint64>> resolveEffectiveProfileId(FavoritesCallbackSources sources);

FavoritesCallbacks makeFavoritesCallbacks(FavoritesCallbackSources sources);

} // namespace parlowen
