#pragma once

#include "core/di/providers.h"

namespace parlowen {

class ChinaComplianceService;

// The consent question of "china" builds, over the scope's preferences and
// the build's logical flavor.
extern const Provider<ChinaComplianceService> chinaComplianceServiceProvider;

} // namespace parlowen
