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

// The UDP socket of one side with the targets it sends to.
class LanDiscoveryChannel {
public:
    LanDiscoveryChannel() = default;
    ~LanDiscoveryChannel();
    LanDiscoveryChannel(const LanDiscoveryChannel&) = delete;
    LanDiscoveryChannel& operator=(const LanDiscoveryChannel&) = delete;

    // Binds the port (throws an AppError when it cannot) and keeps the targets.
    void open(quint16 port, QStringList targets);
    // Safe from the socket's own signals: the socket is deleted later.
    void close();
    bool isOpen() const { return m_socket != nullptr; }
    QUdpSocket* socket() const { return m_socket; }
    QStringList targets() const { return m_targets; }
    // One datagram to every target on the port; a target that cannot be
    // reached (no route to the limited broadcast address, say) is reported
    // once and skipped.
    void sendToAll(const QByteArray& bytes);

private:
    QUdpSocket* m_socket = nullptr;
    quint16 m_port = 0;
    QStringList m_targets;
    QSet<QString> m_failedTargets;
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

    bool isRunning() const { return m_channel.isOpen(); }
    QStringList targets() const { return m_channel.targets(); }

private:
    void readPending();

    LanDiscoverySettings m_settings;
    LanDiscoveryChannel m_channel;
    QTimer m_timer;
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

Q_SIGNALS:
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

    bool isSearching() const { return m_channel.isOpen(); }
    QStringList targets() const { return m_channel.targets(); }

private:
    void readPending();
    void close();

    LanDiscoverySettings m_settings;
    LanDiscoveryChannel m_channel;
    QTimer m_queryTimer;
    QTimer m_timeoutTimer;
    QByteArray m_query;
    QString m_code;
    std::shared_ptr<LanDiscoverySearch> m_search;
};

} // namespace parlowen
