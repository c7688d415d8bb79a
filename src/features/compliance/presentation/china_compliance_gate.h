#pragma once

#include <QWidget>

namespace parlowen {

// Sits between the bootstrapper and the navigator. In the official flavor it
// shows its child unchanged.
class ChinaComplianceGate : public QWidget {
    Q_OBJECT
public:
    explicit ChinaComplianceGate(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

private:
    QWidget* m_child;
};

} // namespace parlowen
