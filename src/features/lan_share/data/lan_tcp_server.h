#pragma once

// The sender's end of a LAN transfer: listens, serves one receiver at a time
// and streams files to it in chunks with their digests.
//
// The one slot goes to a connection only once its owner admits it (the right
// session code). Until then every accepted connection is a candidate beside
// the others, so connections that never present the code keep nobody out;
// each must be admitted within its first few seconds or is closed. While a
// connection holds the slot, a new one gets the type-15 "busy" frame and is
// closed. An address whose attempts keep failing (wrong codes, candidates
// ending without presenting any, admitted connections giving the slot up
// unserved) is locked out for the rest of the server's life: a connection
// from it gets one frame read within the first-message limit, and a connect
// request is answered with the refusal the owner words (setLockoutMessage);
// nothing else it sends is acted on. An address that gave the slot up
// unserved while another was turned away "busy" stands back for a while
// (kStandBack): its connections hear "busy" too, so the one that waited is
// served next and a holder of the code that reconnects in a loop cannot hold
// the slot twice in a row against it; a receiver that failed on its own and
// tries again, with nobody waiting, is served at once. An address turned
// away "busy" more often than a person retries (kBusyBurst within
// kBusyBurstWindow) has its further connections closed unanswered until that
// window ends (LanRefusalBurst). Refusals are logged per address at a
// bounded rate (LanRefusalLog). Only what the owner marks
// (keepClientAlive) or the receiver's end acknowledges of the files keeps a
// connection from its idle limit, never the peer's bytes alone nor what this
// side writes.

#include "features/lan_share/data/lan_connection.h"
#include "features/lan_share/data/lan_refusal_burst.h"
#include "features/lan_share/data/lan_refusal_log.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <vector>

namespace parlowen {

class LanTcpServer : public QObject {
    Q_OBJECT
public:
    explicit LanTcpServer(QObject* parent = nullptr);
    ~LanTcpServer() override;

    // At most this many candidates at once: a new one beyond it closes the
    // oldest (which counts as having ended without a code).
    static constexpr int kMaxCandidates = 16;
    // After a failed accept (e.g. no descriptors left), accepting resumes
    // this much later.
    static constexpr std::chrono::milliseconds kAcceptRetryDelay{500};
    // How long an address that gave the slot up unserved, while another was
    // turned away, hears "busy".
    static constexpr std::chrono::milliseconds kStandBack{30000};
    // An address is answered "busy" at most this many times within the
    // window; its further connections in it are closed at once, unread and
    // unanswered. Far above what a person retrying by hand produces. Not a
    // failed attempt towards the lockout, which lasts the server's life: no
    // code was tried, and several devices may share the address.
    static constexpr int kBusyBurst = 20;
    static constexpr std::chrono::milliseconds kBusyBurstWindow{10000};

    // Before start(): applies to connections accepted afterwards.
    void setLimits(const LanConnectionLimits& limits) { m_limits = limits; }
    const LanConnectionLimits& limits() const { return m_limits; }
    // A candidate is closed after this many wrong codes (countWrongCode); an
    // address is locked out after this many failed attempts: wrong codes,
    // candidates that ended without presenting a code, and admitted
    // connections that gave the slot up unserved (countAbandonedSlot). A
    // receiver that fails on its own now and then (and a connection the
    // network broke) is not shut out by it; a holder of the code that
    // leaves again and again is.
    void setAttemptLimits(int wrongCodesPerConnection, int failuresPerAddress)
    {
        m_wrongCodesPerConnection = wrongCodesPerConnection;
        m_failuresPerAddress = failuresPerAddress;
    }
    // Replaces kBusyBurst and kBusyBurstWindow (refusals <= 0: no limit).
    void setBusyBurstLimit(int refusals, std::chrono::milliseconds window) { m_busyBurst.setLimit(refusals, window); }
    bool isLockedOut(const QHostAddress& address) const;
    // The `msg` of the "invalid_code" refusal a locked-out address's connect
    // request gets, asked at the time (e.g. how long the lockout lasts).
    void setLockoutMessage(std::function<QString()> message) { m_lockoutMessage = std::move(message); }

    // Listens on the address ("0.0.0.0": every IPv4 interface) and port (0: the
    // system picks a free one, read it with serverPort()). Throws AppError when
    // it cannot.
    void start(const QString& address, quint16 port);
    quint16 serverPort() const;
    // A connection is open: the one holding the slot or a candidate.
    bool hasClient() const;
    // The slot is held by an admitted connection.
    bool hasAdmittedClient() const { return m_client != nullptr; }
    // Whether the connection the signal being emitted concerns holds the
    // slot (outside such a signal: whether any connection does). A
    // connection that just ended still answers as it was.
    bool concernsAdmittedClient() const;

