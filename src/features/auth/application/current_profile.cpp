/*
 * Resets the current profile to none whenever a session state change alters the user's identity.
 */
#include "features/auth/application/current_profile.h"

#include "features/auth/application/session_notifier.h"

namespace parlowen {

void forgetProfileWhenUserChanges(SessionNotifier& session, CurrentProfileId& current)
{
    // The notifier is the context object, so the connection ends with it; `current` is captured by
    // reference and must outlive `session`.
    QObject::connect(&session, &SessionNotifier::stateChanged, &session,
                     [&current](const SessionState& previous, const SessionState& next) {
                         if (sessionUserIdentity(previous) != sessionUserIdentity(next))
                             current.set(std::nullopt);
                     });
}

} // namespace parlowen
