#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace parlowen {

// The kinds of connection the platform reports; `none` alone means offline.
enum class ConnectivityKind {
    wifi,
    ethernet,
    mobile,
    vpn,
    bluetooth,
    other,
    none,
};

using ConnectivityReport = QList<ConnectivityKind>;

// Not connected when the report is empty or is exactly [none]; [none, wifi]
// counts as connected.
bool isConnectedReport(const ConnectivityReport& report);

// The platform's connectivity watcher.
class ConnectivityPlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The connectivity now; throws when the platform cannot tell.
    virtual QCoro::Task<ConnectivityReport> checkConnectivity() = 0;
    // Change reports arrive as connectivityChanged() between these calls.
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;

Q_SIGNALS:
    void connectivityChanged(const QList<parlowen::ConnectivityKind>& report);
};

// Qt's network information backend (NetworkManager or GLib's monitor) when
// one loads and knows the state; otherwise the network interfaces: connected
// when one that is up, running and not loopback has an address. Without a
// backend, changes are found by looking at the interfaces periodically.
class QtConnectivityPlatform final : public ConnectivityPlatform {
    Q_OBJECT
public:
    enum class Source {
        automatic,      // the system backend when it answers, else the interfaces
        interfacesOnly, // never load a backend
    };

    explicit QtConnectivityPlatform(Source source = Source::automatic,
                                    std::chrono::milliseconds pollInterval = std::chrono::seconds(3),
                                    QObject* parent = nullptr);
    ~QtConnectivityPlatform() override;

    QCoro::Task<ConnectivityReport> checkConnectivity() override;
    void startWatching() override;
    void stopWatching() override;

    // The report the interfaces give right now.
    static ConnectivityReport scanInterfaces();
    // The system backend's report; nothing when no backend is loaded or it
    // does not know.
    static std::optional<ConnectivityReport> systemReport();
    // Loads the system backend once per process; true when one is loaded.
    static bool ensureSystemBackend();

private:
    ConnectivityReport currentReport() const;
    void reportChange();

    Source m_source;
    QTimer m_poll;
    bool m_watching = false;
    QList<QMetaObject::Connection> m_connections;
    ConnectivityReport m_lastPolled;
};

// Whether the machine has a network connection, and its changes.
class NetworkInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Asks the platform afresh; false when it fails. Never throws.
    virtual QCoro::Task<bool> isConnected() = 0;

Q_SIGNALS:
    // The first check's answer once (even when it equals the start value),
    // then only flips. Delivered from the event loop.
    void onConnectivityChanged(bool connected);
};

class NetworkInfoImpl final : public NetworkInfo {
    Q_OBJECT
public:
    // Watches `platform` (required) from the start.
    explicit NetworkInfoImpl(std::unique_ptr<ConnectivityPlatform> platform, QObject* parent = nullptr);
    ~NetworkInfoImpl() override;

    QCoro::Task<bool> isConnected() override;

    // The last known state (true until told otherwise).
    bool lastKnownConnected() const { return m_connected; }

    // Stops watching; no event is emitted afterwards. Idempotent.
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    QCoro::Task<> runFirstCheck();
    void onReport(const ConnectivityReport& report);
    void emitLater(bool connected);

    std::unique_ptr<ConnectivityPlatform> m_platform;
    bool m_connected = true;
    bool m_disposed = false;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::ConnectivityKind)
