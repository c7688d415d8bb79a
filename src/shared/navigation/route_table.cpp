/*
 * Maps route names to builders and remembers the order in which each name was first added.
 */
#include "shared/navigation/route_table.h"

namespace parlowen {

void RouteTable::add(const QString& name, Builder builder)
{
    if (!m_builders.contains(name))
        m_order.append(name);
    m_builders.insert(name, std::move(builder));
}

std::optional<Route> RouteTable::generate(const RouteSettings& settings) const
{
    const auto it = m_builders.constFind(settings.name);
    // A missing name and an empty builder both give no route.
    if (it == m_builders.constEnd() || !*it)
        return std::nullopt;
    return (*it)(settings);
}

} // namespace parlowen
