#pragma once

#include "core/utils/observable.h"

#include <optional>

namespace parlowen {

class SessionNotifier;

// The id of the learner profile whose data the application shows; none at
// start, when signed out, and before a profile is chosen.
using CurrentProfileId = Observable<std::optional<qint64>>;

// Makes the current profile none whenever the session's user changes to
// another account or to none (sign-out, a rejected token), so a profile
// chosen for one account never carries over to the next. The choice saved
// for each user stays. Holds for as long as `session` lives; connect it
// before anyone else listens to the session, so that their reaction to the
// new user comes after the reset.
void forgetProfileWhenUserChanges(SessionNotifier& session, CurrentProfileId& current);

} // namespace parlowen
