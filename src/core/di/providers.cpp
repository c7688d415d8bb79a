#include "core/di/providers.h"

#include "core/errors/uncaught_error.h"

namespace parlowen {

QString providersCycleMessage(const char* name)
{
    return QStringLiteral("The provider %1 depends on itself").arg(QString::fromLatin1(name));
}

QString providersEmptyMessage(const char* name)
{
    return QStringLiteral("The provider %1 created no value").arg(QString::fromLatin1(name));
}

QString providersNotInstalledMessage(const char* name)
{
    return QStringLiteral("Nothing is installed for the provider %1").arg(QString::fromLatin1(name));
}

Providers::Providers() = default;

Providers::~Providers()
{
    disposeAll();
}

QStringList Providers::creationOrder() const
{
    QStringList names;
    for (const void* key : m_order)
        names.append(m_entries.at(key).name);
    return names;
}

void Providers::disposeAll()
{
    // First, so that nothing woken by a release step reaches a value here.
    m_life = std::make_unique<LifeGuard>();
    while (!m_order.empty()) {
        const void* key = m_order.back();
        m_order.pop_back();
        auto node = m_entries.extract(key);
        if (node.empty())
            continue;
        Entry& entry = node.mapped();
        if (entry.release) {
            guarded(QStringLiteral("Providers.dispose(%1)").arg(entry.name), [&entry] { entry.release(); });
        }
        entry.value.reset();
    }
    m_entries.clear();
}

} // namespace parlowen
