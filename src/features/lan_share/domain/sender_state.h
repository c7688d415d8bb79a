#pragma once

// What the sender page shows of one share: the phase, the offered session,
// who is receiving and how far the transfer has got.

#include "features/lan_share/domain/lan_session.h"
#include "features/lan_share/domain/lan_share_error.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace parlowen {

enum class SenderPhase {
    idle,
    sessionCreating,
    waitingReceiver,
    awaitingApproval,
    transferring,
    completed,
    cancelled,
    expired,
    failed,
};

// "idle", "sessionCreating", ... as the analytics name a phase.
QString senderPhaseName(SenderPhase phase);
// completed, cancelled, expired and failed.
bool isTerminal(SenderPhase phase);

struct SenderState {
    SenderPhase phase = SenderPhase::idle;
    std::optional<LanSession> session;
    std::optional<QString> receiverDeviceName;
    std::optional<QString> receiverPlatform;
    std::optional<QString> receiverBranch; // "unknown", then "b1" or "b2"
    double transferProgress = 0.0;         // 0..1
    qint64 bytesSent = 0;
    qint64 totalBytes = 0;
    std::optional<QString> currentFileName;
    std::optional<LanShareError> error; // in the phase failed
    std::optional<QString> statusMessage;

    // A member left out keeps its value; session and error are always kept.
    struct Changes {
        std::optional<SenderPhase> phase{};
        std::optional<QString> receiverDeviceName{};
        std::optional<QString> receiverPlatform{};
        std::optional<QString> receiverBranch{};
        std::optional<double> transferProgress{};
        std::optional<qint64> bytesSent{};
        std::optional<qint64> totalBytes{};
        std::optional<QString> currentFileName{};
        std::optional<QString> statusMessage{};
    };
    SenderState copyWith(const Changes& changes) const;

    // The state of an ended share other than completed: the phase, the old
    // session, no progress, the error or status given, everything else none.
    SenderState ended(SenderPhase to, std::optional<LanShareError> failure,
                      std::optional<QString> status = std::nullopt) const;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::SenderState)
