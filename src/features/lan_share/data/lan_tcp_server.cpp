/*
 * Accepts receivers on a QTcpServer and decides, for each connection, whether to serve it, hold it
 * as a candidate or refuse it. A new socket first meets the lockout check (failures counted per
 * address). While a client holds the slot, or its address stands back, it gets a busy refusal
 * rate-limited by LanRefusalBurst. Otherwise it becomes a candidate with a first-message timer,
 * with at most kMaxCandidates held. Admitting one candidate, directly or through sendFile, refuses
 * the rest as busy. Speaking marks which connection a signal is about, so the owner's calls from
 * its slot act on that connection; dispose() closes everything and silences further signals.
 */
#include "features/lan_share/data/lan_tcp_server.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"

#include <QHostAddress>

#include <algorithm>
#include <optional>
#include <utility>

namespace parlowen {

namespace {

// What a refusal's line adds for those of its address that went unlogged.
QString unloggedRefusals(int count)
{
    // A count of 3 adds " (3 more from it since its last line)"; 0 adds nothing.
    return count > 0 ? QStringLiteral(" (%1 more from it since its last line)").arg(count) : QString();
}

} // namespace

LanTcpServer::LanTcpServer(QObject* parent)
    : QObject(parent)
{}

LanTcpServer::~LanTcpServer()
{
    dispose();
}

void LanTcpServer::start(const QString& address, quint16 port)
{
    if (m_disposed)
        throw AppError(QStringLiteral("LAN server disposed"));
    if (m_server)
        throw AppError(QStringLiteral("LAN server already started"));
    const QHostAddress host(address);
    // A string that is not an IP address gives a null QHostAddress and is refused before any
    // socket is made.
    if (host.isNull())
        throw AppError(QStringLiteral("Invalid listen address: %1").arg(address));
    auto* server = new QTcpServer(this);
    if (!server->listen(host, port)) {
        const QString reason = server->errorString();
        // Deleted at once, because it was never stored or connected to anything.
        delete server;
        throw AppError(QStringLiteral("Cannot listen on %1:%2: %3").arg(address).arg(port).arg(reason));
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &LanTcpServer::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, &LanTcpServer::onAcceptError);
    qCInfo(lcLanShare) << "LAN server listening on" << address << "port" << server->serverPort();
}

void LanTcpServer::onAcceptError()
{
    if (m_disposed || !m_server)
        return;
    const QString reason = m_server->errorString();
    qCWarning(lcLanShare).noquote() << "LAN server: accepting a connection failed:" << reason;
    // Qt stops accepting after such an error (e.g. out of descriptors); the
    // share must go on taking receivers once the cause has passed.
    m_server->pauseAccepting();
    // The timer is created once and reused; each error restarts it, pushing the resume back by
    // kAcceptRetryDelay from the latest error.
    if (!m_acceptResume) {
        auto* resume = new QTimer(this);
        resume->setSingleShot(true);
        connect(resume, &QTimer::timeout, this, [this] {
            if (!m_disposed && m_server)
                m_server->resumeAccepting();
        });
        m_acceptResume = resume;
    }
    m_acceptResume->start(kAcceptRetryDelay);
    Q_EMIT acceptErrorOccurred(reason);
}

quint16 LanTcpServer::serverPort() const
{
    // 0 when not listening. After listening on port 0, this reports the port the system picked.
    return m_server ? m_server->serverPort() : 0;
}

// While a signal about a connection is emitted (and while the owner answers
// it from its slot), the calls act on that connection.
class LanTcpServer::Speaking {
public:
    // The previous state is saved and restored in the destructor, so a signal emitted from inside
    // another signal's slot leaves the outer connection current again afterwards.
    Speaking(LanTcpServer* server, LanConnection* connection, bool admitted)
        : m_server(server)
        , m_connection(server->m_speaking)
        , m_admitted(server->m_speakingAdmitted)
        , m_set(server->m_speakingSet)
    {
        server->m_speaking = connection;
        server->m_speakingAdmitted = admitted;
        server->m_speakingSet = true;
    }
    ~Speaking()
    {
        // m_server is a QPointer, so if the server was destroyed during the emit nothing is
        // restored.
        if (!m_server)
            return;
        m_server->m_speaking = m_connection;
        m_server->m_speakingAdmitted = m_admitted;
        m_server->m_speakingSet = m_set;
    }
    Speaking(const Speaking&) = delete;
    Speaking& operator=(const Speaking&) = delete;

private:
    QPointer<LanTcpServer> m_server;
    QPointer<LanConnection> m_connection;
    bool m_admitted;
    bool m_set;
};

void LanTcpServer::onNewConnection()
{
    // Drains every queued socket; the loop stops if m_server was cleared by a slot that disposed
    // the server.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        // Sockets still queued after dispose are aborted unread.
        if (m_disposed) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        accept(socket);
    }
}

