#include "features/lan_share/application/receiver_notifier.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/utils/path_containment.h"
#include "features/lan_share/application/lan_share_repository.h"
#include "features/lan_share/application/receiver_import.h"
#include "features/lan_share/data/lan_received_files.h"
#include "features/lan_share/data/lan_tcp_client.h"
#include "features/lan_share/domain/lan_json_fields.h"
#include "features/lan_share/domain/lan_peer_text.h"
#include "features/lan_share/domain/lan_protocol.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("ReceiverNotifier");

const QString kSearching = QStringLiteral("正在查找发送端…");
const QString kNoSender = QStringLiteral("未找到发送端，请确认两台设备在同一局域网后重试。");
const QString kConnectFailed = QStringLiteral("连接失败。");
const QString kConnecting = QStringLiteral("正在连接发送端…");
const QString kResolvingProfile = QStringLiteral("正在确定导入档案…");
const QString kNoProfile = QStringLiteral("当前无法确定导入档案，请稍后重试。");
const QString kConnectTimeout = QStringLiteral("连接超时，请在同一局域网下重试。");
const QString kConnected = QStringLiteral("已连接发送端，等待分享信息…");
const QString kConnectionBroken = QStringLiteral("连接异常中断。");
const QString kApproved = QStringLiteral("发送端已准备完成，正在获取分享信息…");
const QString kNoManifest = QStringLiteral("等待发送端的分享信息超时，请重新尝试。");
const QString kBusy = QStringLiteral("发送端正在服务另一台设备，请稍后再试。");
const QString kInvalidCode = QStringLiteral("会话码无效。");
const QString kRefused = QStringLiteral("发送端暂时无法开始此次接收。");
const QString kCheckingLibrary = QStringLiteral("正在检查本地视频库…");
const QString kDuplicate = QStringLiteral("该视频已存在于当前视频库，无需重复导入。");
const QString kReceiving = QStringLiteral("正在接收…");
const QString kManifestUnreadable = QStringLiteral("解析清单失败。");
const QString kVerifying = QStringLiteral("正在校验文件…");
const QString kSizeMismatch = QStringLiteral("接收的文件大小与发送端声明的不一致，请重新传输。");
const QString kVideoDigestMismatch = QStringLiteral("文件完整性校验失败，请重新传输。");
const QString kUnknownSubtitle = QStringLiteral("接收到未知的字幕文件，请重新传输。");
const QString kSubtitleDigestMismatch = QStringLiteral("字幕文件校验失败，请重新传输。");
const QString kSenderCancelled = QStringLiteral("发送端已取消传输。");
const QString kCancelled = QStringLiteral("已取消传输，临时文件已清理。");
const QString kNoRoom = QStringLiteral("磁盘空间不足，无法接收此视频。请清理磁盘空间后重试。");
const QString kDiskFull = QStringLiteral("磁盘空间不足，接收已中断。请清理磁盘空间后重试。");
const QString kWriteFailed = QStringLiteral("无法写入接收的文件，接收已中断。");

// Messages waiting while one is being handled; the sender is held back
// beyond that.
constexpr qsizetype kMaxQueuedMessages = 16;

} // namespace

