/*
 * Resets the process-wide service singletons, and gives each ServiceSandbox that reset on
 * construction and again on destruction, with the caller's extra reset running before the shared
 * ones.
 */
#include "support/service_sandbox.h"

#include "core/storage/app_path_service.h"
#include "core/config/build_identity_service.h"
#include "core/preferences/preferences_store.h"

namespace parlowen::test {

void resetServiceSingletons()
{
    BuildIdentityService::resetForTests();
    PreferencesStore::resetInstance();
    AppPathService::resetForTests();
}

ServiceSandbox::ServiceSandbox(std::function<void()> alsoReset)
    : m_alsoReset(std::move(alsoReset))
{
    reset();
}

ServiceSandbox::~ServiceSandbox()
{
    // This runs in the destructor body, so before m_home is destroyed.
    reset();
}

void ServiceSandbox::reset() const
{
    if (m_alsoReset)
        m_alsoReset();
    resetServiceSingletons();
}

} // namespace parlowen::test
