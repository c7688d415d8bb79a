#pragma once

// The pure rules of LAN discovery: which own address to announce, where to
// send announcements and queries, and the datagrams themselves. Sockets and
// interface listing live in data/ (LanNetworkUtils, LanDiscoveryBroadcaster,
// LanDiscoveryListener); everything here is table-tested.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

enum class LanInterfaceKind { Other, Ethernet, Wifi, Loopback, Virtual };

// One network interface as the system lists it, reduced to what the rules need.
struct LanInterface {
    QString name;        // system name: "eth0", "wlp2s0"; on Windows the adapter id
    QString displayName; // human-readable name: "WLAN", "Wi-Fi", "Ethernet" on Windows
    LanInterfaceKind kind = LanInterfaceKind::Other;
    bool up = true;
    QStringList ipv4Addresses; // dotted
};

// Where a sender can be reached, as its announcement gave it.
struct DiscoveredSession {
    QString ip;
    int port = 0;
    QString sec;

    bool operator==(const DiscoveredSession&) const = default;
};

namespace lan_discovery {

// Loopback, virtual and container interfaces (docker, veth, br-, virbr, tun,
// tap; Hyper-V's "vEthernet" by its display name) and interfaces that are down.
bool isSkippedInterface(const LanInterface& interface);
bool isWifiInterface(const LanInterface& interface);
bool isEthernetInterface(const LanInterface& interface);
// A dotted IPv4 address that can reach a peer: not loopback, link-local
// (169.254.0.0/16), 0.0.0.0 or malformed.
bool isUsableAddress(const QString& address);

// The address a sender announces: the first usable address of a Wi-Fi
// interface, else of an Ethernet interface, else of any other interface that
// is not skipped; nothing when none has one.
std::optional<QString> chooseOwnAddress(const QList<LanInterface>& interfaces);

// "255.255.255.255", then the /24 broadcast address of every usable address
// of the interfaces that are not skipped, in order, without repeats.
QStringList broadcastTargets(const QList<LanInterface>& interfaces);

// A comma-separated list as given in a setting: trimmed entries, empty ones dropped.
QStringList splitTargetList(const QString& text);

// Compact JSON bytes, keys in the protocol's order.
QByteArray announcementDatagram(const QString& code, const QString& ip, int port, const QString& secret);
QByteArray queryDatagram(const QString& code);

// A query for `code`: a JSON object with pl_lan 1, op "query" and that code.
bool isQueryFor(const QByteArray& datagram, const QString& code);

struct AnnouncementReading {
    enum class Verdict {
        Ignored,  // not ours: not JSON, not an object, no pl_lan 1, another code, a query
        Refused,  // for our code but unusable or not from the address it names
        Accepted, // `session` holds the sender
    };
    Verdict verdict = Verdict::Ignored;
    DiscoveredSession session;
    // The announced values as they stand, for the diagnostic line (never the secret).
    QString announcedIp;
    QString announcedPort;
    // Why a datagram was refused, for the log; never holds the secret.
    QString reason;
};

// Reads a datagram that arrived from `sourceAddress` (dotted) as an
// announcement for `code`. An announcement is accepted only when `ip` is a
// text equal to the source address, `port` an integer from 1 to 65535,
// `sec` a text and `pv` an integer or absent.
AnnouncementReading readAnnouncement(const QByteArray& datagram, const QString& code, const QString& sourceAddress);

} // namespace lan_discovery

} // namespace parlowen
