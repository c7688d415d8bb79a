#pragma once

// For player page tests: a video view that plays without sound.

#include "features/player/presentation/player_page.h"
#include "features/player/presentation/video_player_component.h"
#include "media/mpv_player.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/library_test_env.h"
#include "support/subtitle_store.h"

#include <QTest>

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
    dependencies.playerFactory = [](const MpvPlayerConfig& config) {
        MpvPlayerConfig silent = config;
        silent.audioOutput = false;
        return std::make_unique<MpvPlayer>(silent);
    };
    return [dependencies](const Video& video, bool looping, std::optional<std::chrono::microseconds> start,
                          SegmentPlaybackCallbacks callbacks, QWidget* parent) {
        return new VideoPlayerComponent(video, looping, start, std::move(callbacks), dependencies, parent);
    };
}

// The page of the video "Lesson" (with `subtitleTracks`), whose file is not
// there: the silent video view's start fails and the page stays without a
// picture. Snack bars run at a hundredth of their time; shown at `size`.
inline std::unique_ptr<PlayerPage> showPlayerPage(PreferencesStore* preferences, QSize size,
                                                  QList<SubtitleTrack> subtitleTracks = {})
{
    PlayerPageDependencies d;
    d.preferences = preferences;
    d.subtitleStore = &subtitleStore();
    d.trackAction = [](const QString&, const AnalyticsParameters&) {};
    d.openAppSettings = [](QWidget*) {};
    d.createComponent = silentComponentFactory(preferences, true, std::chrono::milliseconds(300));
    Video video = makeLibraryVideo(QStringLiteral("v1"), QStringLiteral("Lesson"));
    video.filePath = QStringLiteral("/nonexistent/lesson.mp4");
    video.subtitleTracks = std::move(subtitleTracks);
    auto page = std::make_unique<PlayerPage>(std::move(video), std::nullopt, d);
    SnackBarOverlay::ensureFor(page.get())->setTimeScale(0.01);
    page->resize(size);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        qWarning("player page not exposed");
    return page;
}

} // namespace parlowen::test
