#include "features/compliance/compliance_feature.h"

#include "features/compliance/presentation/china_compliance_gate.h"

namespace parlowen {

QWidget* createComplianceGate(QWidget* navigator)
{
    return new ChinaComplianceGate(navigator);
}

} // namespace parlowen
