/*
 * Builds the per-test API stack in dependency order: a sandboxed home first, then the loopback
 * FakeServer, then the secure store and the device identity over it. clientFor() makes signing
 * clients from the store and device.
 */
#include "support/api_test_rig.h"

#include "core/config/build_identity_service.h"
#include "core/logging/app_log_service.h"
#include "core/preferences/preferences_store.h"

namespace parlowen::test {

bool ApiTestRig::start()
{
    // Calling stop() first lets start() run again on a rig that is already started, which replaces
    // every part with a fresh one.
    stop();
    sandbox = std::make_unique<ServiceSandbox>(&AppLogService::resetForTests);
    server = std::make_unique<FakeServer>();
    if (!server->start())
        return false;
    store = std::make_unique<SecureStoreImpl>(PreferencesStore::instance());
    device = std::make_unique<DeviceInfoService>(*store, DevicePlatformInfo::create(),
                                                 [] { BuildIdentityService::instance().ensureInitialized(); });
    return true;
}

void ApiTestRig::stop()
{
    device.reset();
    store.reset();
    server.reset();
    sandbox.reset();
}

std::unique_ptr<ApiClient> ApiTestRig::clientFor(const QString& baseUrl) const
{
    return std::make_unique<ApiClient>(*device, *store, baseUrl, ApiSecurity(kSigningPhrase));
}

} // namespace parlowen::test
