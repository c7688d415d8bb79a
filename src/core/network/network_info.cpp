/*
 * Tracks whether the machine has a network connection. QtConnectivityPlatform builds a
 * ConnectivityReport from Qt's network-information backend when the source is automatic and the
 * backend knows reachability; otherwise it scans the network interfaces. While watching, it emits
 * connectivityChanged from the backend's signals or from a poll timer. NetworkInfoImpl starts
 * watching at construction and runs a first check as a task. It reduces each report to connected
 * or not, and queues onConnectivityChanged for the event loop. dispose() stops both and is safe to
 * call more than once.
 */
#include "core/network/network_info.h"

#include "core/async/task.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"

#include <QDebug>
#include <QNetworkInformation>
#include <QNetworkInterface>

namespace parlowen {

// Any report other than an empty one or exactly [none] counts as connected.
bool isConnectedReport(const ConnectivityReport& report)
{
    if (report.isEmpty())
        return false;
    return !(report.size() == 1 && report.first() == ConnectivityKind::none);
}

// ---- Qt platform --------------------------------------------------------------

QtConnectivityPlatform::QtConnectivityPlatform(Source source, std::chrono::milliseconds pollInterval, QObject* parent)
    : ConnectivityPlatform(parent)
    , m_source(source)
{
    m_poll.setInterval(pollInterval);
    // Polls are silent unless the report differs from the last one seen, which startWatching and
    // reportChange also update.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        const ConnectivityReport now = currentReport();
        if (now != m_lastPolled) {
            m_lastPolled = now;
            Q_EMIT connectivityChanged(now);
        }
    });
}

QtConnectivityPlatform::~QtConnectivityPlatform()
{
    stopWatching();
}

bool QtConnectivityPlatform::ensureSystemBackend()
{
    // A function-local static, so the backend load is tried once per process; later calls only
    // check that the instance still exists.
    static const bool loaded = [] {
        const bool ok = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        if (ok && QNetworkInformation::instance())
            qCDebug(lcNetwork).noquote() << QStringLiteral("[NetworkInfo] connectivity backend: %1")
                                                .arg(QNetworkInformation::instance()->backendName());
        else
            qCDebug(lcNetwork, "[NetworkInfo] no connectivity backend; watching the network interfaces");
        return ok;
    }();
    return loaded && QNetworkInformation::instance() != nullptr;
}

