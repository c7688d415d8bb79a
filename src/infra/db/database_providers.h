#pragma once

#include "core/di/providers.h"

namespace parlowen {

class DatabaseService;

// The application's database at AppPathService's database path.
extern const Provider<DatabaseService> databaseServiceProvider;

} // namespace parlowen