void LanTcpServer::accept(QTcpSocket* socket)
{
    const QString address = socket->peerAddress().toString();
    // Lockout is checked before busy, so a locked-out address gets the invalid-code answer even
    // while a client holds the slot.
    if (isLockedOut(socket->peerAddress())) {
        answerLockedOut(socket);
        return;
    }
    if (m_client || isStandingBack(address)) {
        // Connecting is all a looping peer does here, and each answer costs
        // a frame, a timer and a graceful close: connections are counted.
        switch (m_busyBurst.note(address)) {
        case LanRefusalBurst::Verdict::answer:
            refuseBusy(socket);
            break;
        case LanRefusalBurst::Verdict::cutOff:
            cutOff(socket, address, true);
            break;
        case LanRefusalBurst::Verdict::stillCutOff:
            cutOff(socket, address, false);
            break;
        }
        return;
    }
    // A flood of connections cannot pile up: the oldest candidate, which has
    // had the longest time to present a code, makes room.
    while (int(m_candidates.size()) >= kMaxCandidates) {
        LanConnection* oldest = m_candidates.front().connection;
        if (!oldest) {
            m_candidates.erase(m_candidates.begin());
            continue;
        }
        qCInfo(lcLanShare).noquote() << "LAN server: too many connections waiting; closing the oldest, from"
                                     << m_candidates.front().address;
        closeConnection(oldest, false, true);
    }
    LanConnectionLimits limits = m_limits;
    limits.peerBytesKeepAlive = false;
    auto* connection = new LanConnection(socket, limits, this);
    Candidate candidate;
    candidate.connection = connection;
    candidate.address = address;
    qCInfo(lcLanShare).noquote() << "LAN receiver connected from" << address;
    connect(connection, &LanConnection::messageReceived, this, [this, connection](const LanMessage& message) {
        // Whether the connection is admitted is worked out at each emit, so the flag stays correct
        // after it moves from candidate to client.
        Speaking speaking(this, connection, connection == m_client);
        Q_EMIT messageReceived(message);
    });
    connect(connection, &LanConnection::errorOccurred, this, [this, connection](const QString& message) {
        Speaking speaking(this, connection, connection == m_client);
        Q_EMIT errorOccurred(message);
    });
    connect(connection, &LanConnection::closed, this, [this, connection] { connectionEnded(connection); });
    // The timer is a child of the connection and dies with it; a limit of 0 means candidates may
    // stay silent indefinitely.
    if (m_limits.firstMessageTimeout.count() > 0) {
        auto* silence = new QTimer(connection);
        silence->setSingleShot(true);
        connect(silence, &QTimer::timeout, this, [this, connection] {
            // Fires to no effect once the connection is admitted or already gone, since
            // candidateOf then finds nothing.
            if (m_disposed || !candidateOf(connection))
                return;
            qCInfo(lcLanShare) << "LAN server:" << connection->peerAddress().toString() << "was not admitted within"
                               << m_limits.firstMessageTimeout.count() << "ms; closing the connection";
            closeConnection(connection, false, true);
        });
        candidate.silence = silence;
        silence->start(m_limits.firstMessageTimeout);
    }
    m_candidates.push_back(std::move(candidate));
    // clientConnected is emitted with this connection current and not yet admitted, so the owner's
    // slot can reply to it directly.
    Speaking speaking(this, connection, false);
    Q_EMIT clientConnected();
}

