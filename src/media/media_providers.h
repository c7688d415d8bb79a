#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class MediaPlayer;
struct MpvPlayerConfig;

// Makes the media player of each video view and snippet player: an
// MpvPlayer with the caller's configuration. Tests replace it with one
// without sound output, or with a scripted player.
struct MediaPlayerFactory {
    std::function<std::unique_ptr<MediaPlayer>(const MpvPlayerConfig& config)> create;
};
extern const Provider<MediaPlayerFactory> mediaPlayerFactoryProvider;

} // namespace parlowen
