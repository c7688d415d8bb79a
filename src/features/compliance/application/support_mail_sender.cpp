/*
 * Opens the prepared support mail link through the given launcher and reports whether the launcher
 * took it.
 */
#include "features/compliance/application/support_mail_sender.h"

#include "features/compliance/domain/support_mail.h"
#include "platform/url_launcher.h"

namespace parlowen {

bool sendSupportMail(UrlLauncher* launcher, const QString& address, const SessionState& state)
{
    // A missing launcher counts as a refusal, not an error.
    if (!launcher)
        return false;
    return launcher->launchExternal(supportMailUrlFor(address, state));
}

} // namespace parlowen
