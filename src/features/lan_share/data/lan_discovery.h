#pragma once

#include "features/lan_share/domain/lan_discovery_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QUdpSocket;

namespace parlowen {

// Where and how often discovery talks. The provider recipe (and tests) start
// from fromBuildSettings(); tests shorten the timings.
struct LanDiscoverySettings {
    quint16 port = 0;                         // UDP port of both sides
    std::chrono::milliseconds interval{2000}; // between announcements, and between queries
    std::chrono::milliseconds timeout{15000}; // a search without a match ends with nothing
    QStringList targets;                      // empty: LanNetworkUtils::broadcastAddresses()

    // The port from BuildSettings (PARLOWEN_LAN_DISCOVERY_PORT, else 42069),
    // the protocol's timings, targets computed when the search or the
    // announcing starts.
    static LanDiscoverySettings fromBuildSettings();
};

// The sender's side: announces one session every interval to every target
// and answers a query for its code with one announcement to the querier.
// Diagnostic lines go to lcLanDiscovery (console only); the secret is never
// logged.
class LanDiscoveryBroadcaster : public QObject {
    Q_OBJECT
public:
    explicit LanDiscoveryBroadcaster(LanDiscoverySettings settings, QObject* parent = nullptr);
    ~LanDiscoveryBroadcaster() override;

    // Binds the discovery port and sends the first announcements; throws an
    // AppError when the port cannot be bound. A running announcement is
    // stopped first.
    void start(const QString& ip, const QString& secret, const QString& code, int port);
    // Stops the timer and closes the socket; safe to call repeatedly.
    void stop();

    bool isRunning() const { return m_socket != nullptr; }
    QStringList targets() const { return m_targets; }

private:
    void announce();
    void readPending();
    void sendTo(const QString& target);

    LanDiscoverySettings m_settings;
    std::unique_ptr<QUdpSocket> m_socket;
    QTimer m_timer;
    QStringList m_targets;
    QSet<QString> m_failedTargets; // reported once each
    QByteArray m_announcement;
    QString m_code;
};

// One search's result, kept apart from the listener so an awaiting
// discover() resumes even when the listener is gone.
class LanDiscoverySearch : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    std::optional<DiscoveredSession> result;
    void finish(std::optional<DiscoveredSession> found);

signals:
    void finished();
};

// The receiver's side: queries for a code every interval and takes the first
// announcement for it that passes lan_discovery::readAnnouncement (which
// requires the announced address to be the datagram's source).
class LanDiscoveryListener : public QObject {
    Q_OBJECT
public:
    explicit LanDiscoveryListener(LanDiscoverySettings settings, QObject* parent = nullptr);
    ~LanDiscoveryListener() override;

    // The sender for `code`, or nothing once the timeout has passed (or
    // stop() was called). Throws an AppError when the port cannot be bound.
    // A search that is running is ended with nothing first.
    QCoro::Task<std::optional<DiscoveredSession>> discover(QString code);
    // Ends a running search with nothing and closes the socket.
    void stop();

    bool isSearching() const { return m_socket != nullptr; }
    QStringList targets() const { return m_targets; }

private:
    void query();
    void readPending();
    void close();

    LanDiscoverySettings m_settings;
    std::unique_ptr<QUdpSocket> m_socket;
    QTimer m_queryTimer;
    QTimer m_timeoutTimer;
    QStringList m_targets;
    QSet<QString> m_failedTargets;
    QByteArray m_query;
    QString m_code;
    std::shared_ptr<LanDiscoverySearch> m_search;
};

} // namespace parlowen