ReceiverNotifier::ReceiverNotifier(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_receivedFigure(m_deps.progressInterval, [this] {
        if (m_state.phase == ReceiverPhase::receiving)
            update(receivedBytesChanges());
    })
{
    m_manifestTimer.setSingleShot(true);
    connect(&m_manifestTimer, &QTimer::timeout, this, &ReceiverNotifier::onManifestOverdue);
}

ReceiverNotifier::~ReceiverNotifier()
{
    dispose();
}

QString ReceiverNotifier::defaultTemporaryRoot()
{
#ifdef _WIN32
    return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/lan_share_temp"));
#else
    // /tmp is shared: one folder per user, so nobody else can place files
    // (or links) where this user's transfers are written.
    return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/lan_share_temp-%1").arg(::geteuid()));
#endif
}

void ReceiverNotifier::publish(ReceiverState next)
{
    if (m_disposed)
        return;
    ReceiverState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
}

void ReceiverNotifier::update(const ReceiverState::Changes& changes)
{
    publish(m_state.copyWith(changes));
}

// ---- connecting -----------------------------------------------------------------------

QCoro::Task<> ReceiverNotifier::connectWithSessionCode(QString code)
{
    if (m_disposed || m_state.phase != ReceiverPhase::idle)
        co_return;
    const auto alive = m_life.watch();
    ReceiverState searching;
    searching.phase = ReceiverPhase::parsingSession;
    searching.statusMessage = kSearching;
    publish(std::move(searching));
    m_code = code;
    try {
        m_listener = std::make_unique<LanDiscoveryListener>(m_deps.discovery);
        auto discovering = m_listener->discover(code);
        const std::optional<DiscoveredSession> found = co_await std::move(discovering);
        if (!alive || m_state.phase != ReceiverPhase::parsingSession)
            co_return;
        m_listener.reset();
        if (!found) {
            fail(ConnectionError(kNoSender));
            co_return;
        }
        m_discoveredSecret = found->sec;
        auto connecting = connectTo(found->ip, quint16(found->port), code);
        co_await std::move(connecting);
    } catch (...) {
        if (alive && !isTerminal(m_state.phase))
            fail(ConnectionError(kConnectFailed, std::current_exception()));
    }
}

QCoro::Task<> ReceiverNotifier::connectTo(QString ip, quint16 port, QString code)
{
    const auto alive = m_life.watch();
    update({.phase = ReceiverPhase::connecting, .statusMessage = kConnecting});
    auto resolving = resolveProfileId();
    const std::optional<qint64> profileId = co_await std::move(resolving);
    if (!alive || isTerminal(m_state.phase))
        co_return;
    if (!profileId) {
        fail(SessionError(kNoProfile));
        co_return;
    }
    try {
        auto* client = new LanTcpClient(this);
        m_client = client;
        client->setLimits(m_deps.limits);
        client->setConnectTimeout(m_deps.connectTimeout);
        connect(client, &LanTcpClient::messageReceived, this, &ReceiverNotifier::enqueueMessage);
        connect(client, &LanTcpClient::errorOccurred, this, &ReceiverNotifier::onError);
        connect(client, &LanTcpClient::disconnected, this, &ReceiverNotifier::onDisconnected);
        auto connecting = client->connect(ip, port);
        co_await std::move(connecting);
        if (!alive || isTerminal(m_state.phase) || m_client != client)
            co_return;
        // The sender hashes every file it offers before it answers.
        client->setIdleTimeout(std::chrono::milliseconds(0));
        client->sendJson(LanMessageType::connectRequest, LanProtocol::connectRequest(code, *profileId));
        update({.phase = ReceiverPhase::awaitingSenderApproval, .statusMessage = kConnected});
    } catch (...) {
        if (alive && !isTerminal(m_state.phase))
            fail(ConnectionError(kConnectTimeout, std::current_exception()));
    }
}

QCoro::Task<std::optional<qint64>> ReceiverNotifier::resolveProfileId()
{
    update({.phase = ReceiverPhase::resolvingProfile, .statusMessage = kResolvingProfile});
    CurrentProfileId* current = m_deps.currentProfile;
    if (current && current->value() && *current->value() > 0)
        co_return *current->value();
    if (m_deps.sessionDefaultProfileId) {
        const std::optional<qint64> fallback = m_deps.sessionDefaultProfileId();
        if (fallback && *fallback >= 1) {
            if (current)
                current->set(fallback);
            co_return fallback;
        }
    }
    if (!m_deps.fetchProfiles)
        co_return std::nullopt;
    const auto alive = m_life.watch();
    try {
        auto fetching = m_deps.fetchProfiles();
        const QList<ProfileItem> profiles = co_await std::move(fetching);
        if (!alive || profiles.isEmpty())
            co_return std::nullopt;
        const ProfileItem* chosen = &profiles.first();
        for (const ProfileItem& profile : profiles) {
            if (profile.isDefault) {
                chosen = &profile;
                break;
            }
        }
        if (current)
            current->set(chosen->id);
        co_return chosen->id;
    } catch (...) {
        co_return std::nullopt;
    }
}

// ---- messages -------------------------------------------------------------------------

void ReceiverNotifier::enqueueMessage(const LanMessage& message)
{
    if (m_disposed)
        return;
    m_queue.append(message);
    if (!m_draining)
        spawn(kSource, drainMessages());
    updateReading();
}

void ReceiverNotifier::updateReading()
{
    if (m_client)
        m_client->setReadingPaused((m_sink && m_sink->isFull()) || m_queue.size() >= kMaxQueuedMessages);
}

QCoro::Task<> ReceiverNotifier::drainMessages()
{
    // One message at a time, in arrival order, each after the previous one's
    // file and database work has finished.
    const auto alive = m_life.watch();
    m_draining = true;
    while (alive && !m_queue.isEmpty()) {
        LanMessage message = m_queue.takeFirst();
        updateReading();
        try {
            auto processing = processMessage(std::move(message));
            co_await std::move(processing);
        } catch (const std::exception& error) {
            if (alive)
                onError(formatErrorText(error));
        }
    }
    if (alive)
        m_draining = false;
}

QCoro::Task<> ReceiverNotifier::processMessage(LanMessage message)
{
    if (m_disposed || isTerminal(m_state.phase))
        co_return;
    switch (message.type) {
    case LanMessageType::session:
        handleSessionInfo(message);
        break;
    case LanMessageType::manifest: {
        auto handling = handleManifest(std::move(message));
        co_await std::move(handling);
        break;
    }
    case LanMessageType::fileChunk:
        handleFileChunk(message);
        break;
    case LanMessageType::fileComplete:
        handleFileComplete(message);
        break;
    case LanMessageType::allComplete: {
        auto handling = handleAllComplete();
        co_await std::move(handling);
        break;
    }
    case LanMessageType::approval:
        handleApproval(message);
        break;
    case LanMessageType::senderCancel:
        handleSenderCancel(message);
        break;
    default:
        break;
    }
}

void ReceiverNotifier::onError(const QString& message)
{
    if (m_disposed || isTerminal(m_state.phase))
        return;
    // Past the verdict the files are here: the connection no longer matters.
    if (m_state.phase == ReceiverPhase::verifying || m_state.phase == ReceiverPhase::committing
        || m_state.phase == ReceiverPhase::syncingServer) {
        qCInfo(lcLanShare).noquote() << "LAN receive: connection ended during the import:" << message;
        return;
    }
    fail(TransferError(kConnectionBroken, std::make_exception_ptr(AppError(message))));
}

void ReceiverNotifier::onDisconnected()
{
    // A sender that goes before its files are complete will not come back:
    // waiting on would leave the learner looking at a transfer that never ends.
    if (m_state.phase == ReceiverPhase::awaitingSenderApproval || m_state.phase == ReceiverPhase::receiving)
        onError(QStringLiteral("The sender closed the connection"));
}

void ReceiverNotifier::handleApproval(const LanMessage& message)
{
    if (m_state.phase != ReceiverPhase::awaitingSenderApproval)
        return;
    Json body;
    try {
        body = message.json();
    } catch (const std::exception&) {
        body = Json::object();
    }
    const auto approved = body.find("approved");
    if (approved != body.end() && approved->is_boolean() && approved->get<bool>()) {
        m_approved = true;
        // The manifest follows the approval at once; a sender that goes
        // silent here must not hold the learner on this line.
        if (m_deps.manifestTimeout.count() > 0)
            m_manifestTimer.start(m_deps.manifestTimeout);
        update({.statusMessage = kApproved});
        return;
    }
    const QString reason = lanjson::textIfString(body, "reason").value_or(QString());
    const std::optional<QString> msg = shownPeerText(lanjson::textIfString(body, "msg"));
    if (reason == QLatin1String("busy"))
        fail(ConnectionError(msg.value_or(kBusy)));
    else if (reason == QLatin1String("invalid_code"))
        fail(SessionError(msg.value_or(kInvalidCode)));
    else
        fail(ConnectionError(msg.value_or(kRefused)));
}

void ReceiverNotifier::handleSessionInfo(const LanMessage& message)
{
    try {
        LanSession session = LanSession::fromJson(message.json());
        // Only the session discovery found: same code, same announced secret.
        const LanAcceptance acceptance = acceptSessionFromDiscovery(session, m_code, m_discoveredSecret);
        if (!acceptance) {
            qCWarning(lcLanShare).noquote() << "LAN receive:" << acceptance.reason;
            return;
        }
        update({.session = std::move(session)});
    } catch (const std::exception& error) {
        qCWarning(lcLanShare).noquote() << "LAN receive: session message ignored:" << formatErrorText(error);
    }
}

QCoro::Task<> ReceiverNotifier::handleManifest(LanMessage message)
{
    // One manifest, after the approval, while nothing has been asked for yet.
    if (m_state.phase != ReceiverPhase::awaitingSenderApproval || !m_approved || m_state.manifest)
        co_return;
    m_manifestTimer.stop();
    const auto alive = m_life.watch();
    try {
        const TransferManifest offered = TransferManifest::fromJson(message.json());
        const LanAcceptance acceptance = acceptManifestForSession(offered, m_state.session);
        if (!acceptance)
            throw AppError(acceptance.reason);
        // From here on every name is the one the files will carry, on arrival
        // and in the library alike.
        const std::optional<TransferManifest> named = lan_import::withPeerFileNames(offered);
        if (!named)
            throw AppError(QStringLiteral("The manifest names a file with nothing but a path"));
        const TransferManifest manifest = *named;
        update({.manifest = manifest, .statusMessage = kCheckingLibrary});

        CurrentProfileId* current = m_deps.currentProfile;
        const std::optional<qint64> profileId = current ? current->value() : std::nullopt;
        if (!profileId) {
            fail(SessionError(kNoProfile));
            co_return;
        }
        m_videoKey = lan_import::receivedVideoKey(offered, manifest.videoFileName);
        auto resolving = m_deps.repository->resolveImportBranch(DataSpace::forProfile(*profileId), m_videoKey);
        const ImportBranchResult branch = co_await std::move(resolving);
        if (!alive || m_state.phase != ReceiverPhase::awaitingSenderApproval)
            co_return;
        if (branch.branch == ImportBranch::duplicate) {
            update({.branch = branch.branch});
            if (m_client)
                m_client->sendCancel(QStringLiteral("duplicate"));
            fail(CommitError(kDuplicate));
            co_return;
        }
        const lan_import::RequestedFiles files = lan_import::requestedFiles(branch, manifest);
        m_requested = files.entries;
        update({.branch = branch.branch, .totalBytes = files.totalBytes});
        // What cannot fit is not asked for: the sender hears that this side
        // ended the transfer, and the learner why.
        if (!hasRoomToReceive(files.totalBytes)) {
            qCWarning(lcLanShare) << "LAN receive: no room for the" << files.totalBytes << "bytes offered";
            if (m_client)
                m_client->sendCancel(QStringLiteral("receiver_cancelled"));
            fail(TransferError(kNoRoom));
            co_return;
        }
        m_files = prepareTemporaryFolder();
        LanReceiveSink::Options sinkOptions;
        sinkOptions.maxBufferedBytes = m_deps.maxBufferedBytes;
        sinkOptions.beforeWrite = m_deps.beforeWrite;
        // The sink goes before the notifier does (dispose), and its calls with it.
        sinkOptions.roomAgain = [this] { updateReading(); };
        // A file that cannot be made or written ends the transfer as what it is.
        sinkOptions.failed = [this](const QString& text) { onWriteFailed(text); };
        m_sink = std::make_unique<LanReceiveSink>(m_files, std::move(sinkOptions));
        if (m_client) {
            m_client->setIdleTimeout(m_deps.limits.idleTimeout);
            m_client->sendJson(LanMessageType::ready,
                               LanProtocol::ready(importBranchWireName(branch.branch), files.entries));
        }
        update({.phase = ReceiverPhase::receiving,
                .currentFileName = manifest.videoFileName,
                .statusMessage = kReceiving});
    } catch (...) {
        if (alive && !isTerminal(m_state.phase))
            fail(TransferError(kManifestUnreadable, std::current_exception()));
    }
}

void ReceiverNotifier::handleFileChunk(const LanMessage& message)
{
    if (message.payload.isEmpty())
        return;
    // Bytes outside the receiving phase, for a file not asked for, or past
    // the size the manifest declared end the transfer: nothing of them is written.
    if (m_state.phase != ReceiverPhase::receiving || !m_sink || !m_state.manifest)
        throw AppError(QStringLiteral("A file chunk arrived before the files were asked for"));
    const int index = quint8(message.payload.at(0));
    if (!m_requested.contains(index))
        throw AppError(QStringLiteral("The sender sent file %1, which was not asked for").arg(index));
    const TransferManifest& manifest = *m_state.manifest;
    const ManifestSubtitleEntry* entry = index == 0 ? nullptr : manifest.subtitle(index);
    if (index != 0 && !entry)
        throw AppError(QStringLiteral("The sender sent file %1, which its manifest does not list").arg(index));
    const QString name = index == 0 ? manifest.videoFileName : entry->fileName;
    const qint64 declared = index == 0 ? manifest.videoFileSize : entry->fileSize;
    if (index != m_currentIndex) {
        closeCurrentFile();
        if (m_completedIndexes.contains(index))
            throw AppError(QStringLiteral("The sender sent file %1 twice").arg(index));
        m_sink->open(index, name);
        m_currentIndex = index;
        ReceiverState::Changes changes = receivedBytesChanges();
        changes.currentFileName = name;
        update(changes);
    }
    const QByteArrayView data(message.payload.constData() + 1, message.payload.size() - 1);
    if (m_sink->acceptedBytes(index) + data.size() > declared) {
        // The declared size is what the library records: more than it is the
        // same fault as a file found short or long once all has come.
        qCWarning(lcLanShare) << "LAN receive: the sender sent more of file" << index << "than the" << declared
                              << "bytes declared";
        refuseReceivedFiles(kSizeMismatch);
        return;
    }
    // The message's own bytes are hashed and written, after the sink's
    // thread has taken the chunks before them.
    m_sink->append(index, message.payload, 1);
    m_receivedBytes += data.size();
    m_receivedFigure.changed();
}

ReceiverState::Changes ReceiverNotifier::receivedBytesChanges() const
{
    const qint64 total = m_state.totalBytes;
    return {.receiveProgress = total < 1 ? 0.0 : double(m_receivedBytes) / double(total),
            .bytesReceived = m_receivedBytes};
}

void ReceiverNotifier::handleFileComplete(const LanMessage& message)
{
    if (m_state.phase != ReceiverPhase::receiving || message.payload.isEmpty())
        return;
    if (quint8(message.payload.at(0)) == m_currentIndex)
        closeCurrentFile();
}

void ReceiverNotifier::closeCurrentFile()
{
    if (m_currentIndex < 0 || !m_sink)
        return;
    const int index = std::exchange(m_currentIndex, -1);
    // Its digest comes with the sink's outcome (handleAllComplete).
    m_sink->close(index);
    m_completedIndexes.insert(index);
}

void ReceiverNotifier::stopSink()
{
    if (std::unique_ptr<LanReceiveSink> sink = std::move(m_sink))
        sink->stop();
}

QCoro::Task<> ReceiverNotifier::handleAllComplete()
{
    if (m_state.phase != ReceiverPhase::receiving || !m_state.manifest)
        co_return;
    const auto alive = m_life.watch();
    closeCurrentFile();
    // Every byte has come: the figure shows all of them while the disk catches up.
    m_receivedFigure.flush();
    if (m_sink) {
        // Every chunk written and hashed, still in the receiving phase: a
        // failure now ends the transfer as one on the stream does.
        QFuture<LanReceiveSink::Outcome> finishing = m_sink->finish();
        const LanReceiveSink::Outcome outcome = co_await finishing;
        if (!alive || m_state.phase != ReceiverPhase::receiving)
            co_return;
        if (!outcome.error.isEmpty()) {
            onWriteFailed(outcome.error);
            co_return;
        }
        m_digests = outcome.digests;
        // Its threads end here; the files are read from this thread on.
        stopSink();
    }
    ReceiverState::Changes verifying = receivedBytesChanges();
    verifying.phase = ReceiverPhase::verifying;
    verifying.statusMessage = kVerifying;
    update(verifying);
    const TransferManifest manifest = *m_state.manifest;
    // The digest only vouches for the bytes that came; the size the library
    // records is the one the sender declared, so it must be what came.
    for (const int index : std::as_const(m_requested)) {
        const ManifestSubtitleEntry* entry = index == 0 ? nullptr : manifest.subtitle(index);
        const qint64 declared = index == 0 ? manifest.videoFileSize : (entry ? entry->fileSize : 0);
        const qint64 received = m_files ? m_files->size(index) : 0;
        if (received != declared) {
            qCWarning(lcLanShare) << "LAN receive: file" << index << "arrived with" << received << "bytes of"
                                  << declared << "declared";
            refuseReceivedFiles(kSizeMismatch);
            co_return;
        }
    }
    QString videoDigest;
    for (const auto& [index, digest] : std::as_const(m_digests)) {
        if (index == 0)
            videoDigest = digest;
    }
    if (videoDigest.isEmpty() || videoDigest != manifest.videoChecksum) {
        refuseReceivedFiles(kVideoDigestMismatch);
        co_return;
    }
    for (const auto& [index, digest] : std::as_const(m_digests)) {
        if (index == 0)
            continue;
        const ManifestSubtitleEntry* entry = manifest.subtitle(index);
        if (!entry) {
            refuseReceivedFiles(kUnknownSubtitle);
            co_return;
        }
        if (digest != entry->checksum) {
            refuseReceivedFiles(kSubtitleDigestMismatch);
            co_return;
        }
    }
    ReceiverImport::Job job;
    // The verdict waits for the commit: the sender hears "verified" once the
    // video is kept, "verification failed" when it could not be. The
    // connection goes with the import, which may outlive this page.
    if (std::shared_ptr<LanTcpClient> client = takeClientForVerdict()) {
        job.verdict = [client](bool kept) {
            client->sendRaw(kept ? LanMessageType::verified : LanMessageType::verificationFailed);
        };
    }

    job.deps.repository = m_deps.repository;
    job.deps.videos = m_deps.videos;
    job.deps.study = m_deps.study;
    job.deps.upsertInLibrary = m_deps.upsertInLibrary;
    job.deps.reloadLibrary = m_deps.reloadLibrary;
    job.deps.libraryFolder = m_deps.libraryFolder;
    job.deps.servicesAlive = m_deps.servicesAlive;
    job.manifest = manifest;
    job.videoKey = m_videoKey;
    job.branch = m_state.branch.value_or(ImportBranch::b2FullImport);
    job.profileId = m_deps.currentProfile ? m_deps.currentProfile->value() : std::nullopt;
    for (const auto& [index, digest] : std::as_const(m_digests)) {
        if (index == 0)
            job.videoPath = m_files->path(0);
        else
            job.subtitlePaths.append({index, m_files->path(index)});
    }
    // The files now belong to the import, which removes their folder at its end.
    job.files = std::exchange(m_files, nullptr);
    job.temporaryFolder = std::exchange(m_temporaryFolder, QString());
    job.temporaryRoot = temporaryRoot();
    job.update = [this, alive](const ReceiverState::Changes& changes) {
        if (alive)
            update(changes);
    };
    job.fail = [this, alive](const LanShareError& error) {
        if (alive)
            fail(error);
    };
    auto importing = ReceiverImport::run(std::move(job));
    co_await std::move(importing);
}

void ReceiverNotifier::handleSenderCancel(const LanMessage& message)
{
    if (isTerminal(m_state.phase))
        return;
    QString text = kSenderCancelled;
    try {
        const Json body = message.json();
        const QString reason = lanjson::textIfString(body, "reason").value_or(QString());
        const std::optional<QString> msg = shownPeerText(lanjson::textIfString(body, "msg"));
        if (msg && (reason == QLatin1String("busy") || reason == QLatin1String("file_missing")))
            text = *msg;
    } catch (const std::exception&) {}
    endCancelled(text);
}

// ---- endings --------------------------------------------------------------------------

void ReceiverNotifier::endCancelled(const QString& status)
{
    ReceiverState next;
    next.phase = ReceiverPhase::cancelled;
    next.session = m_state.session;
    next.statusMessage = status;
    publish(std::move(next));
    cleanupTemporaryFolder();
    closeConnection();
}

void ReceiverNotifier::cancel()
{
    if (m_disposed || !canCancel(m_state.phase))
        return;
    if (m_listener)
        m_listener->stop();
    if (m_client)
        m_client->sendCancel(QStringLiteral("receiver_cancelled"));
    endCancelled(kCancelled);
}

void ReceiverNotifier::refuseReceivedFiles(const QString& text)
{
    if (m_client)
        m_client->sendRaw(LanMessageType::verificationFailed);
    fail(CommitError(text));
}

void ReceiverNotifier::onWriteFailed(const QString& detail)
{
    if (m_disposed || isTerminal(m_state.phase))
        return;
    qCWarning(lcLanShare).noquote() << "LAN receive: a received file cannot be written:" << detail;
    // A full disk is told as such, so the learner frees space instead of
    // trying again what cannot fit.
    const qint64 remaining = qMax<qint64>(0, m_state.totalBytes - m_receivedBytes);
    const bool full = !m_temporaryFolder.isEmpty() && !LanReceivedFiles::hasRoom(m_temporaryFolder, remaining);
    // The sender hears that this side ended the transfer, not that the network failed.
    if (m_client)
        m_client->sendCancel(QStringLiteral("receiver_cancelled"));
    fail(TransferError(full ? kDiskFull : kWriteFailed, std::make_exception_ptr(AppError(detail))));
}

bool ReceiverNotifier::hasRoomToReceive(qint64 bytes) const
{
    QString library;
    try {
        if (m_deps.libraryFolder)
            library = m_deps.libraryFolder();
    } catch (const std::exception&) {
        // Without a library folder the commit fails later, and says so.
    }
    return LanReceivedFiles::hasRoomToReceive(temporaryRoot(), library, bytes);
}

std::shared_ptr<LanTcpClient> ReceiverNotifier::takeClientForVerdict()
{
    m_manifestTimer.stop();
    m_queue.clear();
    LanTcpClient* client = m_client;
    m_client = nullptr;
    if (!client)
        return nullptr;
    client->disconnect(this);
    // The sender is silent while this side saves, and nothing it says now
    // changes the outcome.
    client->setIdleTimeout(std::chrono::milliseconds(0));
    client->setParent(nullptr);
    return std::shared_ptr<LanTcpClient>(client, [](LanTcpClient* gone) {
        // The verdict just written still reaches the sender.
        gone->disposeAfterFlush();
        gone->deleteLater();
    });
}

void ReceiverNotifier::onManifestOverdue()
{
    if (m_state.phase != ReceiverPhase::awaitingSenderApproval || m_state.manifest)
        return;
    qCWarning(lcLanShare) << "LAN receive: no manifest within" << m_deps.manifestTimeout.count()
                          << "ms of the approval";
    fail(ConnectionError(kNoManifest));
}

void ReceiverNotifier::fail(const LanShareError& error)
{
    if (m_disposed || isTerminal(m_state.phase))
        return;
    qCWarning(lcLanShare).noquote() << "LAN receive failed:" << error.toString() << error.causeText();
    ReceiverState next;
    next.phase = ReceiverPhase::failed;
    next.session = m_state.session;
    next.manifest = m_state.manifest;
    next.branch = m_state.branch;
    next.error = error;
    next.statusMessage = error.msg();
    publish(std::move(next));
    cleanupTemporaryFolder();
    closeConnection();
}

void ReceiverNotifier::closeConnection()
{
    m_manifestTimer.stop();
    if (LanTcpClient* client = m_client) {
        m_client = nullptr;
        client->disconnect(this);
        // A cancel or verdict just written still reaches the sender.
        client->disposeAfterFlush();
        client->deleteLater();
    }
    m_queue.clear();
}

QString ReceiverNotifier::temporaryRoot() const
{
    return m_deps.temporaryRoot.isEmpty() ? defaultTemporaryRoot() : m_deps.temporaryRoot;
}

std::shared_ptr<LanReceivedFiles> ReceiverNotifier::prepareTemporaryFolder()
{
    // The session id has the UUID layout (checked when it was read); without a
    // session the time names the folder.
    const QString name = m_state.session ? m_state.session->sessionId
                                         : QString::number(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<LanReceivedFiles> files = LanReceivedFiles::createInPrivateRoot(temporaryRoot(), name);
    m_temporaryFolder = files->folder();
    return files;
}

void ReceiverNotifier::cleanupTemporaryFolder()
{
    m_currentIndex = -1;
    // Nothing is written into the folder once it is being removed.
    stopSink();
    if (m_files) {
        // Removed only when it still lies inside the private root (a link
        // swapped in meanwhile is not followed out of it).
        if (!m_temporaryFolder.isEmpty() && isSameOrInsidePath(m_temporaryFolder, temporaryRoot()))
            m_files->cleanup();
        m_files.reset();
    }
    m_temporaryFolder.clear();
    m_digests.clear();
    m_completedIndexes.clear();
    m_receivedBytes = 0;
    m_receivedFigure.stop();
}

void ReceiverNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Coroutines still waiting find this false on waking, even when waking
    // happens inside the disposal below.
    m_life.end();
    if (m_listener)
        m_listener->stop();
    closeConnection();
    // A running import owns its files and goes on to its end; anything else
    // received so far is of no use once the page is gone.
    cleanupTemporaryFolder();
}

} // namespace parlowen
