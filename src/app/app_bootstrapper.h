#pragma once

#include <QCoroTask>
#include <QWidget>

namespace parlowen {

class Providers;

// Wraps the navigator once, outside the consent gate, and shows its child
// unchanged. Once, after the first frame, it runs the early initialisation:
// the server configuration is fetched and cached.
class AppBootstrapper : public QWidget {
    Q_OBJECT
public:
    AppBootstrapper(QWidget* child, Providers* providers, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    bool earlyInitScheduled() const { return m_earlyInitScheduled; }

Q_SIGNALS:
    void earlyInitFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> earlyInit();

    QWidget* m_child;
    Providers* m_providers;
    bool m_earlyInitScheduled = false;
};

} // namespace parlowen
