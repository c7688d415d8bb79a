/*
 * Names and classes the sender phases, and builds next states in two ways. copyWith serves a
 * running share and changes only the members a Changes record carries; Changes has neither session
 * nor error, so both are always kept. ended serves leaving a share: it starts from a default
 * SenderState, which makes it the way to drop the receiver details and progress while keeping the
 * offered session.
 */
#include "features/lan_share/domain/sender_state.h"

namespace parlowen {

QString senderPhaseName(SenderPhase phase)
{
    switch (phase) {
    case SenderPhase::idle:
        return QStringLiteral("idle");
    case SenderPhase::sessionCreating:
        return QStringLiteral("sessionCreating");
    case SenderPhase::waitingReceiver:
        return QStringLiteral("waitingReceiver");
    case SenderPhase::awaitingApproval:
        return QStringLiteral("awaitingApproval");
    case SenderPhase::transferring:
        return QStringLiteral("transferring");
    case SenderPhase::completed:
        return QStringLiteral("completed");
    case SenderPhase::cancelled:
        return QStringLiteral("cancelled");
    case SenderPhase::expired:
        return QStringLiteral("expired");
    case SenderPhase::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

bool isTerminal(SenderPhase phase)
{
    // expired is a terminal phase only on the sender side; ReceiverPhase has no such value.
    return phase == SenderPhase::completed || phase == SenderPhase::cancelled || phase == SenderPhase::expired
        || phase == SenderPhase::failed;
}

SenderState SenderState::copyWith(const Changes& changes) const
{
    SenderState next = *this;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.receiverDeviceName)
        next.receiverDeviceName = changes.receiverDeviceName;
    if (changes.receiverPlatform)
        next.receiverPlatform = changes.receiverPlatform;
    if (changes.receiverBranch)
        next.receiverBranch = changes.receiverBranch;
    if (changes.transferProgress)
        next.transferProgress = *changes.transferProgress;
    if (changes.bytesSent)
        next.bytesSent = *changes.bytesSent;
    if (changes.totalBytes)
        next.totalBytes = *changes.totalBytes;
    if (changes.currentFileName)
        next.currentFileName = changes.currentFileName;
    if (changes.statusMessage)
        next.statusMessage = changes.statusMessage;
    return next;
}

SenderState SenderState::ended(SenderPhase to, std::optional<LanShareError> failure,
                               std::optional<QString> status) const
{
    // Starts from a default state, so the receiver details, progress, byte counts and
    // currentFileName all return to their defaults; only phase, session, error and status are set.
    // Example: ended(SenderPhase::cancelled, std::nullopt) keeps the session and leaves both error
    // and statusMessage empty.
    SenderState next;
    next.phase = to;
    next.session = session;
    next.error = std::move(failure);
    next.statusMessage = std::move(status);
    return next;
}

} // namespace parlowen
