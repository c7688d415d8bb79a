#include "app/app_bootstrapper.h"

#include "app/providers/providers.h"
#include "core/async/task.h"
#include "core/network/api_client.h"
#include "core/services/app_config_service.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace parlowen {

AppBootstrapper::AppBootstrapper(QWidget* child, Providers* providers, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_providers(providers)
{
    setObjectName(QStringLiteral("appBootstrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void AppBootstrapper::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_earlyInitScheduled || !m_providers)
        return;
    // After the first frame, never again.
    m_earlyInitScheduled = true;
    QTimer::singleShot(0, this, [this] { spawn(QStringLiteral("AppBootstrapper"), earlyInit()); });
}

QCoro::Task<> AppBootstrapper::earlyInit()
{
    QPointer<AppBootstrapper> self(this);
    Providers& providers = *m_providers;
    // Never fails: falls back to the cached copy or the built-in default.
    co_await providers.read(appConfigServiceProvider).fetchAndSave(providers.read(apiClientProvider));
    if (!self)
        co_return;
    Q_EMIT earlyInitFinished();
}

} // namespace parlowen