void LanTcpServer::refuseBusy(QTcpSocket* socket)
{
    const QString address = socket->peerAddress().toString();
    // Records that someone else waited while the slot was held; countAbandonedSlot reads and
    // resets this flag.
    if (m_client && address != m_clientAddress)
        m_turnedAwayWhileHeld = true;
    // note returns a value only when a line is due, carrying how many refusals from that address
    // went unlogged since.
    if (const std::optional<int> unlogged = m_refusalLog.note(address))
        qCInfo(lcLanShare).noquote() << "LAN server busy; refusing" << address + unloggedRefusals(*unlogged);
    // Moved off the QTcpServer, which hands it out, so the socket's life no longer depends on the
    // listener's.
    socket->setParent(this);
    // Nothing from this peer is decoded. A peer that never reads cannot hold
    // the socket past the limit.
    socket->write(LanProtocol::jsonFrame(LanMessageType::senderCancel, LanProtocol::senderCancelBusy()));
    // With no idle limit configured, a graceful close still ends within 30000 ms.
    LanConnection::closeGracefully(
        socket, m_limits.idleTimeout.count() > 0 ? m_limits.idleTimeout : std::chrono::milliseconds(30000));
}

void LanTcpServer::cutOff(QTcpSocket* socket, const QString& address, bool first)
{
    // Only the first cut-off of a burst is logged; the later ones are dropped silently.
    if (first) {
        qCInfo(lcLanShare).noquote() << QStringLiteral("LAN server busy; %1 was refused %2 times within %3 s, its "
                                                       "connections are closed unanswered for %4 s")
                                            .arg(address)
                                            .arg(m_busyBurst.limit())
                                            .arg(m_busyBurst.window().count() / 1000.0)
                                            .arg(m_busyBurst.remaining(address).count() / 1000.0, 0, 'f', 1);
    }
    // Nothing read, nothing written, no timer: a loop costs no more than
    // accepting it.
    socket->abort();
    socket->deleteLater();
}

void LanTcpServer::answerLockedOut(QTcpSocket* socket)
{
    const QString address = socket->peerAddress().toString();
    if (const std::optional<int> unlogged = m_refusalLog.note(address)) {
        const QString why = QStringLiteral("after repeated failed attempts") + unloggedRefusals(*unlogged);
        qCWarning(lcLanShare).noquote() << "LAN server: refusing a connection from" << address << why;
    }
    // Closed unread, its receiver could not tell a lockout from any other
    // end; so its first frame is read, within the same limit as any
    // candidate's, and a code gets the refusal with the reason.
    LanConnectionLimits limits = m_limits;
    limits.peerBytesKeepAlive = false;
    // A locked-out peer gets only the first-message limit to speak, or 5000 ms when that limit is
    // 0.
    limits.idleTimeout = m_limits.firstMessageTimeout.count() > 0 ? m_limits.firstMessageTimeout
                                                                  : std::chrono::milliseconds(5000);
    auto* connection = new LanConnection(socket, limits, this);
    // Held here so that dispose() can close it; both handlers below remove it again.
    m_lockedOut.emplace_back(connection);
    const auto forget = [this, connection] {
        // Also prunes entries whose connection has already been destroyed, so the list does not
        // grow with dead pointers.
        std::erase_if(m_lockedOut, [connection](const QPointer<LanConnection>& held) {
            return held.isNull() || held == connection;
        });
    };
    connect(connection, &LanConnection::messageReceived, this, [connection, forget, this](const LanMessage& message) {
        // Only the first message is answered; anything arriving after the close has started is
        // ignored.
        if (!connection->isOpen())
            return;
        forget();
        // A connect request gets an invalid-code approval, with the owner's lockout text when it
        // gives one. Any other first message just closes the connection.
        if (message.type == LanMessageType::connectRequest) {
            const QString text = m_lockoutMessage ? m_lockoutMessage() : QString();
            connection->writeJson(LanMessageType::approval,
                                  text.isEmpty() ? LanProtocol::approvalInvalidCode()
                                                 : LanProtocol::approvalInvalidCode(text));
            connection->closeAfterFlush();
        } else {
            connection->close();
        }
        connection->deleteLater();
    });
    connect(connection, &LanConnection::closed, this, [connection, forget] {
        forget();
        connection->deleteLater();
    });
}

