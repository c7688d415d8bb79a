#include "features/lan_share/application/sender_notifier.h"

#include "core/async/task.h"
#include "core/logging/log_categories.h"
#include "features/lan_share/data/lan_tcp_server.h"
#include "features/lan_share/domain/lan_json_fields.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("SenderNotifier");

const QString kNoLanAddress = QStringLiteral("未找到可用的局域网地址，请检查 Wi-Fi 连接。");
const QString kCreateFailed = QStringLiteral("创建分享会话失败。");
const QString kWaiting = QStringLiteral("等待对方扫码或输入会话码…");
const QString kUnknownDevice = QStringLiteral("未知设备");
const QString kReceiverDetected = QStringLiteral("已检测到接收设备，正在准备分享信息…");
const QString kPreparing = QStringLiteral("正在准备分享信息…");
const QString kConnectedWaiting = QStringLiteral("已连接接收方，等待对方确认接收…");
const QString kPrepareFailed = QStringLiteral("发送前准备失败。");
const QString kManifestMissing = QStringLiteral("发送端未准备好传输信息。");
const QString kTransferring = QStringLiteral("正在传输…");
const QString kNoVideoFile = QStringLiteral("发送端未找到可传输的视频文件。");
const QString kAwaitingReceipt = QStringLiteral("已全部发出，等待对方接收…");
const QString kAwaitingVerdict = QStringLiteral("等待对方校验…");
const QString kTransferBroken = QStringLiteral("传输中断。");
const QString kCompleted = QStringLiteral("传输完成");
const QString kVerificationFailed = QStringLiteral("对方校验文件失败，请重新传输。");
const QString kReceiverCancelled = QStringLiteral("对方已取消接收。");
const QString kConnectionBroken = QStringLiteral("连接异常中断。");
const QString kExpired = QStringLiteral("会话已过期，请重新生成。");
const QString kStopped = QStringLiteral("已停止分享。");
// What a locked-out address's connect request is told; %1: whole minutes
// until the share ends, and with it the lockout.
const QString kLockedOut = QStringLiteral("此设备所在地址失败的连接尝试过多，已被拒绝连接，直到本次分享结束"
                                          "（约 %1 分钟后）。请让对方重新分享后再试。");

// Until the receiver's verdict the transfer is not done, however many bytes
// it has acknowledged: the figure stays short of 100 %.
constexpr double kUnconfirmedCeiling = 0.99;

// How long the receiver may be silent between the last file and its
// verdict, which it gives once it has saved the files: ten minutes, or the
// time a copy of `totalBytes` between two file systems takes at 10 MB/s
// when that is longer (held within what a timer can count).
std::chrono::milliseconds verdictIdleTimeout(qint64 totalBytes)
{
    constexpr qint64 kLeast = 10 * 60 * 1000;
    constexpr qint64 kBytesPerMs = 10 * 1000;
    constexpr qint64 kMost = std::numeric_limits<int>::max();
    return std::chrono::milliseconds(std::clamp(totalBytes / kBytesPerMs, kLeast, kMost));
}

} // namespace

SenderNotifier::SenderNotifier(Video video, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_video(std::move(video))
    , m_deps(std::move(dependencies))
{
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &SenderNotifier::onSessionExpired);
    m_progressTimer.setInterval(m_deps.progressInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &SenderNotifier::refreshProgress);
}

SenderNotifier::~SenderNotifier()
{
    dispose();
}

quint16 SenderNotifier::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void SenderNotifier::publish(SenderState next)
{
    if (m_disposed)
        return;
    SenderState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
}

void SenderNotifier::update(const SenderState::Changes& changes)
{
    publish(m_state.copyWith(changes));
}

void SenderNotifier::end(SenderPhase phase, std::optional<LanShareError> error, std::optional<QString> status)
{
    if (error)
        qCWarning(lcLanShare).noquote() << "LAN share ended:" << error->toString() << error->causeText();
    publish(m_state.ended(phase, std::move(error), std::move(status)));
}

void SenderNotifier::failWith(const std::exception_ptr& failure, const QString& otherwise)
{
    // A failure that already says what the learner should read (the
    // builder's unreadable video) is shown as it is.
    try {
        std::rethrow_exception(failure);
    } catch (const LanShareError& error) {
        end(SenderPhase::failed, error);
    } catch (...) {
        end(SenderPhase::failed, TransferError(otherwise, failure));
    }
    cleanup();
}