    // The calls below act on "the current receiver": while a signal about a
    // connection is emitted, that connection; otherwise the one holding the
    // slot, else a lone candidate.
    // Writes to the current receiver; nothing when none is connected.
    void sendJson(quint8 type, const Json& body);
    // The empty "all complete" message (type 5).
    void sendRaw();
    // Type 15 {"reason":"sender_cancelled"}, to the current receiver or,
    // while none holds the slot, to every candidate.
    void sendCancel();
    // Streams a file to the current receiver (index 0: the video, 1-255: a
    // subtitle entry); the result is its SHA-256 as 64 lower-case hex digits.
    // Throws AppError "No connected receiver" without one, or when reading
    // fails or the connection goes.
    QCoro::Task<QString> sendFile(QString path, int fileIndex, LanConnection::Progress progress = {},
                                  LanConnection::KeepGoing keepGoing = {});

    // The current receiver presented the right session code: it takes the
    // slot and its first-message limit ends; every other candidate gets the
    // "busy" frame and is closed (sendFile implies it).
    void admitClient();
    // The current receiver presented a wrong code: counted against it and
    // its address; past either limit it is closed (after what was written
    // to it) and clientDisconnected follows.
    void countWrongCode();
    // The connection holding the slot, or the one that held it last, gave
    // it up before it was served (it left or went idle without asking for
    // the files): a failed attempt of its address, which also stands back
    // (kStandBack) when another address was turned away while it held the
    // slot, so that a holder of the code cannot keep receivers out by
    // reconnecting.
    void countAbandonedSlot();
    // The current receiver sent a message that was acted on: its idle limit
    // starts again.
    void keepClientAlive();
    // File bytes sent to the current receiver that its end has acknowledged
    // (LanConnection::fileBytesConfirmed); 0 without one.
    qint64 clientFileBytesConfirmed();

    // Closes the current receiver's connection once what was written to it
    // has been flushed; clientDisconnected follows. Its slot, if it held it,
    // is free for the next receiver.
    void dropClient();
    // The current receiver's idle limit from now on (0: none).
    void setClientIdleTimeout(std::chrono::milliseconds timeout);
    // The address of the current receiver (null when none).
    QHostAddress clientAddress() const;

    // Closes the receiver's connection and stops listening; no signal after it.
    void dispose();

Q_SIGNALS:
    // From a candidate or the connection holding the slot (which one:
    // concernsAdmittedClient; where to answer: the calls above).
    void messageReceived(const parlowen::LanMessage& message);
    void errorOccurred(const QString& message);
    // Accepting a connection failed (no connection is concerned: the slot
    // holder, if any, goes on). Accepting resumes shortly after.
    void acceptErrorOccurred(const QString& message);
    // A connection was accepted as a candidate.
    void clientConnected();
    // A candidate's or the slot holder's connection ended; a slot it held is
    // free again.
    void clientDisconnected();

private:
    struct Candidate {
        QPointer<LanConnection> connection;
        // Kept from the start: a closed socket no longer tells it.
        QString address;
        // The first-message limit, while it runs.
        QPointer<QTimer> silence;
        int wrongCodes = 0;
    };
    // Marks `connection` as what the calls and the signals emitted meanwhile
    // concern, until it goes out of scope.
    class Speaking;

    void onNewConnection();
    void accept(QTcpSocket* socket);
    void refuseBusy(QTcpSocket* socket);
    // Closes at once a connection of an address refused too often.
    void cutOff(QTcpSocket* socket, const QString& address, bool first);
    bool isStandingBack(const QString& address);
    void answerLockedOut(QTcpSocket* socket);
    void onAcceptError();
    LanConnection* current() const;
    Candidate* candidateOf(const LanConnection* connection);
    // Takes the connection out of the candidates or the slot; counts a
    // candidate that never presented a code against its address when asked.
    void release(LanConnection* connection, bool countCodeless);
    void connectionEnded(LanConnection* connection);
    void closeConnection(LanConnection* connection, bool afterFlush, bool countCodeless);

    QPointer<QTcpServer> m_server;
    // The admitted connection, holding the slot.
    QPointer<LanConnection> m_client;
    std::vector<Candidate> m_candidates;
    QPointer<LanConnection> m_speaking;
    bool m_speakingAdmitted = false;
    bool m_speakingSet = false;
    QHash<QString, int> m_failuresByAddress;
    // Addresses that stand back, until when.
    QHash<QString, QDeadlineTimer> m_standingBack;
    // Of the connection admitted last; kept after it ends.
    QString m_clientAddress;
    // Another address was turned away "busy" while the slot was held.
    bool m_turnedAwayWhileHeld = false;
    LanRefusalLog m_refusalLog;
    LanRefusalBurst m_busyBurst{kBusyBurst, kBusyBurstWindow};
    int m_wrongCodesPerConnection = 3;
    int m_failuresPerAddress = 10;
    LanConnectionLimits m_limits;
    std::function<QString()> m_lockoutMessage;
    // Connections from locked-out addresses, until their one frame is answered.
    std::vector<QPointer<LanConnection>> m_lockedOut;
    QPointer<QTimer> m_acceptResume;
    bool m_disposed = false;
};

} // namespace parlowen