bool LanTcpServer::isLockedOut(const QHostAddress& address) const
{
    // A limit of 0 or less turns lockout off. With a limit of 5, an address that has 5 counted
    // failures is refused.
    return m_failuresPerAddress > 0 && m_failuresByAddress.value(address.toString()) >= m_failuresPerAddress;
}

bool LanTcpServer::isStandingBack(const QString& address)
{
    const auto it = m_standingBack.constFind(address);
    if (it == m_standingBack.cend())
        return false;
    // Expired entries are removed lazily here, when their address is next looked up.
    if (!it->hasExpired())
        return true;
    m_standingBack.erase(it);
    return false;
}

bool LanTcpServer::hasClient() const
{
    if (m_client)
        return true;
    // Entries whose connection was already destroyed do not count as a client.
    return std::any_of(m_candidates.begin(), m_candidates.end(),
                       [](const Candidate& candidate) { return !candidate.connection.isNull(); });
}

bool LanTcpServer::concernsAdmittedClient() const
{
    // Inside a signal this reports the spoken connection's own status; outside one, whether any
    // client is admitted.
    return m_speakingSet ? m_speakingAdmitted : m_client != nullptr;
}

LanConnection* LanTcpServer::current() const
{
    // Resolution order: the connection a signal is about, then the admitted client, then a
    // candidate only if it is the sole live one. With two live candidates this returns nullptr, so
    // calls reach neither.
    if (m_speakingSet)
        return m_speaking;
    if (m_client)
        return m_client;
    LanConnection* lone = nullptr;
    for (const Candidate& candidate : m_candidates) {
        if (!candidate.connection)
            continue;
        if (lone)
            return nullptr;
        lone = candidate.connection;
    }
    return lone;
}

LanTcpServer::Candidate* LanTcpServer::candidateOf(const LanConnection* connection)
{
    if (!connection)
        return nullptr;
    for (Candidate& candidate : m_candidates) {
        if (candidate.connection == connection)
            return &candidate;
    }
    return nullptr;
}

void LanTcpServer::release(LanConnection* connection, bool countCodeless)
{
    // Releasing the admitted client never counts as a failure.
    if (m_client == connection) {
        m_client = nullptr;
        return;
    }
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
        if (it->connection != connection)
            continue;
        if (QTimer* silence = it->silence)
            silence->stop();
        // Wrong codes were counted one by one; a candidate that went without
        // any counts once, so that reconnecting is no way round the limit.
        if (countCodeless && it->wrongCodes == 0 && !m_disposed)
            ++m_failuresByAddress[it->address];
        m_candidates.erase(it);
        return;
    }
}

void LanTcpServer::connectionEnded(LanConnection* connection)
{
    // Worked out before release() clears m_client.
    const bool admitted = connection == m_client;
    release(connection, true);
    connection->deleteLater();
    qCInfo(lcLanShare) << "LAN receiver disconnected";
    if (m_disposed)
        return;
    // With a null connection, current() returns null during the signal, so sends from the slot go
    // nowhere. The admitted flag tells the slot whether it was the client that left.
    Speaking speaking(this, nullptr, admitted);
    Q_EMIT clientDisconnected();
}

