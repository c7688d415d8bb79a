#include "features/accounts/application/profile_actions.h"

#include "core/errors/app_error.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "features/auth/application/session_notifier.h"

#include <algorithm>

namespace parlowen {

ProfileActions::ProfileActions(Dependencies dependencies)
    : m_deps(dependencies)
{}

void ProfileActions::select(const ProfileItem& profile)
{
    choose(profile.id);
    fetchListsAgain(false);
}

void ProfileActions::choose(qint64 profileId)
{
    m_deps.currentProfile->set(profileId);
    try {
        m_deps.profilePreferences->saveForUser(profileId, m_deps.session->state().userMap());
    } catch (...) {
        // The choice holds for this run all the same.
    }
}

void ProfileActions::forget(const std::optional<QVariantMap>& user)
{
    m_deps.currentProfile->set(std::nullopt);
    try {
        m_deps.profilePreferences->clearForUser(user);
    } catch (...) {
        // A choice that cannot be removed is checked against the list when
        // it is read again.
    }
}

QCoro::Task<bool> ProfileActions::remove(ProfileItem profile)
{
    // Read before the wait: the answer belongs to the user who asked.
    const std::optional<QVariantMap> user = m_deps.session->state().userMap();
    const auto alive = m_life.watch();
    ProfilesRepository* profiles = m_deps.profiles;
    bool accepted = false;
    bool answered = true;
    try {
        auto deletion = profiles->deleteProfile(profile.id);
        accepted = co_await std::move(deletion);
    } catch (...) {
        answered = false;
    }
    if (!alive) {
        if (!answered)
            throw AppError(kDeleteUnconfirmedMessage);
        co_return accepted;
    }
    if (!answered) {
        // The server may have deleted it before its answer was lost. The
        // lists are fetched again, and the same request tells which.
        profilesChanged();
        std::optional<QList<ProfileItem>> listed;
        try {
            auto looking = profiles->fetchListedProfiles();
            listed = co_await std::move(looking);
        } catch (...) {}
        if (!listed)
            throw AppError(kDeleteUnconfirmedMessage);
        accepted = std::none_of(listed->cbegin(), listed->cend(),
                                [id = profile.id](const ProfileItem& p) { return p.id == id; });
        if (!accepted || !alive)
            co_return accepted;
        if (m_deps.currentProfile->value() == profile.id)
            forget(user);
        co_return true;
    }
    if (!accepted)
        co_return false;
    if (m_deps.currentProfile->value() == profile.id)
        forget(user);
    profilesChanged();
    co_return true;
}

void ProfileActions::profilesChanged()
{
    fetchListsAgain(true);
}

void ProfileActions::fetchListsAgain(bool afterChange)
{
    if (m_deps.userProfiles) {
        if (afterChange)
            m_deps.userProfiles->invalidateAfterChange();
        else
            m_deps.userProfiles->invalidate();
    }
    if (m_deps.profilesCache) {
        if (afterChange)
            m_deps.profilesCache->refreshAfterChange();
        else
            m_deps.profilesCache->refresh();
    }
}

} // namespace parlowen
