#include "app/app_bootstrapper.h"

#include <QVBoxLayout>

namespace parlowen {

AppBootstrapper::AppBootstrapper(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("appBootstrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace parlowen
