#pragma once

#include "core/navigation/route_observer.h"

#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

namespace parlowen {

struct RouteSettings {
    QString name;
    QVariant arguments;
};

// A page the navigator can show: its settings (reported to observers) and
// how to build its widget. Routes pushed directly may still carry a name.
struct Route {
    RouteSettings settings;
    std::function<QWidget*()> builder;
};

} // namespace parlowen
