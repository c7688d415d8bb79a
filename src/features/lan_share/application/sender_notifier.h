#pragma once

// The sending side of a LAN share: offers one library video, admits the first
// receiver that presents the session code, sends it the session and the
// manifest, streams the files it asks for and ends with its verdict, a
// cancel or the session's expiry. Everything runs on the UI thread; the whole
// progress is one SenderState, published with every change (the byte figure
// at a screen's rate).

#include "core/async/life_guard.h"
#include "features/lan_share/data/lan_connection.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_share_manifest_builder.h"
#include "features/lan_share/domain/sender_state.h"
#include "domain/video.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class LanDiscoveryBroadcaster;
class LanTcpServer;
struct LanMessage;

class SenderNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kPlatform = QStringLiteral("Windows");
    static constexpr std::chrono::milliseconds kDefaultProgressInterval{100};

    struct Dependencies {
        // Builds the manifest once a receiver has the right code; outlives the notifier.
        const LanShareManifestBuilder* builder = nullptr;
        LanDiscoverySettings discovery = LanDiscoverySettings::fromBuildSettings();
        // The address announced and put into the session; none: no LAN.
        std::function<std::optional<QString>()> localAddress;
        // Where the server listens ("0.0.0.0": every interface).
        QString listenAddress = QStringLiteral("0.0.0.0");
        std::chrono::milliseconds lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(
            LanSession::kLifetime);
        LanConnectionLimits limits;
        // A connection that presents this many wrong codes is closed.
        int maxWrongCodes = 3;
        // After this many failed attempts from one address in one session
        // (wrong codes, connections that went without presenting one,
        // receivers admitted that left without asking for the files), its
        // connect requests are refused: a six-digit code must not be
        // guessable by reconnecting, nor the slot held by coming back.
        int maxFailuresPerAddress = 10;
        // How often the figure follows what the receiver has acknowledged
        // (a screen shows about ten figures a second); a new file, the end
        // of the stream and every phase go out at once.
        std::chrono::milliseconds progressInterval{kDefaultProgressInterval};
    };

    SenderNotifier(Video video, Dependencies dependencies, QObject* parent = nullptr);
    ~SenderNotifier() override;

    const SenderState& state() const { return m_state; }
    const Video& video() const { return m_video; }
    // The port of the running server (0 when none): for tests and the log.
    quint16 serverPort() const;

    // Offers a new session (new id, code, secret, port and expiry). Acts only
    // in idle and in the ended phases; completes once offered or failed.
    QCoro::Task<> startSession();
    // The user stops the share: the receiver is told, the announcements end.
    // Acts only while waiting, approving or transferring.
    void cancel();
    // Releases the server, the announcements and the timer; idempotent. No
    // state is published afterwards.
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void stateChanged(const parlowen::SenderState& previous, const parlowen::SenderState& next);

private:
    void publish(SenderState next);
    void update(const SenderState::Changes& changes);
    void end(SenderPhase phase, std::optional<LanShareError> error, std::optional<QString> status = std::nullopt);
    // Ends in failed with the failure itself when it is a LanShareError,
    // else a TransferError with `otherwise`; then the clean-up.
    void failWith(const std::exception_ptr& failure, const QString& otherwise);
    void releaseEndpoints();

    void onMessage(const LanMessage& message);
    void onError(const QString& message);
    void onClientDisconnected();
    // The admitted receiver went before it asked for the files: the slot is
    // free and the share waits for a receiver again.
    void waitForAnotherReceiver(const QString& why);
    void onSessionExpired();

    bool isAdmittedConnection() const;
    void handleConnectRequest(const LanMessage& message);
    void handleReadyToReceive(const LanMessage& message);
    QCoro::Task<> approveReceiver(quint64 generation);
    // The approval, the session and the manifest, to the admitted receiver.
    void sendApproval();
    QCoro::Task<> transfer(QList<ManifestSubtitleEntry> subtitles, quint64 generation);
    // Publishes the bytes the receiver has acknowledged and, once all is
    // written, that the share waits for the receiver.
    void refreshProgress();
    bool transferStillWanted(quint64 generation) const;
    void cleanup();

    Video m_video;
    Dependencies m_deps;
    SenderState m_state;
    QPointer<LanTcpServer> m_server;
    std::unique_ptr<LanDiscoveryBroadcaster> m_broadcaster;
    QTimer m_expiryTimer;
    QTimer m_progressTimer;
    // The connection's acknowledged file bytes when the transfer began, and
    // whether the transfer has written everything (the all-complete frame).
    qint64 m_confirmedBase = 0;
    bool m_allWritten = false;
    std::optional<TransferManifest> m_manifest;
    QMap<int, QString> m_pathsByIndex;
    QSet<QString> m_temporaryPaths;
    // The manifest is being built (once per session: a receiver admitted
    // meanwhile waits for the same one).
    bool m_building = false;
    // Moves with every startSession and dispose: work begun for an older
    // session stops at its next check.
    quint64 m_sessionGeneration = 0;
    bool m_disposed = false;
    // Ended by dispose(): running coroutines stop at their next check.
    LifeGuard m_life;
};

} // namespace parlowen
