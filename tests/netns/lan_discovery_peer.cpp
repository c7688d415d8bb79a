// One side of LAN discovery, for running inside a network namespace (see
// support/netns.h). It uses the application's own classes with the real
// interface list and the build settings of its environment.
//
//   lan_discovery_peer announce <code> <secret> [<announced ip>]
//       listens on a TCP port of its own address, announces it and prints
//       "ready <ip> <port>"; runs until killed. An announced ip other than
//       its own plays a peer that lies about its address.
//   lan_discovery_peer discover <code> <timeout ms> [<interval ms>]
//       prints "found <ip> <port> <secret>" or "none".
//
// Exit 0 on the outcomes above; 1 when it could not take part; 2: bad arguments.
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_network_utils.h"
#include "support/await_task.h"
#include "peer_lines.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>

using namespace parlowen;
using test::printLine;

namespace {

int announce(const QStringList& args)
{
    const std::optional<QString> ownIp = LanNetworkUtils::getLocalIpAddress();
    if (!ownIp) {
        printLine(QStringLiteral("error no LAN address"));
        return 1;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress(*ownIp), 0)) {
        printLine(QStringLiteral("error ") + server.errorString());
        return 1;
    }
    const QString announcedIp = args.size() > 4 ? args.at(4) : *ownIp;
    LanDiscoveryBroadcaster broadcaster(LanDiscoverySettings::fromBuildSettings());
    try {
        broadcaster.start(announcedIp, args.at(3), args.at(2), server.serverPort());
    } catch (const std::exception& error) {
        printLine(QStringLiteral("error ") + QString::fromUtf8(error.what()));
        return 1;
    }
    printLine(QStringLiteral("ready %1 %2").arg(*ownIp).arg(server.serverPort()));
    return QCoreApplication::exec();
}

int discover(const QStringList& args)
{
    LanDiscoverySettings settings = LanDiscoverySettings::fromBuildSettings();
    settings.timeout = std::chrono::milliseconds(args.at(3).toInt());
    if (args.size() > 4)
        settings.interval = std::chrono::milliseconds(args.at(4).toInt());
    LanDiscoveryListener listener(settings);
    try {
        const std::optional<DiscoveredSession> found = test::awaitTask(listener.discover(args.at(2)));
        if (found)
            printLine(QStringLiteral("found %1 %2 %3").arg(found->ip).arg(found->port).arg(found->sec));
        else
            printLine(QStringLiteral("none"));
        return 0;
    } catch (const std::exception& error) {
        printLine(QStringLiteral("error ") + QString::fromUtf8(error.what()));
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("announce"))
        return announce(args);
    if (args.size() >= 4 && args.at(1) == QLatin1String("discover"))
        return discover(args);
    std::fprintf(stderr, "usage: lan_discovery_peer announce <code> <secret> [<ip>] | discover <code> <ms> [<ms>]\n");
    return 2;
}
