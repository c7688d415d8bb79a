#pragma once

// The receiving side of a LAN share: finds the sender by its session code,
// connects, introduces the learner profile that will own the import, takes
// the session and the manifest, decides the import branch, asks for the files
// it needs, writes them into a private temporary folder while hashing them
// (on the sink's thread), checks every digest and commits the files
// into the library. The state machine runs on the UI thread; the whole
// progress is one ReceiverState.

#include "core/async/life_guard.h"
#include "core/utils/json.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/current_profile.h"
#include "features/lan_share/application/figure_pace.h"
#include "features/lan_share/data/lan_connection.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_receive_sink.h"
#include "features/lan_share/domain/receiver_state.h"
#include "features/library/domain/study_repository.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class LanReceivedFiles;
class LanShareRepository;
class LanTcpClient;
class VideoRepository;
struct LanMessage;

// What a ReceiverNotifier works with.
struct ReceiverNotifierDependencies {
    // As long as discovery and the connection may take.
    static constexpr std::chrono::milliseconds kDefaultManifestTimeout{15000};
    static constexpr std::chrono::milliseconds kDefaultProgressInterval{100};

    LanShareRepository* repository = nullptr;
    VideoRepository* videos = nullptr;
    // The in-memory current profile; the choice made here is not remembered.
    CurrentProfileId* currentProfile = nullptr;
    // The session's default profile (none when signed out or unknown).
    std::function<std::optional<qint64>()> sessionDefaultProfileId;
    std::function<QCoro::Task<QList<ProfileItem>>()> fetchProfiles;
    // The server registration of a new entry and its subtitles (null:
    // the entry stays local).
    StudyRepository* study = nullptr;
    // The library list: one entry changed, or a data space to read again.
    std::function<void(const Video&)> upsertInLibrary;
    std::function<QCoro::Task<>(QString dataSpace)> reloadLibrary;
    LanDiscoverySettings discovery = LanDiscoverySettings::fromBuildSettings();
    std::chrono::milliseconds connectTimeout{15000};
    // How long the manifest may take after the sender's approval, which
    // it sends only once the manifest is ready (kDefaultManifestTimeout).
    std::chrono::milliseconds manifestTimeout{kDefaultManifestTimeout};
    LanConnectionLimits limits;
    // Chunk bytes received and not yet written at most (LanReceiveSink);
    // the sender is held back beyond it.
    qint64 maxBufferedBytes = LanReceiveSink::kDefaultMaxBufferedBytes;
    // Run before each chunk is written (LanReceiveSink::Options); a test
    // holds it back to stand for a slow disk.
    std::function<void(const std::atomic<bool>& stopping)> beforeWrite;
    // The private folder transfers are received into (empty: the
    // default below the system's temporary folder) and the library's
    // folder of received files (Documents/lan_share_videos).
    QString temporaryRoot;
    std::function<QString()> libraryFolder;
    // False once the services above are gone (the import outlives the
    // page); always there when empty.
    std::function<bool()> servicesAlive;
    // The received bytes are published at most once per this much time
    // (a screen shows about ten figures a second); a new file, the end
    // of the stream and every phase go out at once.
    std::chrono::milliseconds progressInterval{kDefaultProgressInterval};
};

class ReceiverNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kDeviceName = QStringLiteral("Windows PC");
    static inline const QString kPlatform = QStringLiteral("Windows");
    static constexpr std::chrono::milliseconds kDefaultManifestTimeout =
        ReceiverNotifierDependencies::kDefaultManifestTimeout;
    static constexpr std::chrono::milliseconds kDefaultProgressInterval =
        ReceiverNotifierDependencies::kDefaultProgressInterval;

    using Dependencies = ReceiverNotifierDependencies;

    explicit ReceiverNotifier(Dependencies dependencies, QObject* parent = nullptr);
    ~ReceiverNotifier() override;

    const ReceiverState& state() const { return m_state; }

    // Finds the sender for a 6-digit code and connects; completes when the
    // attempt has ended (connected and introduced, or failed). The transfer
    // then goes on through the sender's messages.
    QCoro::Task<> connectWithSessionCode(QString code);
    // The user stops: only while canCancel(phase). The sender is told and
    // the temporary files are removed.
    void cancel();
    // Releases the connection; idempotent. A commit already running goes on
    // to its end without publishing.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The default private root: "lan_share_temp" in the system's temporary
    // folder (per user on Unix: "lan_share_temp-<uid>"), made 0700.
    static QString defaultTemporaryRoot();

Q_SIGNALS:
    void stateChanged(const parlowen::ReceiverState& previous, const parlowen::ReceiverState& next);

private:
    void publish(ReceiverState next);
    void update(const ReceiverState::Changes& changes);
    void fail(const LanShareError& error);
    // A received file is refused: the sender hears "verification failed".
    void refuseReceivedFiles(const QString& text);
    void onManifestOverdue();
    // A received file could not be made, written or synced (the sink's failure).
    void onWriteFailed(const QString& detail);
    bool hasRoomToReceive(qint64 bytes) const;
    // The connection, handed to the import for its verdict: no longer this
    // notifier's, and closed once the verdict has gone out.
    std::shared_ptr<LanTcpClient> takeClientForVerdict();
    void endCancelled(const QString& status);
    void closeConnection();
    void cleanupTemporaryFolder();

    QCoro::Task<> connectTo(QString ip, quint16 port, QString code);
    QCoro::Task<std::optional<qint64>> resolveProfileId();

    void enqueueMessage(const LanMessage& message);
    QCoro::Task<> drainMessages();
    QCoro::Task<> processMessage(LanMessage message);
    void onError(const QString& message);

    void handleApproval(const LanMessage& message);
    void handleSessionInfo(const LanMessage& message);
    QCoro::Task<> handleManifest(LanMessage message);
    void handleFileChunk(const LanMessage& message);
    void handleFileComplete(const LanMessage& message);
    QCoro::Task<> handleAllComplete();
    void handleSenderCancel(const LanMessage& message);
    std::shared_ptr<LanReceivedFiles> prepareTemporaryFolder();
    void closeCurrentFile();
    void stopSink();
    // Holds the sender back while the sink or the message queue is full.
    void updateReading();
    ReceiverState::Changes receivedBytesChanges() const;

    QString temporaryRoot() const;
    void onDisconnected();

    Dependencies m_deps;
    ReceiverState m_state;
    QPointer<LanTcpClient> m_client;
    // The code the connection was made for and the secret discovery heard:
    // a session message is believed only when it names both.
    QString m_code;
    QString m_discoveredSecret;
    std::unique_ptr<LanDiscoveryListener> m_listener;
    std::shared_ptr<LanReceivedFiles> m_files;
    // Hashes and writes m_files' chunks while receiving.
    std::unique_ptr<LanReceiveSink> m_sink;
    QString m_temporaryFolder;
    bool m_approved = false;
    // Runs from the approval until the manifest arrives.
    QTimer m_manifestTimer;
    int m_currentIndex = -1;
    // What the offered video is known by in the library.
    ReceivedVideoKey m_videoKey;
    QList<int> m_requested;
    QSet<int> m_completedIndexes;
    // Received file index -> its SHA-256, in arrival order.
    QList<QPair<int, QString>> m_digests;
    qint64 m_receivedBytes = 0;
    // The received bytes, published at most once per progress interval.
    FigurePace m_receivedFigure;
    QList<LanMessage> m_queue;
    bool m_draining = false;
    bool m_disposed = false;
    // Ended by dispose(): running coroutines stop at their next check.
    LifeGuard m_life;
};

} // namespace parlowen
