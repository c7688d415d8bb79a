#pragma once

#include "core/di/providers.h"

#include <memory>

namespace parlowen {

class LanShareManifestBuilder;
class LanShareRepository;
class ReceiverNotifier;
class SenderNotifier;
struct Video;

// LAN sharing's services.

// Builds a shared video's transfer manifest over the library's readability
// rule and the subtitle store's custom copies.
extern const Provider<LanShareManifestBuilder> lanShareManifestBuilderProvider;
// The import-branch decision over the library's video repository.
extern const Provider<LanShareRepository> lanShareRepositoryProvider;

// The state machines live as long as the page that shows them: each page
// makes its own (a retry makes a fresh one) and disposes it when it goes.
std::unique_ptr<SenderNotifier> makeSenderNotifier(Providers& providers, const Video& video);
std::unique_ptr<ReceiverNotifier> makeReceiverNotifier(Providers& providers);

} // namespace parlowen
