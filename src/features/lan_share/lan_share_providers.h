#pragma once

#include "core/di/providers.h"
#include "features/lan_share/application/receiver_notifier.h"
#include "features/lan_share/application/sender_notifier.h"

#include <memory>

namespace parlowen {

class LanShareManifestBuilder;
class LanShareRepository;

// LAN sharing's services.

// Builds a shared video's transfer manifest over the library's readability
// rule and the subtitle store's custom copies.
extern const Provider<LanShareManifestBuilder> lanShareManifestBuilderProvider;
// The import-branch decision over the library's video repository.
extern const Provider<LanShareRepository> lanShareRepositoryProvider;

// The state machines live as long as the page that shows them: each page
// makes its own (a retry makes a fresh one) and disposes it when it goes.
// The *DependenciesFrom functions are what they are made from (tests
// shorten timings and point the network at loopback).
SenderNotifier::Dependencies senderDependenciesFrom(Providers& providers);
ReceiverNotifier::Dependencies receiverDependenciesFrom(Providers& providers);
std::unique_ptr<SenderNotifier> makeSenderNotifier(Providers& providers, const Video& video);
std::unique_ptr<ReceiverNotifier> makeReceiverNotifier(Providers& providers);

} // namespace parlowen
