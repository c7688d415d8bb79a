/*
 * Names and classes the receiver phases, and builds each next ReceiverState from a sparse Changes
 * record. copyWith copies the current state, then overwrites only the members that Changes
 * carries. Changes has no error member, so an error set on a state survives every copyWith; only a
 * newly built ReceiverState drops it. A set optional such as session cannot be cleared this way
 * either, because an empty member in Changes means "keep".
 */
#include "features/lan_share/domain/receiver_state.h"

namespace parlowen {

QString receiverPhaseName(ReceiverPhase phase)
{
    switch (phase) {
    case ReceiverPhase::idle:
        return QStringLiteral("idle");
    case ReceiverPhase::parsingSession:
        return QStringLiteral("parsingSession");
    case ReceiverPhase::resolvingProfile:
        return QStringLiteral("resolvingProfile");
    case ReceiverPhase::connecting:
        return QStringLiteral("connecting");
    case ReceiverPhase::awaitingSenderApproval:
        return QStringLiteral("awaitingSenderApproval");
    case ReceiverPhase::receiving:
        return QStringLiteral("receiving");
    case ReceiverPhase::verifying:
        return QStringLiteral("verifying");
    case ReceiverPhase::committing:
        return QStringLiteral("committing");
    case ReceiverPhase::syncingServer:
        return QStringLiteral("syncingServer");
    case ReceiverPhase::completed:
        return QStringLiteral("completed");
    case ReceiverPhase::cancelled:
        return QStringLiteral("cancelled");
    case ReceiverPhase::failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the enumerators, which then reads as idle.
    return QStringLiteral("idle");
}

bool isTerminal(ReceiverPhase phase)
{
    return phase == ReceiverPhase::completed || phase == ReceiverPhase::cancelled || phase == ReceiverPhase::failed;
}

bool canCancel(ReceiverPhase phase)
{
    // resolvingProfile, verifying, committing and syncingServer are left out, so cancel is refused
    // in those phases as well as in the terminal ones.
    return phase == ReceiverPhase::parsingSession || phase == ReceiverPhase::connecting
        || phase == ReceiverPhase::awaitingSenderApproval || phase == ReceiverPhase::receiving;
}

ReceiverState ReceiverState::copyWith(const Changes& changes) const
{
    ReceiverState next = *this;
    if (changes.phase)
        next.phase = *changes.phase;
    // The whole optional is assigned, so a present value replaces the old one. A member can be set
    // or replaced here but never reset to none.
    if (changes.session)
        next.session = changes.session;
    if (changes.manifest)
        next.manifest = changes.manifest;
    if (changes.branch)
        next.branch = changes.branch;
    // Plain members take the unwrapped value. Example: Changes with only receiveProgress 0.5
    // changes the fraction and leaves bytesReceived and totalBytes as they were.
    if (changes.receiveProgress)
        next.receiveProgress = *changes.receiveProgress;
    if (changes.bytesReceived)
        next.bytesReceived = *changes.bytesReceived;
    if (changes.totalBytes)
        next.totalBytes = *changes.totalBytes;
    if (changes.currentFileName)
        next.currentFileName = changes.currentFileName;
    if (changes.statusMessage)
        next.statusMessage = changes.statusMessage;
    if (changes.savedVideo)
        next.savedVideo = changes.savedVideo;
    if (changes.serverSyncSucceeded)
        next.serverSyncSucceeded = changes.serverSyncSucceeded;
    return next;
}

} // namespace parlowen
