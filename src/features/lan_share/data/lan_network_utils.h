#pragma once

#include "features/lan_share/domain/lan_discovery_rules.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace parlowen {

// The system's side of discovery's address rules: lists the interfaces and
// applies lan_discovery's pure choices, with the LAN build settings on top.
// Listing interfaces is quick and synchronous; errors never escape.
class LanNetworkUtils {
public:
    // The IPv4 interfaces as the system lists them, in its order.
    static QList<LanInterface> listInterfaces();

    // The address a sender announces: PARLOWEN_LAN_ADDRESS when set, else
    // lan_discovery::chooseOwnAddress over the interfaces; nothing when none.
    static std::optional<QString> getLocalIpAddress();

    // Where announcements and queries go: PARLOWEN_LAN_BROADCAST_TARGETS when
    // set, else lan_discovery::broadcastTargets over the interfaces (at least
    // the limited broadcast address).
    static QStringList broadcastAddresses();

    // A TCP port that was free a moment ago (the system's pick for port 0);
    // nothing when no socket could be bound. Kept for completeness: the sender
    // listens on port 0 itself, which does not race.
    static std::optional<quint16> findAvailablePort();
};

} // namespace parlowen
