#pragma once

#include <QString>

#include <exception>

namespace parlowen {

// The text an AI view shows when its request gave no answer: the view's own
// message, then the failure's display code in full-width brackets, so a
// learner's report names the exact failure (and the server's trace id).
// Without a failure object the code is "AI_UNKNOWN"; a failure that is not an
// AI request failure shows "AI_CLIENT_UNKNOWN".
QString formatAiFailureMessage(const QString& prefix, const std::exception* failure);

} // namespace parlowen
