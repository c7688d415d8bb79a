/*
 * Defines the provider of the consent service, built from the scope's preference store and the
 * build identity's logical flavor, both read when the factory runs.
 */
#include "features/compliance/compliance_providers.h"

#include "core/config/build_identity_service.h"
#include "core/di/core_providers.h"
#include "features/compliance/application/china_compliance_service.h"

namespace parlowen {

const Provider<ChinaComplianceService> chinaComplianceServiceProvider{
    "chinaComplianceServiceProvider",
    [](Providers& p) {
        return std::make_shared<ChinaComplianceService>(p.read(preferencesStoreProvider),
                                                        p.read(buildIdentityServiceProvider).logicalFlavor());
    },
};

} // namespace parlowen
