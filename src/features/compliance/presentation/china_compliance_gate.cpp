#include "features/compliance/presentation/china_compliance_gate.h"

#include <QVBoxLayout>

namespace parlowen {

ChinaComplianceGate::ChinaComplianceGate(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("chinaComplianceGate"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace parlowen