std::optional<ConnectivityReport> QtConnectivityPlatform::systemReport()
{
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return std::nullopt;
    // Unknown gives nothing, so the caller scans the interfaces instead. Disconnected gives
    // [none], and any reachable level is classified by transport medium.
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        return ConnectivityReport{ConnectivityKind::none};
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        break;
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return ConnectivityReport{ConnectivityKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return ConnectivityReport{ConnectivityKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return ConnectivityReport{ConnectivityKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return ConnectivityReport{ConnectivityKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    // Reachable over an unknown medium counts as [other].
    return ConnectivityReport{ConnectivityKind::other};
}

ConnectivityReport QtConnectivityPlatform::scanInterfaces()
{
    ConnectivityReport report;
    const auto add = [&report](ConnectivityKind kind) {
        if (!report.contains(kind))
            report.append(kind);
    };
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        // Interfaces that are down, not running, loopback or without addresses are skipped, so a
        // machine with only loopback reports [none].
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (iface.addressEntries().isEmpty())
            continue;
        // Each kind appears once, in order of first appearance: two Ethernet adapters and Wi-Fi
        // give [ethernet, wifi]. PPP and virtual interfaces count as vpn.
        switch (iface.type()) {
        case QNetworkInterface::Ethernet:
            add(ConnectivityKind::ethernet);
            break;
        case QNetworkInterface::Wifi:
            add(ConnectivityKind::wifi);
            break;
        case QNetworkInterface::Ppp:
        case QNetworkInterface::Virtual:
            add(ConnectivityKind::vpn);
            break;
        default:
            add(ConnectivityKind::other);
            break;
        }
    }
    if (report.isEmpty())
        report.append(ConnectivityKind::none);
    return report;
}

ConnectivityReport QtConnectivityPlatform::currentReport() const
{
    // A backend answer of Unknown falls through to the scan; any other source always scans.
    if (m_source == Source::automatic && ensureSystemBackend()) {
        if (auto report = systemReport())
            return *report;
    }
    return scanInterfaces();
}

QCoro::Task<ConnectivityReport> QtConnectivityPlatform::checkConnectivity()
{
    // The report is computed synchronously; the task completes without suspending.
    co_return currentReport();
}

// Unlike the poll, this emits even when the report has not changed; after stopWatching it does
// nothing.
void QtConnectivityPlatform::reportChange()
{
    if (!m_watching)
        return;
    const ConnectivityReport now = currentReport();
    m_lastPolled = now;
    Q_EMIT connectivityChanged(now);
}

void QtConnectivityPlatform::startWatching()
{
    if (m_watching)
        return;
    m_watching = true;
    // Baseline for the poll's comparison, so the first tick reports only a real difference.
    m_lastPolled = currentReport();
    // With a backend, its two change signals drive reportChange. When the backend answers Unknown
    // at start, the poll timer also runs, so both may emit.
    if (m_source == Source::automatic && ensureSystemBackend()) {
        QNetworkInformation* info = QNetworkInformation::instance();
        m_connections.append(
            connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { reportChange(); }));
        m_connections.append(
            connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { reportChange(); }));
        // A backend that cannot tell leaves the interfaces to be watched.
        if (!systemReport())
            m_poll.start();
    } else {
        m_poll.start();
    }
}

void QtConnectivityPlatform::stopWatching()
{
    // The connection handles are dropped, so a later startWatching connects afresh without
    // duplicate slots.
    m_watching = false;
    m_poll.stop();
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
}

// ---- NetworkInfoImpl ------------------------------------------------------------

NetworkInfoImpl::NetworkInfoImpl(std::unique_ptr<ConnectivityPlatform> platform, QObject* parent)
    : NetworkInfo(parent)
    , m_platform(std::move(platform))
{
    Q_ASSERT(m_platform);
    // Connected before watching starts, so reports from the first signal or poll reach onReport.
    connect(m_platform.get(), &ConnectivityPlatform::connectivityChanged, this, &NetworkInfoImpl::onReport);
    m_platform->startWatching();
    // The first check is not awaited here; its result arrives through runFirstCheck.
    spawn(QStringLiteral("NetworkInfo"), runFirstCheck());
}

NetworkInfoImpl::~NetworkInfoImpl()
{
    dispose();
}

void NetworkInfoImpl::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Further reports stop here; emissions already queued check m_disposed when they run.
    disconnect(m_platform.get(), nullptr, this, nullptr);
    m_platform->stopWatching();
}

QCoro::Task<> NetworkInfoImpl::runFirstCheck()
{
    // The guard and m_disposed are checked after the await, since the object may be destroyed or
    // disposed while the check runs. A failed check is only logged and changes nothing.
    QPointer<NetworkInfoImpl> self(this);
    ConnectivityReport report;
    try {
        report = co_await m_platform->checkConnectivity();
    } catch (...) {
        qCDebug(lcNetwork).noquote() << QStringLiteral("[NetworkInfo] first connectivity check failed: %1")
                                            .arg(describeException(std::current_exception()));
        co_return;
    }
    if (!self || m_disposed)
        co_return;
    m_connected = isConnectedReport(report);
    // The first result is emitted even if it matches the current value, so listeners receive an
    // initial state; later reports compare against it.
    emitLater(m_connected);
}

void NetworkInfoImpl::onReport(const ConnectivityReport& report)
{
    if (m_disposed)
        return;
    const bool connected = isConnectedReport(report);
    // Only a change of the boolean is announced: switching from Wi-Fi to Ethernet emits nothing.
    if (connected == m_connected)
        return;
    m_connected = connected;
    qCDebug(lcNetwork).noquote() << QStringLiteral("[NetworkInfo] connectivity changed: %1")
                                        .arg(connected ? QStringLiteral("connected") : QStringLiteral("offline"));
    emitLater(connected);
}

void NetworkInfoImpl::emitLater(bool connected)
{
    // Queued, so the signal is delivered from the event loop and never from inside the platform's
    // emission. The lambda re-checks m_disposed when it runs, and Qt drops the call if this object
    // is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, connected] {
            if (!m_disposed)
                Q_EMIT onConnectivityChanged(connected);
        },
        Qt::QueuedConnection);
}

// Each call makes a fresh check and leaves m_connected and the signal untouched; a failure reads
// as offline.
QCoro::Task<bool> NetworkInfoImpl::isConnected()
{
    try {
        co_return isConnectedReport(co_await m_platform->checkConnectivity());
    } catch (...) {
        co_return false;
    }
}

} // namespace parlowen
