/*
 * Pure decision rules for LAN discovery: it filters and ranks network interfaces by their kind
 * flag and name patterns, checks dotted IPv4 text, picks the address to announce and the broadcast
 * targets, and builds or reads the JSON datagrams. isSkippedInterface and isUsableAddress gate
 * both chooseOwnAddress and broadcastTargets, so one filter decides both what is announced and
 * where it is sent. Every datagram carries the pl_lan marker set to 1. Readers first drop anything
 * without that marker or with another code, and only then judge the members. No state is kept
 * between calls.
 */
#include "features/lan_share/domain/lan_discovery_rules.h"

#include "core/utils/json.h"
#include "core/utils/text.h"

#include <QSet>

#include <array>

namespace parlowen::lan_discovery {

using namespace Qt::StringLiterals;

namespace {

// Matched as prefixes of the lowered name and display name. "br-" keeps its dash, so names that
// merely start with "br" still pass. Hyper-V's "vEthernet" is caught because its lowered display
// name starts with "veth".
constexpr std::array kSkippedPrefixes{"docker", "veth", "br-", "virbr", "tun", "tap"};
// Substrings of Wi-Fi names on Windows ("WLAN", "Wi-Fi") and macOS ("en0").
constexpr std::array kWifiNameParts{"wlan", "wifi", "wi-fi", "en0"};

// Expects an already lowered text, since every prefix is lower case and the match is case
// sensitive.
bool startsWithAny(const QString& lowered)
{
    for (const char* prefix : kSkippedPrefixes) {
        if (lowered.startsWith(QLatin1StringView(prefix)))
            return true;
    }
    return false;
}

// The four numbers of a dotted IPv4 address in its plain form ("10.0.0.5",
// not "010.0.0.5" or "10.0.5"); nothing otherwise.
std::optional<std::array<int, 4>> parseDotted(const QString& address)
{
    // Needs exactly four parts: "10.0.5" gives three, and "10.0.0.5." gives five because of the
    // trailing empty part, so both fail here.
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        // Rejects empty parts, more than three digits and leading zeros, so "010" and "1000" fail
        // while "0" passes. The digit loop then refuses signs, spaces and any other non-digit.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0')))
            return std::nullopt;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        numbers[i] = part.toInt();
        // Three digits can still exceed a byte, e.g. "256".
        if (numbers[i] > 255)
            return std::nullopt;
    }
    return numbers;
}

bool isProtocolObject(const Json& object)
{
    // Only the JSON integer 1 counts; true, 1.0 or "1" fail the marker check.
    const Json* marker = json::findMember(object, "pl_lan");
    return marker && marker->is_number_integer() && marker->get<qint64>() == 1;
}

bool hasText(const Json& object, std::string_view key, const QString& expected)
{
    const Json* value = json::findMember(object, key);
    return value && value->is_string() && json::toQString(value->get<std::string>()) == expected;
}

// A member as it stands in the datagram, for a diagnostic line.
QString shownValue(const Json& object, std::string_view key)
{
    // A missing member shows as null. Texts appear without quotes and any other value as compact
    // JSON.
    const Json* value = json::findMember(object, key);
    if (!value)
        return u"null"_s;
    if (value->is_string())
        return json::toQString(value->get<std::string>());
    return json::toQString(json::dumpCompactStd(*value));
}

} // namespace

bool isSkippedInterface(const LanInterface& interface)
{
    // Down, loopback and virtual kinds are skipped whatever their names; the name checks then
    // catch what the kind flag missed.
    if (!interface.up || interface.kind == LanInterfaceKind::Loopback || interface.kind == LanInterfaceKind::Virtual)
        return true;
    const QString name = interface.name.toLower();
    // "lo" is matched whole, so names that merely start with "lo" are kept.
    if (name == u"lo"_s || startsWithAny(name))
        return true;
    // Checked last so an interface with an ordinary system name but a virtual display name, such
    // as "vEthernet", is still skipped.
    return startsWithAny(interface.displayName.toLower());
}

bool isWifiInterface(const LanInterface& interface)
{
    if (interface.kind == LanInterfaceKind::Wifi)
        return true;
    const QString name = interface.name.toLower();
    // Linux Wi-Fi names such as "wlp2s0" start with "wl"; other systems are recognised by the
    // substrings, which are searched in both names.
    if (name.startsWith(u"wl"_s))
        return true;
    const QString display = interface.displayName.toLower();
    for (const char* part : kWifiNameParts) {
        if (name.contains(QLatin1StringView(part)) || display.contains(QLatin1StringView(part)))
            return true;
    }
    return false;
}

bool isEthernetInterface(const LanInterface& interface)
{
    if (interface.kind == LanInterfaceKind::Ethernet)
        return true;
    const QString name = interface.name.toLower();
    // "en" also matches macOS "en0". chooseOwnAddress asks isWifiInterface first, where "en0" is
    // listed, so there such an interface counts as Wi-Fi.
    if (name.startsWith(u"eth"_s) || name.startsWith(u"en"_s))
        return true;
    const QString display = interface.displayName.toLower();
    return display.contains(u"ethernet"_s) || display.contains(u"以太网"_s);
}

bool isUsableAddress(const QString& address)
{
    const auto numbers = parseDotted(address);
    if (!numbers)
        return false;
    const int first = (*numbers)[0];
    return first != 127 && first != 0 && !(first == 169 && (*numbers)[1] == 254);
}