void SenderNotifier::releaseEndpoints()
{
    m_expiryTimer.stop();
    m_progressTimer.stop();
    if (m_broadcaster) {
        m_broadcaster->stop();
        m_broadcaster.reset();
    }
    if (LanTcpServer* server = m_server) {
        m_server = nullptr;
        server->disconnect(this);
        server->dispose();
        server->deleteLater();
    }
    m_building = false;
}

QCoro::Task<> SenderNotifier::startSession()
{
    if (m_disposed || !(m_state.phase == SenderPhase::idle || isTerminal(m_state.phase)))
        co_return;
    const quint64 generation = ++m_sessionGeneration;
    const auto alive = m_life.watch();
    SenderState creating;
    creating.phase = SenderPhase::sessionCreating;
    publish(creating);
    m_manifest.reset();
    m_pathsByIndex.clear();
    m_temporaryPaths.clear();
    releaseEndpoints();

    const std::optional<QString> address = m_deps.localAddress ? m_deps.localAddress() : std::nullopt;
    if (!address) {
        end(SenderPhase::failed, ConnectionError(kNoLanAddress));
        co_return;
    }
    try {
        auto counting = m_deps.builder->countShareableSubtitles(m_video);
        const int subtitleCount = co_await std::move(counting);
        // Left (or started again) while the subtitle files were looked at.
        if (!alive || m_disposed || generation != m_sessionGeneration)
            co_return;

        auto* server = new LanTcpServer(this);
        m_server = server;
        server->setLimits(m_deps.limits);
        server->setAttemptLimits(m_deps.maxWrongCodes, m_deps.maxFailuresPerAddress);
        server->setLockoutMessage([this] {
            const qint64 left = m_state.session
                ? m_state.session->expiresAt.toMsSinceEpoch() - IsoDateTime::nowLocal().toMsSinceEpoch()
                : 0;
            return kLockedOut.arg(std::max<qint64>((left + 59999) / 60000, 1));
        });
        server->start(m_deps.listenAddress, 0);
        const LanVideoSummary summary = LanVideoSummary::fromVideo(m_video, subtitleCount);
        LanSession session = LanSession::offer(*address, server->serverPort(), summary, IsoDateTime::nowLocal());
        session.expiresAt = IsoDateTime::fromMsSinceEpoch(IsoDateTime::nowLocal().toMsSinceEpoch()
                                                          + qint64(m_deps.lifetime.count()));

        connect(server, &LanTcpServer::messageReceived, this, &SenderNotifier::onMessage);
        connect(server, &LanTcpServer::errorOccurred, this, &SenderNotifier::onError);
        connect(server, &LanTcpServer::clientDisconnected, this, &SenderNotifier::onClientDisconnected);

        m_broadcaster = std::make_unique<LanDiscoveryBroadcaster>(m_deps.discovery);
        m_broadcaster->start(*address, session.secret, session.code, session.port);
        m_expiryTimer.start(m_deps.lifetime);

        SenderState waiting;
        waiting.phase = SenderPhase::waitingReceiver;
        waiting.session = std::move(session);
        waiting.statusMessage = kWaiting;
        qCInfo(lcLanShare).noquote() << "LAN share offered: session" << waiting.session->sessionId << "port"
                                     << waiting.session->port;
        publish(std::move(waiting));
    } catch (...) {
        if (!alive || m_disposed || generation != m_sessionGeneration)
            co_return;
        const std::exception_ptr cause = std::current_exception();
        releaseEndpoints();
        end(SenderPhase::failed, SessionError(kCreateFailed, cause));
    }
}

void SenderNotifier::onClientDisconnected()
{
    if (!isAdmittedConnection())
        return;
    // The admitted receiver went without a verdict or a cancel.
    if (m_state.phase == SenderPhase::awaitingApproval) {
        waitForAnotherReceiver(QStringLiteral("the connection ended"));
    } else if (m_state.phase == SenderPhase::transferring) {
        end(SenderPhase::failed, TransferError(kConnectionBroken));
        cleanup();
    }
}

