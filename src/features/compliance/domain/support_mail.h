#pragma once

#include "features/auth/domain/session_state.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace parlowen {

// The mail to customer service: "Parlowen Support - <platform>" and, for a
// signed-in learner, "Username: <name>" and a line break.
QString supportMailSubject(const QString& platformName);
QString supportMailBody(const std::optional<QString>& username);

// "mailto:<address>?subject=...&body=..." with each value percent-encoded as
// RFC 6068 asks: UTF-8, everything but the unreserved characters escaped
// (so a space is %20 and "&" %26), and line breaks sent as %0D%0A.
QUrl supportMailUrl(const QString& address, const QString& subject, const QString& body);

// The signed-in account's "username" when the state holds a user record
// with one (a text that is not empty), else none.
std::optional<QString> supportMailUsername(const SessionState& state);

// The whole mail link for the learner in `state`, from this platform.
QUrl supportMailUrlFor(const QString& address, const SessionState& state);

// The platform's name in lower case ("windows", "linux", "macos").
QString currentPlatformName();

} // namespace parlowen
