/*
 * Decides from the build flavor and one stored boolean whether the consent gate must show, and
 * stores the agreement once it is given.
 */
#include "features/compliance/application/china_compliance_service.h"

#include "core/preferences/preferences_store.h"

namespace parlowen {

ChinaComplianceService::ChinaComplianceService(PreferencesStore& preferences, QString logicalFlavor)
    : m_preferences(preferences)
    , m_flavor(std::move(logicalFlavor))
{}

bool ChinaComplianceService::isChinaFlavor() const
{
    // The comparison ignores case: "China" and "CHINA" count too.
    return m_flavor.toLower() == QLatin1String("china");
}

QCoro::Task<bool> ChinaComplianceService::shouldShowGate()
{
    if (!isChinaFlavor())
        co_return false;
    // Anything but a stored true shows the gate.
    co_return m_preferences.getBool(kAcceptedKey) != true;
}

QCoro::Task<void> ChinaComplianceService::markAccepted()
{
    m_preferences.setBool(kAcceptedKey, true);
    co_return;
}

} // namespace parlowen
