#pragma once

// For player page tests: a video view that plays without sound.

#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "support/subtitle_store.h"

#include <memory>

namespace parlowen::test {

// Builds the page's video view (analytics recorded nowhere) with a real
// libmpv player without sound output.
inline PlayerPageDependencies::ComponentFactory silentComponentFactory(
    PreferencesStore* preferences, bool headless, std::chrono::milliseconds trackListTimeout,
    std::chrono::milliseconds controlsHideInterval = std::chrono::milliseconds(3000))
{
    VideoPlayerComponentDependencies dependencies;
    dependencies.preferences = preferences;
    dependencies.subtitleStore = &subtitleStore();
    dependencies.trackAction = [](const QString&, const AnalyticsParameters&) {};
    dependencies.headless = headless;
    dependencies.trackListTimeout = trackListTimeout;
    dependencies.controlsHideInterval = controlsHideInterval;
    return [dependencies](const Video& video, bool looping, std::optional<std::chrono::microseconds> start,
                          SegmentPlaybackCallbacks callbacks, QWidget* parent) {
        auto* component = new VideoPlayerComponent(video, looping, start, std::move(callbacks), dependencies, parent);
        component->setPlayerFactory([](const MpvPlayerConfig& config) {
            MpvPlayerConfig silent = config;
            silent.audioOutput = false;
            return std::make_unique<MpvPlayer>(silent);
        });
        return component;
    };
}

} // namespace parlowen::test
