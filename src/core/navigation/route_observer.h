#pragma once

#include <QString>
#include <QVariant>

namespace parlowen {

// What a route observer learns about a route: pages, named dialogs and
// bottom sheets alike. A route without a name (an anonymous dialog) has an
// empty name.
struct RouteInfo {
    enum class Kind { Page, Dialog, Sheet };
    QString name;
    QVariant arguments;
    Kind kind = Kind::Page;
    quint64 id = 0; // unique per navigator, tells two pushes of one name apart
};

// Told about every change of the navigator's stack, on the UI thread.
class RouteObserver {
public:
    virtual ~RouteObserver() = default;
    virtual void didPush(const RouteInfo& route, const RouteInfo* previousRoute)
    {
        Q_UNUSED(route)
        Q_UNUSED(previousRoute)
    }
    virtual void didPop(const RouteInfo& route, const RouteInfo* previousRoute)
    {
        Q_UNUSED(route)
        Q_UNUSED(previousRoute)
    }
    virtual void didReplace(const RouteInfo* newRoute, const RouteInfo* oldRoute)
    {
        Q_UNUSED(newRoute)
        Q_UNUSED(oldRoute)
    }
    virtual void didRemove(const RouteInfo& route, const RouteInfo* previousRoute)
    {
        Q_UNUSED(route)
        Q_UNUSED(previousRoute)
    }
};

} // namespace parlowen
