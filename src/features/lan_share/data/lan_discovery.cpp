/*
 * Runs UDP discovery for a LAN share. A sender sends one announcement datagram per interval and
 * answers each matching query directly. A receiver sends a query per interval and waits for the
 * first acceptable announcement or a timeout. Both sides own a LanDiscoveryChannel, which binds
 * the shared discovery port, holds the target addresses and sends one datagram per target. The
 * receiver's discover() coroutine waits on a shared LanDiscoverySearch; a match, the timeout or
 * stop() finishes it and resumes the caller. start and discover close any earlier socket first, so
 * each side holds at most one live socket.
 */
#include "features/lan_share/data/lan_discovery.h"

#include "core/config/build_settings.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "features/lan_share/data/lan_network_utils.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace parlowen {

using namespace Qt::StringLiterals;

namespace {

// The session code stands in every datagram, but not in the log: whoever
// reads a log must not learn how to join a running share.
const QString kMaskedCode = QStringLiteral("******");

// IPv4 and IPv4-mapped addresses come out in plain dotted form; any other address falls back to
// its own text, so announcements can be compared against one consistent spelling of the source.
QString sourceText(const QNetworkDatagram& datagram)
{
    bool ok = false;
    const quint32 ipv4 = datagram.senderAddress().toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4).toString() : datagram.senderAddress().toString();
}

// An empty target list in the settings means the interface-derived broadcast addresses, worked out
// anew at each start or discover rather than when the settings were made.
QStringList resolveTargets(const LanDiscoverySettings& settings)
{
    return settings.targets.isEmpty() ? LanNetworkUtils::broadcastAddresses() : settings.targets;
}

} // namespace

// Only the port comes from the build settings; interval, timeout and targets keep the struct's
// defaults (2000 ms, 15000 ms, empty).
LanDiscoverySettings LanDiscoverySettings::fromBuildSettings()
{
    LanDiscoverySettings settings;
    settings.port = BuildSettings::lanDiscoveryPort();
    return settings;
}

// ---- channel -------------------------------------------------------------------

LanDiscoveryChannel::~LanDiscoveryChannel()
{
    // close() leaves the socket to deleteLater, so it may outlive the channel until the event loop
    // runs.
    close();
}

// Bound to every IPv4 interface on the discovery port, shared with other
// sockets (two copies on one machine), broadcast on (Qt's default for UDP),
// and a time-to-live of 1 so nothing leaves the local network.
void LanDiscoveryChannel::open(quint16 port, QStringList targets)
{
    // Closing first means reopening never leaves an earlier bound socket or its connections
    // behind.
    close();
    auto socket = std::make_unique<QUdpSocket>();
    // ShareAddress with ReuseAddressHint lets a second copy on one machine bind the same port. On
    // failure the socket is still owned by the unique_ptr and freed as the AppError unwinds, so
    // the channel stays closed.
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        const QString why = socket->errorString();
        qCWarning(lcLanDiscovery).noquote() << u"Cannot bind UDP port %1: %2"_s.arg(port).arg(why);
        throw AppError(u"LAN discovery cannot use UDP port %1: %2"_s.arg(port).arg(why));
    }
    // A failure to set the time-to-live is only logged; the socket is kept and discovery goes on.
    const int ttl = 1;
    if (::setsockopt(socket->socketDescriptor(), IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl)
        != 0)
        qCWarning(lcLanDiscovery) << "Cannot set the time-to-live of the discovery socket";
    // The raw pointer takes ownership only after every setup step has passed; from here only
    // close() releases it.
    m_socket = socket.release();
    m_port = port;
    m_targets = std::move(targets);
    // Failed targets are forgotten at each open, so a reopened channel reports them again.
    m_failedTargets.clear();
}

