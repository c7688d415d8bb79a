#pragma once

#include "features/auth/domain/session_state.h"

#include <QString>

namespace parlowen {

class UrlLauncher;

// Hands the support mail for the learner in `state` to the system's handler
// of mail links. False when there is no handler or it refused the link.
bool sendSupportMail(UrlLauncher* launcher, const QString& address, const SessionState& state);

} // namespace parlowen
