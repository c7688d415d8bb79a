/*
 * Builds the application's one DatabaseService from the path service and log service read through
 * the same Providers container.
 */
#include "infra/db/database_providers.h"

#include "core/di/core_providers.h"
#include "core/logging/app_log_service.h"
#include "core/storage/app_path_service.h"
#include "infra/db/database_service.h"

namespace parlowen {

const Provider<DatabaseService> databaseServiceProvider{
    "databaseServiceProvider",
    [](Providers& p) {
        // The path service is passed by reference and kept by the service, so it must outlive the
        // DatabaseService it builds.
        return std::make_shared<DatabaseService>(p.read(appPathServiceProvider), &p.read(appLogServiceProvider));
    },
};

} // namespace parlowen
