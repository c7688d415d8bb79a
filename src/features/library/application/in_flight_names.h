#pragma once

// Names (a file's key in a space, a server video's id) that a run is working
// on, so that a run of another path or of another dialog does not do the
// same work at once. Shared by pointer: a run's hold keeps the set.

#include <QSet>
#include <QString>

#include <memory>

namespace parlowen {

class InFlightNames : public std::enable_shared_from_this<InFlightNames> {
public:
    // Held from its making until it is destroyed.
    class Hold {
    public:
        Hold(std::shared_ptr<InFlightNames> owner, QString name)
            : m_owner(std::move(owner))
            , m_name(std::move(name))
        {}
        ~Hold() { m_owner->m_names.remove(m_name); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<InFlightNames> m_owner;
        QString m_name;
    };

    // A hold on `name`; null when another run holds it.
    std::unique_ptr<Hold> tryHold(const QString& name)
    {
        if (m_names.contains(name))
            return nullptr;
        m_names.insert(name);
        return std::make_unique<Hold>(shared_from_this(), name);
    }
    bool isHeld(const QString& name) const { return m_names.contains(name); }

private:
    QSet<QString> m_names;
};

} // namespace parlowen
