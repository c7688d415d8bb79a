#pragma once

#include "shared/navigation/route.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>

namespace parlowen {

// The root navigator's routes by name. Each feature adds the routes it owns
// when it registers; the navigator asks the table for a route by name.
class RouteTable {
public:
    // Builds the route for `settings`, or none when its arguments do not fit.
    using Builder = std::function<std::optional<Route>(const RouteSettings& settings)>;

    // A later registration of the same name replaces the earlier one.
    void add(const QString& name, Builder builder);
    bool contains(const QString& name) const { return m_builders.contains(name); }
    QStringList names() const { return m_order; }

    // A route for a registered name with acceptable arguments, otherwise
    // none. Names are compared exactly.
    std::optional<Route> generate(const RouteSettings& settings) const;

private:
    QHash<QString, Builder> m_builders;
    QStringList m_order;
};

} // namespace parlowen
