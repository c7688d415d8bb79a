/*
 * Reads the system's interfaces through QNetworkInterface and reduces each one to a name, a kind,
 * an up state and its IPv4 addresses. That list feeds lan_discovery's pure rules for choosing the
 * announced address and the broadcast targets. Build settings, when set, take the place of both
 * choices.
 */
#include "features/lan_share/data/lan_network_utils.h"

#include "core/config/build_settings.h"
#include "core/logging/log_categories.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>

namespace parlowen {

namespace {

LanInterfaceKind kindOf(const QNetworkInterface& interface)
{
    // The loopback flag is tested before the type, so a loopback interface reporting some other
    // type is still classed as loopback.
    if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
        return LanInterfaceKind::Loopback;
    switch (interface.type()) {
    case QNetworkInterface::Loopback:
        return LanInterfaceKind::Loopback;
    case QNetworkInterface::Virtual:
        return LanInterfaceKind::Virtual;
    case QNetworkInterface::Ethernet:
        return LanInterfaceKind::Ethernet;
    case QNetworkInterface::Wifi:
        return LanInterfaceKind::Wifi;
    default:
        return LanInterfaceKind::Other;
    }
}

} // namespace

QList<LanInterface> LanNetworkUtils::listInterfaces()
{
    QList<LanInterface> interfaces;
    try {
        for (const QNetworkInterface& system : QNetworkInterface::allInterfaces()) {
            LanInterface interface;
            interface.name = system.name();
            interface.displayName = system.humanReadableName();
            interface.kind = kindOf(system);
            interface.up = system.flags().testFlag(QNetworkInterface::IsUp);
            for (const QNetworkAddressEntry& entry : system.addressEntries()) {
                const QHostAddress address = entry.ip();
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    interface.ipv4Addresses.append(QHostAddress(address.toIPv4Address()).toString());
            }
            // An interface with no IPv4 address is left out, whether it is up or not.
            if (!interface.ipv4Addresses.isEmpty())
                interfaces.append(interface);
        }
    } catch (const std::exception& error) {
        // An exception ends the listing, but the interfaces gathered before it are still returned.
        qCWarning(lcLanDiscovery).noquote() << "Listing network interfaces failed:" << error.what();
    }
    return interfaces;
}

std::optional<QString> LanNetworkUtils::getLocalIpAddress()
{
    const QString configured = BuildSettings::lanAddress();
    // A configured address is returned as it is, without being checked against the interfaces.
    if (!configured.isEmpty())
        return configured;
    return lan_discovery::chooseOwnAddress(listInterfaces());
}

QStringList LanNetworkUtils::broadcastAddresses()
{
    const QStringList configured = lan_discovery::splitTargetList(BuildSettings::lanBroadcastTargets());
    if (!configured.isEmpty())
        return configured;
    return lan_discovery::broadcastTargets(listInterfaces());
}

std::optional<quint16> LanNetworkUtils::findAvailablePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return std::nullopt;
    const quint16 port = probe.serverPort();
    // Closing frees the port, so another socket may take it before the caller binds it.
    probe.close();
    return port;
}

} // namespace parlowen
