#include "features/accounts/application/profile_actions.h"

#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/application/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "features/auth/application/session_notifier.h"

namespace parlowen {

ProfileActions::ProfileActions(Dependencies dependencies)
    : m_deps(dependencies)
{}

void ProfileActions::select(const ProfileItem& profile)
{
    m_deps.currentProfile->set(profile.id);
    try {
        m_deps.profilePreferences->saveForUser(profile.id, m_deps.session->state().userMap());
    } catch (...) {
        // The selection holds for this run all the same.
    }
    profilesChanged();
}

QCoro::Task<bool> ProfileActions::remove(ProfileItem profile)
{
    // Read before the wait: the answer belongs to the user who asked.
    const std::optional<QVariantMap> user = m_deps.session->state().userMap();
    CurrentProfileId* current = m_deps.currentProfile;
    ProfilePreferencesService* preferences = m_deps.profilePreferences;
    auto deletion = m_deps.profiles->deleteProfile(profile.id);
    const bool accepted = co_await std::move(deletion);
    if (!accepted)
        co_return false;
    if (current->value() == profile.id) {
        current->set(std::nullopt);
        try {
            preferences->clearForUser(user);
        } catch (...) {
            // A choice that cannot be removed is checked against the list
            // when it is read again.
        }
    }
    profilesChanged();
    co_return true;
}

void ProfileActions::profilesChanged()
{
    if (m_deps.userProfiles)
        m_deps.userProfiles->invalidate();
    if (m_deps.profilesCache)
        m_deps.profilesCache->refresh();
}

} // namespace parlowen