void SenderNotifier::waitForAnotherReceiver(const QString& why)
{
    qCInfo(lcLanShare).noquote() << "LAN share: the admitted receiver left before asking for the files (" << why
                                 << "); waiting for a receiver again";
    if (m_server)
        m_server->countAbandonedSlot();
    // The manifest (if built) stays: it is the session's, not the receiver's.
    SenderState waiting;
    waiting.phase = SenderPhase::waitingReceiver;
    waiting.session = m_state.session;
    waiting.statusMessage = kWaiting;
    publish(std::move(waiting));
}

bool SenderNotifier::isAdmittedConnection() const
{
    return m_server && m_server->concernsAdmittedClient();
}

void SenderNotifier::onMessage(const LanMessage& message)
{
    if (m_disposed)
        return;
    guarded(kSource, [&] {
        switch (message.type) {
        case LanMessageType::connectRequest:
            handleConnectRequest(message);
            break;
        case LanMessageType::ready:
            if (isAdmittedConnection())
                handleReadyToReceive(message);
            break;
        case LanMessageType::verified:
            // A verdict counts only from the receiver that was given the files.
            if (isAdmittedConnection()) {
                // The last acknowledgements may not have been looked at yet.
                refreshProgress();
                update({.phase = SenderPhase::completed, .transferProgress = 1.0, .statusMessage = kCompleted});
                cleanup();
            }
            break;
        case LanMessageType::verificationFailed:
            if (isAdmittedConnection()) {
                end(SenderPhase::failed, CommitError(kVerificationFailed));
                cleanup();
            }
            break;
        case LanMessageType::receiverCancel:
            if (isAdmittedConnection() && !isTerminal(m_state.phase)) {
                end(SenderPhase::cancelled, std::nullopt, kReceiverCancelled);
                cleanup();
            }
            break;
        default:
            break;
        }
    });
}

void SenderNotifier::onError(const QString& message)
{
    if (m_disposed)
        return;
    // A connection that was never admitted (a wrong code, a stray peer) may
    // fail without touching the share.
    if (!isAdmittedConnection()) {
        qCInfo(lcLanShare).noquote() << "LAN share: a connection that was not admitted ended:" << message;
        return;
    }
    if (isTerminal(m_state.phase))
        return;
    if (m_state.phase == SenderPhase::awaitingApproval) {
        waitForAnotherReceiver(message);
        return;
    }
    end(SenderPhase::failed, TransferError(kConnectionBroken, std::make_exception_ptr(AppError(message))));
    cleanup();
}

void SenderNotifier::onSessionExpired()
{
    if (m_disposed || isTerminal(m_state.phase) || m_state.phase == SenderPhase::transferring)
        return;
    end(SenderPhase::expired, std::nullopt, kExpired);
    cleanup();
}

void SenderNotifier::handleConnectRequest(const LanMessage& message)
{
    if (!m_server)
        return;
    if (m_state.phase != SenderPhase::waitingReceiver || !m_state.session) {
        m_server->sendJson(LanMessageType::approval, LanProtocol::approvalBusy());
        return;
    }
    Json body;
    try {
        body = message.json();
    } catch (const std::exception&) {
        return;
    }
    const std::optional<QString> code = lanjson::textIfString(body, "code");
    if (!code || !sameSecret(*code, m_state.session->code)) {
        m_server->sendJson(LanMessageType::approval, LanProtocol::approvalInvalidCode());
        qCInfo(lcLanShare).noquote() << "LAN share: wrong session code from" << m_server->clientAddress().toString();
        // Past the limits the connection is closed after this answer.
        m_server->countWrongCode();
        return;
    }
    // This connection takes the slot; the others waiting are told "busy".
    m_server->admitClient();
    m_server->keepClientAlive();
    const std::optional<QString> deviceName = lanjson::textIfString(body, "deviceName");
    update({
        .phase = SenderPhase::awaitingApproval,
        .receiverDeviceName = deviceName.value_or(kUnknownDevice),
        .receiverPlatform = lanjson::textIfString(body, "platform"),
        .receiverBranch = lanjson::textIfString(body, "branch"),
        .statusMessage = kReceiverDetected,
    });
    spawn(kSource, approveReceiver(m_sessionGeneration));
}

