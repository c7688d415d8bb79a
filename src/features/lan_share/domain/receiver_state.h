#pragma once

// What the receiver page shows of one transfer: the phase, the sender's
// session and manifest, the import branch, the progress and the result.

#include "features/lan_share/domain/import_branch.h"
#include "features/lan_share/domain/lan_session.h"
#include "features/lan_share/domain/lan_share_error.h"
#include "features/lan_share/domain/transfer_manifest.h"
#include "domain/video.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace parlowen {

enum class ReceiverPhase {
    idle,
    parsingSession,
    resolvingProfile,
    connecting,
    awaitingSenderApproval,
    receiving,
    verifying,
    committing,
    syncingServer,
    completed,
    cancelled,
    failed,
};

// "idle", "parsingSession", ... as the analytics name a phase.
QString receiverPhaseName(ReceiverPhase phase);
// completed, cancelled and failed.
bool isTerminal(ReceiverPhase phase);
// parsingSession, connecting, awaitingSenderApproval and receiving: the
// phases before anything is written to the library.
bool canCancel(ReceiverPhase phase);

struct ReceiverState {
    ReceiverPhase phase = ReceiverPhase::idle;
    std::optional<LanSession> session;
    std::optional<TransferManifest> manifest;
    std::optional<ImportBranch> branch;
    double receiveProgress = 0.0;
    qint64 bytesReceived = 0;
    qint64 totalBytes = 0;
    std::optional<QString> currentFileName;
    std::optional<LanShareError> error;
    std::optional<QString> statusMessage;
    std::optional<Video> savedVideo;
    std::optional<bool> serverSyncSucceeded;

    // A member left out keeps its value; error is always kept.
    struct Changes {
        std::optional<ReceiverPhase> phase{};
        std::optional<LanSession> session{};
        std::optional<TransferManifest> manifest{};
        std::optional<ImportBranch> branch{};
        std::optional<double> receiveProgress{};
        std::optional<qint64> bytesReceived{};
        std::optional<qint64> totalBytes{};
        std::optional<QString> currentFileName{};
        std::optional<QString> statusMessage{};
        std::optional<Video> savedVideo{};
        std::optional<bool> serverSyncSucceeded{};
    };
    ReceiverState copyWith(const Changes& changes) const;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::ReceiverState)
