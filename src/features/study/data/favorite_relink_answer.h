#pragma once

#include "core/utils/json.h"

namespace parlowen {

// "updated" of the server's answer to a favorites relink: how many it moved.
// An integer, missing or null giving 0; any other shape throws AppError.
int relinkUpdatedCount(const Json& body);

} // namespace parlowen
