#pragma once

// The receiver's end of a LAN transfer: connects to the sender found by
// discovery, publishes its messages and writes the receiver's messages.

#include "features/lan_share/data/lan_connection.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace parlowen {

class LanTcpClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{15000};

    explicit LanTcpClient(QObject* parent = nullptr);
    ~LanTcpClient() override;

    void setLimits(const LanConnectionLimits& limits) { m_limits = limits; }
    const LanConnectionLimits& limits() const { return m_limits; }
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }

    // Completes once connected. A refused connection, an unreachable host or
    // no answer within the connect time-out throws AppError.
    QCoro::Task<> connect(QString host, quint16 port);
    bool isConnected() const { return m_connection != nullptr; }

    // Nothing is written when not connected.
    void sendJson(quint8 type, const Json& body);
    // An empty message of that type (0x83 verified, 0x84 verification failed).
    void sendRaw(quint8 type);
    // Type 0x8F {"reason": reason}.
    void sendCancel(const QString& reason);

    // The connection's idle limit from now on (0: none), e.g. while the
    // sender hashes the files before it answers.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // Holds back the sender's messages while the receiver cannot take more
    // (see LanConnection::setReadingPaused); nothing when not connected.
    void setReadingPaused(bool paused);

    // Destroys the connection; no signal after it.
    void dispose();
    // As dispose(), but what was written (a cancel, a verdict) still reaches
    // the sender before the connection closes.
    void disposeAfterFlush();

Q_SIGNALS:
    void messageReceived(const parlowen::LanMessage& message);
    void errorOccurred(const QString& message);
    // The sender's end closed the connection (or it failed); sends do nothing after it.
    void disconnected();

private:
    void forgetConnection(LanConnection* connection);

    QPointer<LanConnection> m_connection;
    QPointer<QTcpSocket> m_pending;
    LanSocketWait m_connectWait;
    QTimer m_connectTimer;
    LanConnectionLimits m_limits;
    std::chrono::milliseconds m_connectTimeout = kDefaultConnectTimeout;
    bool m_connectFailed = false;
    bool m_disposed = false;
};

} // namespace parlowen