QCoro::Task<> SenderNotifier::approveReceiver(quint64 generation)
{
    if (m_state.phase != SenderPhase::awaitingApproval || !m_server)
        co_return;
    const auto alive = m_life.watch();
    update({.statusMessage = kPreparing});
    // A receiver admitted again in this session gets the manifest made for
    // the one before.
    if (m_manifest) {
        sendApproval();
        co_return;
    }
    // The receiver hears nothing while the files are hashed.
    m_server->setClientIdleTimeout(std::chrono::milliseconds(0));
    if (m_building)
        co_return;
    m_building = true;
    try {
        auto building = m_deps.builder->build(m_state.session->sessionId, m_video);
        LanShareManifestPreparation prepared = co_await std::move(building);
        if (!alive || m_disposed || generation != m_sessionGeneration)
            co_return;
        m_building = false;
        // Cancelled or expired while the shared files were hashed: the
        // clean-up has run already, so what this build made goes here.
        if (isTerminal(m_state.phase)) {
            for (const QString& path : std::as_const(prepared.temporaryPaths))
                QFile::remove(path);
            co_return;
        }
        m_manifest = prepared.manifest;
        m_pathsByIndex = prepared.pathsByIndex;
        m_temporaryPaths = prepared.temporaryPaths;
        // Without an admitted receiver (it left meanwhile) the manifest waits
        // for the next one.
        if (m_state.phase == SenderPhase::awaitingApproval)
            sendApproval();
    } catch (...) {
        if (!alive || m_disposed || generation != m_sessionGeneration)
            co_return;
        m_building = false;
        if (isTerminal(m_state.phase))
            co_return;
        const std::exception_ptr failure = std::current_exception();
        if (m_server && m_server->hasAdmittedClient()) {
            m_server->setClientIdleTimeout(m_deps.limits.idleTimeout);
            m_server->sendJson(LanMessageType::senderCancel, LanProtocol::senderCancelPrepareFailed());
        }
        failWith(failure, kPrepareFailed);
    }
}

void SenderNotifier::sendApproval()
{
    if (!m_server || !m_server->hasAdmittedClient() || !m_manifest || !m_state.session)
        return;
    // From here the receiver has the idle limit to ask for the files; what
    // is written to it now does not extend it.
    m_server->setClientIdleTimeout(m_deps.limits.idleTimeout);
    m_server->sendJson(LanMessageType::approval, LanProtocol::approvalGranted());
    m_server->sendJson(LanMessageType::session, m_state.session->toJson());
    m_server->sendJson(LanMessageType::manifest, m_manifest->toJson());
    update({.statusMessage = kConnectedWaiting});
}

void SenderNotifier::handleReadyToReceive(const LanMessage& message)
{
    if (m_state.phase != SenderPhase::awaitingApproval)
        return;
    if (!m_manifest) {
        m_server->sendJson(LanMessageType::senderCancel, LanProtocol::senderCancelManifestMissing());
        end(SenderPhase::failed, TransferError(kManifestMissing));
        cleanup();
        return;
    }
    Json body;
    QString branch = QStringLiteral("b2");
    QSet<int> requested{0};
    try {
        body = message.json();
        if (const auto it = body.find("branch"); it != body.end()) {
            if (!it->is_string())
                return;
            branch = QString::fromStdString(it->get<std::string>());
        }
        if (const auto it = body.find("entries"); it != body.end()) {
            if (!it->is_array())
                return;
            for (const Json& item : *it) {
                if (!item.is_number_integer())
                    continue;
                const qint64 index = item.get<qint64>();
                if (index == 0 || (index > 0 && index <= 255 && m_pathsByIndex.contains(int(index))))
                    requested.insert(int(index));
            }
        }
    } catch (const std::exception&) {
        return;
    }
    m_server->keepClientAlive();
    if (requested.size() == 1 && branch == QLatin1String("b2")) {
        for (const ManifestSubtitleEntry& entry : m_manifest->subtitles)
            requested.insert(entry.index);
    }
    QList<ManifestSubtitleEntry> subtitles;
    qint64 total = m_manifest->videoFileSize;
    for (const ManifestSubtitleEntry& entry : m_manifest->subtitles) {
        if (requested.contains(entry.index)) {
            subtitles.append(entry);
            total += entry.fileSize;
        }
    }
    m_confirmedBase = m_server->clientFileBytesConfirmed();
    m_allWritten = false;
    update({
        .phase = SenderPhase::transferring,
        .receiverBranch = branch,
        .transferProgress = 0.0,
        .bytesSent = 0,
        .totalBytes = total,
        .currentFileName = m_video.fileName,
        .statusMessage = kTransferring,
    });
    m_progressTimer.start();
    spawn(kSource, transfer(std::move(subtitles), m_sessionGeneration));
}

