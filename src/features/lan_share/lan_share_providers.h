#pragma once

#include "core/di/providers.h"

namespace parlowen {

class LanShareManifestBuilder;

// LAN sharing's services.

// Builds a shared video's transfer manifest over the library's readability
// rule and the subtitle store's custom copies.
extern const Provider<LanShareManifestBuilder> lanShareManifestBuilderProvider;

} // namespace parlowen