void LanDiscoveryChannel::close()
{
    if (!m_socket)
        return;
    // m_socket is cleared before anything else, so a re-entrant close() or sendToAll() sees the
    // channel as closed.
    QUdpSocket* socket = std::exchange(m_socket, nullptr);
    // Disconnecting drops the owner's readyRead slot before teardown; deleteLater keeps the object
    // valid when close() runs inside one of its own signals.
    socket->disconnect();
    socket->close();
    socket->deleteLater();
}

void LanDiscoveryChannel::sendToAll(const QByteArray& bytes)
{
    if (!m_socket)
        return;
    for (const QString& target : std::as_const(m_targets)) {
        // A target that does not parse as an IPv4 address is treated like a send that returned -1:
        // it is skipped and counted as failed.
        const QHostAddress address(target);
        if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol
            && m_socket->writeDatagram(bytes, address, m_port) >= 0)
            continue;
        // Each failing target is logged once per open, so a broadcast address without a route does
        // not log every interval.
        if (!m_failedTargets.contains(target)) {
            m_failedTargets.insert(target);
            qCDebug(lcLanDiscovery).noquote()
                << u"Cannot send to %1:%2: %3"_s.arg(target).arg(m_port).arg(m_socket->errorString());
        }
    }
}

// ---- broadcaster ---------------------------------------------------------------

LanDiscoveryBroadcaster::LanDiscoveryBroadcaster(LanDiscoverySettings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    // Each tick resends the bytes prepared in start(); nothing is rebuilt per tick.
    connect(&m_timer, &QTimer::timeout, this, [this] { m_channel.sendToAll(m_announcement); });
}

LanDiscoveryBroadcaster::~LanDiscoveryBroadcaster()
{
    stop();
}

void LanDiscoveryBroadcaster::start(const QString& ip, const QString& secret, const QString& code, int port)
{
    // If open() throws, the old socket is already closed and the timer stopped, so the broadcaster
    // is left stopped.
    stop();
    m_channel.open(m_settings.port, resolveTargets(m_settings));
    m_code = code;
    // The datagram carries the code and the secret; only the masked code reaches the log.
    m_announcement = lan_discovery::announcementDatagram(code, ip, port, secret);
    qCDebug(lcLanDiscovery).noquote() << u"Sender discovery started for code="_s + kMaskedCode + u" on port="_s
            + QString::number(port) + u" via "_s + m_channel.targets().join(u", "_s);
    // The socket is non-null here because open() throws rather than return without one.
    connect(m_channel.socket(), &QUdpSocket::readyRead, this, &LanDiscoveryBroadcaster::readPending);
    // One announcement goes out at once; the timer repeats it every interval after that.
    m_channel.sendToAll(m_announcement);
    m_timer.start(m_settings.interval);
}

void LanDiscoveryBroadcaster::stop()
{
    m_timer.stop();
    m_channel.close();
}

void LanDiscoveryBroadcaster::readPending()
{
    QUdpSocket* socket = m_channel.socket();
    // Drains every queued datagram; anything that is not a query for this code is dropped without
    // a log.
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid() || !lan_discovery::isQueryFor(datagram.data(), m_code))
            continue;
        qCDebug(lcLanDiscovery).noquote() << u"Received discovery query for code="_s + kMaskedCode + u" from "_s
                + sourceText(datagram) + u":"_s + QString::number(datagram.senderPort());
        // The answer goes only to the querier's address and port, so the receiver hears back
        // without waiting for the next periodic announcement.
        socket->writeDatagram(m_announcement, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

// ---- listener ------------------------------------------------------------------

void LanDiscoverySearch::finish(std::optional<DiscoveredSession> found)
{
    // Only the first call counts: a later timeout, stop() or match changes neither the result nor
    // emits finished() again.
    if (ended)
        return;
    ended = true;
    result = std::move(found);
    Q_EMIT finished();
}

LanDiscoveryListener::LanDiscoveryListener(LanDiscoverySettings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    m_timeoutTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the search lasts its full time.
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    // Queries repeat every interval until a match, the timeout or stop() ends the search.
    connect(&m_queryTimer, &QTimer::timeout, this, [this] { m_channel.sendToAll(m_query); });
    // The timeout ends the search with nothing by going through stop().
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] {
        qCDebug(lcLanDiscovery).noquote() << u"Receiver discovery found nothing for code="_s + kMaskedCode;
        stop();
    });
}

