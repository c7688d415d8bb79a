#pragma once

#include <QWidget>

namespace parlowen {

// Wraps the navigator once, outside the consent gate, and shows its child
// unchanged; it runs the one-time early initialisation after the first frame.
class AppBootstrapper : public QWidget {
    Q_OBJECT
public:
    explicit AppBootstrapper(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

private:
    QWidget* m_child;
};

} // namespace parlowen
