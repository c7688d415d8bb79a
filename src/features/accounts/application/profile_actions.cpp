#include "features/accounts/application/profile_actions.h"

#include "core/preferences/profile_preferences_service.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/accounts/application/user_profiles.h"
#include "features/auth/application/session_notifier.h"

namespace parlowen {

ProfileActions::ProfileActions(Dependencies dependencies)
    : m_deps(dependencies)
{}

void ProfileActions::select(const ProfileItem& profile)
{
    choose(profile.id);
    profilesChanged();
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
    auto deletion = m_deps.profiles->deleteProfile(profile.id);
    const bool accepted = co_await std::move(deletion);
    if (!accepted || !alive)
        co_return accepted;
    if (m_deps.currentProfile->value() == profile.id)
        forget(user);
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
