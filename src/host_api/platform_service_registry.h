#pragma once

// Platform services by name, kept in registration order. The application
// library fills it at start in a fixed order; screens and services then look a
// service up by its name. Header-only: shared by the host and the library.

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace parlowen {

// The platform services (the plug-ins of the desktop) in the order they are
// registered: the application library fills the registry in this order, and
// the Windows host reserves it before the library starts.
inline const QStringList kPlatformServiceOrder{
    QStringLiteral("connectivity"),   QStringLiteral("cloud_core"),   QStringLiteral("secure_storage"),
    QStringLiteral("text_to_speech"), QStringLiteral("media_native"), QStringLiteral("media_video"),
    QStringLiteral("screen_info"),    QStringLiteral("share"),        QStringLiteral("url_launcher"),
    QStringLiteral("window_manager"),
};

class PlatformServiceRegistry {
public:
    // Takes the places of `names` in this order, without services yet; a
    // later add() of one of them fills its place.
    void reserve(const QStringList& names)
    {
        for (const QString& name : names)
            if (!contains(name))
                m_entries.append({name, nullptr});
    }

    bool contains(const QString& name) const
    {
        for (const auto& entry : m_entries)
            if (entry.first == name)
                return true;
        return false;
    }

    // Registers `service` under `name`; a second registration of a name
    // replaces the service but keeps the name's place in the order.
    void add(const QString& name, QObject* service)
    {
        for (auto& entry : m_entries) {
            if (entry.first == name) {
                entry.second = service;
                return;
            }
        }
        m_entries.append({name, service});
    }

    QObject* find(const QString& name) const
    {
        for (const auto& entry : m_entries)
            if (entry.first == name)
                return entry.second;
        return nullptr;
    }

    template <typename T>
    T* get(const QString& name) const
    {
        return qobject_cast<T*>(find(name));
    }

    QStringList names() const
    {
        QStringList out;
        for (const auto& entry : m_entries)
            out << entry.first;
        return out;
    }

private:
    QList<QPair<QString, QPointer<QObject>>> m_entries;
};

} // namespace parlowen