void LanTcpServer::closeConnection(LanConnection* connection, bool afterFlush, bool countCodeless)
{
    const bool admitted = connection == m_client;
    release(connection, countCodeless);
    // Closing after the flush lets a reply already written, such as a refusal, still reach the
    // peer.
    if (afterFlush)
        connection->closeAfterFlush();
    else
        connection->close();
    connection->deleteLater();
    if (m_disposed)
        return;
    Speaking speaking(this, nullptr, admitted);
    Q_EMIT clientDisconnected();
}

void LanTcpServer::admitClient()
{
    LanConnection* connection = current();
    // Nothing happens when there is no current connection or a client already holds the slot.
    if (!connection || m_client)
        return;
    Candidate* candidate = candidateOf(connection);
    if (!candidate)
        return;
    if (QTimer* silence = candidate->silence) {
        silence->stop();
        silence->deleteLater();
    }
    // Copied before release(), which erases the candidate and leaves this pointer dangling.
    m_clientAddress = candidate->address;
    m_turnedAwayWhileHeld = false;
    // Admission is not a failure, so countCodeless is false.
    release(connection, false);
    m_client = connection;
    // Updates the active Speaking state so the owner's slot sees this connection as admitted from
    // now on.
    if (m_speakingSet && m_speaking == connection)
        m_speakingAdmitted = true;
    qCInfo(lcLanShare).noquote() << "LAN server: receiver" << connection->peerAddress().toString() << "admitted";
    // The slot is taken: the others hear what a later connection would.
    std::vector<Candidate> others = std::exchange(m_candidates, {});
    for (Candidate& other : others) {
        LanConnection* refused = other.connection;
        if (!refused)
            continue;
        if (QTimer* silence = other.silence)
            silence->stop();
        refused->writeJson(LanMessageType::senderCancel, LanProtocol::senderCancelBusy());
        refused->closeAfterFlush();
        refused->deleteLater();
        if (!m_disposed) {
            Speaking speaking(this, nullptr, false);
            Q_EMIT clientDisconnected();
        }
    }
}

void LanTcpServer::countWrongCode()
{
    LanConnection* connection = current();
    Candidate* candidate = candidateOf(connection);
    if (!candidate)
        return;
    // Both counters rise together. With a per-connection limit of 3 and a per-address limit of 10,
    // a third wrong code on one connection closes it even if its address has only 4 failures so
    // far.
    const int onConnection = ++candidate->wrongCodes;
    const int fromAddress = ++m_failuresByAddress[candidate->address];
    if (onConnection < m_wrongCodesPerConnection && (m_failuresPerAddress <= 0 || fromAddress < m_failuresPerAddress))
        return;
    qCInfo(lcLanShare).noquote() << "LAN server: closing the connection from" << candidate->address
                                 << "after repeated wrong codes";
    // Flushed first, so a reply the owner already wrote about the wrong code still reaches the
    // receiver.
    closeConnection(connection, true, false);
}

void LanTcpServer::countAbandonedSlot()
{
    // Nothing is counted before any client has been admitted, since there is no address to charge.
    if (m_disposed || m_clientAddress.isEmpty())
        return;
    const int failures = ++m_failuresByAddress[m_clientAddress];
    // Reads the flag and resets it, so a single wait causes at most one stand-back.
    const bool standsBack = std::exchange(m_turnedAwayWhileHeld, false);
    if (standsBack) {
        // At most one entry per address that was admitted, and those that
        // have passed go as new ones come.
        m_standingBack.removeIf([](const QHash<QString, QDeadlineTimer>::iterator& it) { return it->hasExpired(); });
        m_standingBack.insert(m_clientAddress, QDeadlineTimer(kStandBack));
    }
    qCInfo(lcLanShare).noquote()
        << "LAN server:" << m_clientAddress
        << QStringLiteral("gave the slot up unserved (%1 failed attempt(s) from it)").arg(failures)
        << (standsBack ? "and stands back for the receiver that waited" : "");
}

