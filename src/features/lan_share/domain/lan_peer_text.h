#pragma once

#include <QString>

#include <optional>

namespace parlowen {

// The sender's reason for a refusal or cancel, when it is a short Chinese
// sentence; anything else (a socket's error in English, a stack trace) stays
// in the log and the learner reads the receiver's own text.
std::optional<QString> shownPeerText(const std::optional<QString>& text);

} // namespace parlowen