LanDiscoveryListener::~LanDiscoveryListener()
{
    stop();
}

QCoro::Task<std::optional<DiscoveredSession>> LanDiscoveryListener::discover(QString code)
{
    // A running search is finished with std::nullopt first, so its awaiter resumes before the new
    // search begins.
    stop();
    m_channel.open(m_settings.port, resolveTargets(m_settings));
    m_code = code;
    m_query = lan_discovery::queryDatagram(code);
    qCDebug(lcLanDiscovery).noquote() << u"Receiver discovery started for code="_s + kMaskedCode + u" via "_s
            + m_channel.targets().join(u", "_s);
    // The search is shared between this frame and m_search, so the coroutine can still read its
    // result after the listener has dropped it.
    auto search = std::make_shared<LanDiscoverySearch>();
    m_search = search;
    connect(m_channel.socket(), &QUdpSocket::readyRead, this, &LanDiscoveryListener::readPending);
    m_timeoutTimer.start(m_settings.timeout);
    m_channel.sendToAll(m_query);
    m_queryTimer.start(m_settings.interval);

    // Checked after resuming, because the listener may have been destroyed while this coroutine
    // waited.
    QPointer<LanDiscoveryListener> self(this);
    // A search that has already ended will not emit finished() again, so waiting for it is
    // skipped.
    if (!search->ended) {
        auto ended = qCoro(search.get(), &LanDiscoverySearch::finished);
        co_await std::move(ended);
    }
    // A newer search (or the listener's end) may have taken over meanwhile;
    // only this search's own socket is closed here.
    if (self && m_search == search)
        close();
    // Holds the session on a match, and std::nullopt after a timeout or stop().
    co_return search->result;
}

void LanDiscoveryListener::stop()
{
    // Copied before close() resets m_search, so the search can still be finished once the timers
    // and socket are gone.
    const std::shared_ptr<LanDiscoverySearch> search = m_search;
    close();
    if (search)
        search->finish(std::nullopt);
}

void LanDiscoveryListener::close()
{
    m_queryTimer.stop();
    m_timeoutTimer.stop();
    // With m_search empty, readPending's loop stops taking datagrams even if some are still
    // queued.
    m_search.reset();
    m_channel.close();
}

void LanDiscoveryListener::readPending()
{
    using Verdict = lan_discovery::AnnouncementReading::Verdict;
    QUdpSocket* socket = m_channel.socket();
    while (socket && m_search && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid())
            continue;
        const QString source = sourceText(datagram);
        // The normalized source is passed along with the code, so readAnnouncement can compare it
        // with the address the datagram announces.
        const lan_discovery::AnnouncementReading reading = lan_discovery::readAnnouncement(datagram.data(), m_code,
                                                                                           source);
        // Ignored datagrams are dropped silently; refused ones are logged with their reason, and
        // the search goes on.
        if (reading.verdict == Verdict::Ignored)
            continue;
        const QString from = source + u":"_s + QString::number(datagram.senderPort());
        qCDebug(lcLanDiscovery).noquote() << u"Discovered sender "_s + reading.announcedIp + u":"_s
                + reading.announcedPort + u" for code="_s + kMaskedCode + u" from "_s + from;
        if (reading.verdict == Verdict::Refused) {
            qCDebug(lcLanDiscovery).noquote() << u"Ignored the announcement from "_s + from + u": "_s + reading.reason;
            continue;
        }
        // Kept before close() clears m_search. The return that follows leaves the loop, since the
        // local socket pointer now refers to a socket set for deletion.
        const std::shared_ptr<LanDiscoverySearch> search = m_search;
        close();
        search->finish(reading.session);
        return;
    }
}

} // namespace parlowen
