/*
 * Registers the provider of the MediaPlayerFactory, whose create builds an MpvPlayer from each
 * configuration it is given.
 */
#include "media/media_providers.h"

#include "media/mpv_player.h"

namespace parlowen {

const Provider<MediaPlayerFactory> mediaPlayerFactoryProvider{
    "mediaPlayerFactoryProvider",
    [](Providers&) {
        return std::make_shared<MediaPlayerFactory>(
            MediaPlayerFactory{[](const MpvPlayerConfig& config) -> std::unique_ptr<MediaPlayer> {
                return std::make_unique<MpvPlayer>(config);
            }});
    },
};

} // namespace parlowen