bool SenderNotifier::transferStillWanted(quint64 generation) const
{
    return !m_disposed && generation == m_sessionGeneration && m_state.phase == SenderPhase::transferring;
}

void SenderNotifier::refreshProgress()
{
    if (m_disposed || m_state.phase != SenderPhase::transferring || !m_server) {
        m_progressTimer.stop();
        return;
    }
    // What the receiver's end has taken, not what is queued for it: on a slow
    // link much of the file waits in the socket and the network.
    const qint64 total = m_state.totalBytes;
    const qint64 confirmed = std::clamp<qint64>(m_server->clientFileBytesConfirmed() - m_confirmedBase, 0, total);
    const double progress = total < 1 ? 0.0 : std::min(double(confirmed) / double(total), kUnconfirmedCeiling);
    QString status = kTransferring;
    if (m_allWritten)
        status = confirmed < total ? kAwaitingReceipt : kAwaitingVerdict;
    if (m_allWritten && confirmed >= total)
        m_progressTimer.stop();
    if (confirmed == m_state.bytesSent && progress == m_state.transferProgress && status == m_state.statusMessage)
        return;
    update({.transferProgress = progress, .bytesSent = confirmed, .statusMessage = status});
}

QCoro::Task<> SenderNotifier::transfer(QList<ManifestSubtitleEntry> subtitles, quint64 generation)
{
    const auto alive = m_life.watch();
    const auto keepGoing = [this, alive, generation] { return alive && transferStillWanted(generation); };
    // The figure is what the receiver acknowledged, looked at on the progress
    // timer: not per chunk, which would have the screen repaint thousands of
    // times a second and slow the transfer it shows.
    try {
        const QString videoPath = m_pathsByIndex.value(0);
        if (videoPath.isEmpty())
            throw TransferError(kNoVideoFile);
        {
            auto sending = m_server->sendFile(videoPath, 0, {}, keepGoing);
            co_await std::move(sending);
        }
        if (!keepGoing())
            co_return;
        for (const ManifestSubtitleEntry& entry : subtitles) {
            const QString path = m_pathsByIndex.value(entry.index);
            if (path.isEmpty())
                continue;
            update({.currentFileName = entry.fileName});
            auto sending = m_server->sendFile(path, entry.index, {}, keepGoing);
            co_await std::move(sending);
            if (!keepGoing())
                co_return;
        }
        m_server->sendRaw();
        // The receiver answers once it has saved the files, which takes a
        // copy's time when its folders lie on two file systems.
        m_server->setClientIdleTimeout(verdictIdleTimeout(m_state.totalBytes));
        m_allWritten = true;
        refreshProgress();
    } catch (...) {
        if (!alive || !transferStillWanted(generation))
            co_return;
        const std::exception_ptr failure = std::current_exception();
        failWith(failure, kTransferBroken);
    }
}

void SenderNotifier::cancel()
{
    if (m_disposed)
        return;
    const SenderPhase phase = m_state.phase;
    if (phase != SenderPhase::waitingReceiver && phase != SenderPhase::awaitingApproval
        && phase != SenderPhase::transferring)
        return;
    if (m_server && m_server->hasClient())
        m_server->sendCancel();
    end(SenderPhase::cancelled, std::nullopt, kStopped);
    cleanup();
}

void SenderNotifier::cleanup()
{
    m_expiryTimer.stop();
    m_progressTimer.stop();
    if (m_broadcaster)
        m_broadcaster->stop();
    for (const QString& path : std::as_const(m_temporaryPaths)) {
        if (QFile::exists(path))
            QFile::remove(path);
    }
    m_manifest.reset();
    m_pathsByIndex.clear();
    m_temporaryPaths.clear();
    if (m_server)
        m_server->setClientIdleTimeout(m_deps.limits.idleTimeout);
}

void SenderNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Work still awaiting (a manifest, a file) finds this false on waking,
    // even when waking happens inside the disposal below.
    m_life.end();
    ++m_sessionGeneration;
    releaseEndpoints();
}

} // namespace parlowen