void LanTcpServer::keepClientAlive()
{
    if (LanConnection* connection = current())
        connection->keepAlive();
}

qint64 LanTcpServer::clientFileBytesConfirmed()
{
    return m_client ? m_client->fileBytesConfirmed() : 0;
}

void LanTcpServer::sendJson(quint8 type, const Json& body)
{
    if (LanConnection* connection = current())
        connection->writeJson(type, body);
}

void LanTcpServer::sendRaw()
{
    // Always the all-complete frame, with an empty body.
    if (LanConnection* connection = current())
        connection->writeFrame(LanProtocol::frame(LanMessageType::allComplete));
}

void LanTcpServer::sendCancel()
{
    const Json body = LanProtocol::senderCancelByUser();
    // With a spoken connection or an admitted client, the cancel goes to current(). Otherwise
    // every live candidate gets it, because current() would give none when several are waiting.
    if (m_speakingSet || m_client) {
        sendJson(LanMessageType::senderCancel, body);
        return;
    }
    for (const Candidate& candidate : m_candidates) {
        if (LanConnection* connection = candidate.connection)
            connection->writeJson(LanMessageType::senderCancel, body);
    }
}

QCoro::Task<QString> LanTcpServer::sendFile(QString path, int fileIndex, LanConnection::Progress progress,
                                            LanConnection::KeepGoing keepGoing)
{
    LanConnection* receiver = current();
    if (!receiver)
        throw AppError(QStringLiteral("No connected receiver"));
    // Files go only to a receiver that is being served.
    admitClient();
    if (m_client != receiver)
        throw AppError(QStringLiteral("No connected receiver"));
    // The connection current now carries the whole file, even if it goes.
    QPointer<LanConnection> connection = receiver;
    auto sending = connection->sendFile(std::move(path), fileIndex, std::move(progress), std::move(keepGoing));
    co_return co_await std::move(sending);
}

void LanTcpServer::dropClient()
{
    LanConnection* connection = current();
    if (!connection)
        return;
    qCInfo(lcLanShare) << "LAN receiver connection closed by the sender";
    // Flushed, so anything the sender wrote last still reaches the receiver.
    closeConnection(connection, true, false);
}

void LanTcpServer::setClientIdleTimeout(std::chrono::milliseconds timeout)
{
    if (LanConnection* connection = current())
        connection->setIdleTimeout(timeout);
}

QHostAddress LanTcpServer::clientAddress() const
{
    LanConnection* connection = current();
    // A null QHostAddress when there is no current connection.
    return connection ? connection->peerAddress() : QHostAddress();
}

void LanTcpServer::dispose()
{
    if (m_disposed)
        return;
    // Set first so that connectionEnded and closeConnection, if reached during the closes below,
    // emit nothing.
    m_disposed = true;
    if (LanConnection* client = m_client) {
        m_client = nullptr;
        client->close();
        client->deleteLater();
    }
    // Taken out of the member first, so the loop works on its own copy.
    for (Candidate& candidate : std::exchange(m_candidates, {})) {
        if (LanConnection* connection = candidate.connection) {
            connection->close();
            connection->deleteLater();
        }
    }
    for (const QPointer<LanConnection>& held : std::exchange(m_lockedOut, {})) {
        if (LanConnection* connection = held) {
            connection->close();
            connection->deleteLater();
        }
    }
    if (QTimer* resume = m_acceptResume)
        resume->stop();
    if (QTcpServer* server = m_server) {
        m_server = nullptr;
        server->close();
        server->deleteLater();
    }
}

} // namespace parlowen
