#pragma once

#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/storage/secure_store.h"
#include "support/fake_server.h"
#include "support/service_sandbox.h"

#include <QString>

#include <memory>

namespace parlowen::test {

// Signing phrase of the clients the rig makes, so tests can recompute headers.
inline const QString kSigningPhrase = QStringLiteral("TestPhrase-0123456789abcdefg");

// What a test of the API layer needs per test case: a sandboxed home, a
// FakeServer on loopback, and the secure store and device identity a client
// signs with. Call start() from init() and stop() from cleanup(), after
// dropping whatever holds on to the store or device.
struct ApiTestRig {
    std::unique_ptr<ServiceSandbox> sandbox;
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<SecureStoreImpl> store;
    std::unique_ptr<DeviceInfoService> device;

    ApiTestRig() = default;
    ApiTestRig(const ApiTestRig&) = delete;
    ApiTestRig& operator=(const ApiTestRig&) = delete;
    ~ApiTestRig() { stop(); }

    // False when the server cannot listen.
    bool start();
    // Tears down in reverse order, the home last.
    void stop();

    // A client signing with kSigningPhrase.
    std::unique_ptr<ApiClient> clientFor(const QString& baseUrl) const;
    // The same for the server's base URL.
    std::unique_ptr<ApiClient> client() const { return clientFor(server->baseUrl()); }
};

} // namespace parlowen::test
