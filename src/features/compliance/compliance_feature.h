#pragma once

class QWidget;

namespace parlowen {

// The compliance feature has no page of its own: the root view puts its
// consent gate around the navigator. Returns the gate, holding `navigator`.
QWidget* createComplianceGate(QWidget* navigator);

} // namespace parlowen