std::optional<QString> chooseOwnAddress(const QList<LanInterface>& interfaces)
{
    // Walks the interfaces in list order and each interface's addresses in order. It returns the
    // first usable address of the first accepted, unskipped interface that has one.
    const auto firstOf = [&](auto&& accepts) -> std::optional<QString> {
        for (const LanInterface& interface : interfaces) {
            if (isSkippedInterface(interface) || !accepts(interface))
                continue;
            for (const QString& address : interface.ipv4Addresses) {
                if (isUsableAddress(address))
                    return address;
            }
        }
        return std::nullopt;
    };
    // Three passes in falling preference. An interface that fits several kinds is found by the
    // earliest pass, and the last pass accepts any interface that is not skipped.
    if (auto wifi = firstOf([](const LanInterface& i) { return isWifiInterface(i); }))
        return wifi;
    if (auto ethernet = firstOf([](const LanInterface& i) { return isEthernetInterface(i); }))
        return ethernet;
    return firstOf([](const LanInterface&) { return true; });
}

QStringList broadcastTargets(const QList<LanInterface>& interfaces)
{
    // The limited broadcast address always comes first, so the list is never empty even when no
    // interface has a usable address.
    QStringList targets{u"255.255.255.255"_s};
    for (const LanInterface& interface : interfaces) {
        if (isSkippedInterface(interface))
            continue;
        for (const QString& address : interface.ipv4Addresses) {
            if (!isUsableAddress(address))
                continue;
            // Every network is taken as a /24, whatever its real mask.
            const QString target = address.section(u'.', 0, 2) + u".255"_s;
            if (!targets.contains(target))
                targets.append(target);
        }
    }
    return targets;
}

QStringList splitTargetList(const QString& text)
{
    QStringList targets;
    // Duplicates are dropped after trimming, so "a, a ,b" gives ["a", "b"], and an empty text
    // gives an empty list.
    for (const QString& entry : text.split(u',')) {
        const QString trimmed = text::trim(entry);
        if (!trimmed.isEmpty() && !targets.contains(trimmed))
            targets.append(trimmed);
    }
    return targets;
}

QByteArray announcementDatagram(const QString& code, const QString& ip, int port, const QString& secret)
{
    Json object = Json::object();
    object["pl_lan"] = 1;
    object["op"] = "announce";
    object["code"] = json::toStdString(code);
    object["ip"] = json::toStdString(ip);
    object["port"] = port;
    object["sec"] = json::toStdString(secret);
    // pv is fixed at 1 here; readAnnouncement accepts any integer pv, or none at all.
    object["pv"] = 1;
    return json::dumpCompact(object);
}

QByteArray queryDatagram(const QString& code)
{
    Json object = Json::object();
    object["pl_lan"] = 1;
    // A query carries only the marker, op and code, with no address or secret.
    object["op"] = "query";
    object["code"] = json::toStdString(code);
    return json::dumpCompact(object);
}

bool isQueryFor(const QByteArray& datagram, const QString& code)
{
    const std::optional<Json> object = json::parseObject(datagram);
    // Each test needs the one before it: a non-object, or an object without the marker, fails
    // before op and code are read.
    return object && isProtocolObject(*object) && hasText(*object, "op", u"query"_s) && hasText(*object, "code", code);
}

AnnouncementReading readAnnouncement(const QByteArray& datagram, const QString& code, const QString& sourceAddress)
{
    using Verdict = AnnouncementReading::Verdict;
    AnnouncementReading reading;
    const std::optional<Json> parsed = json::parseObject(datagram);
    // Anything unparsable, anything without the marker and anything for another code leaves the
    // verdict at Ignored, with no reason.
    if (!parsed || !isProtocolObject(*parsed) || !hasText(*parsed, "code", code))
        return reading;
    const Json& object = *parsed;
    // Our own queries come back through the broadcast; they are not answers.
    if (hasText(object, "op", u"query"_s))
        return reading;

    // Copied before any check, so a refused reading still shows what was announced; the secret is
    // never put into these fields.
    reading.announcedIp = shownValue(object, "ip");
    reading.announcedPort = shownValue(object, "port");
    // From here every early return is Refused, and reason names the first member that failed.
    reading.verdict = Verdict::Refused;
    const Json* ip = json::findMember(object, "ip");
    const Json* port = json::findMember(object, "port");
    const Json* sec = json::findMember(object, "sec");
    const Json* pv = json::findMember(object, "pv");
    if (!ip || !ip->is_string()) {
        reading.reason = u"ip is not a text"_s;
        return reading;
    }
    if (!port || !port->is_number_integer()) {
        reading.reason = u"port is not an integer"_s;
        return reading;
    }
    if (!sec || !sec->is_string()) {
        reading.reason = u"sec is not a text"_s;
        return reading;
    }
    // pv may be absent, but when present it must be an integer.
    if (pv && !pv->is_number_integer()) {
        reading.reason = u"pv is not an integer"_s;
        return reading;
    }
    const QString announcedIp = json::toQString(ip->get<std::string>());
    if (announcedIp != sourceAddress || !parseDotted(announcedIp)) {
        reading.reason = u"announced address differs from the sender's address "_s + sourceAddress;
        return reading;
    }
    // A JSON unsigned value above 65535 is forced to 0 before the signed read, so a huge number
    // cannot wrap into range. For example, 70000 becomes 0 and is refused, while 8080 stays 8080.
    // After that, only values from 1 to 65535 pass.
    const qint64 portNumber = port->is_number_unsigned() && port->get<quint64>() > 65535 ? 0 : port->get<qint64>();
    if (portNumber < 1 || portNumber > 65535) {
        reading.reason = u"port is out of range"_s;
        return reading;
    }
    reading.verdict = Verdict::Accepted;
    // session is filled only on acceptance; the port fits an int because it was checked against
    // 65535.
    reading.session = DiscoveredSession{announcedIp, int(portNumber), json::toQString(sec->get<std::string>())};
    return reading;
}

} // namespace parlowen::lan_discovery
