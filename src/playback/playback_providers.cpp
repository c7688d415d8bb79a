/*
 * Registers the shared playback services: speed preferences over the preferences store,
 * text-to-speech over the scope's engine, and the snippet player, whose factory makes a player
 * with a default MpvPlayerConfig each time it is called. The snippet player's release step
 * disposes it. The speed helpers capture the Providers by pointer and read the service at each
 * call, so the Providers must outlive the functions they return.
 */
#include "playback/playback_providers.h"

#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "media/media_providers.h"
#include "media/mpv_player.h"
#include "playback/audio_snippet_player.h"
#include "playback/playback_speed_preferences_service.h"
#include "playback/tts_service.h"

namespace parlowen {

const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider{
    "playbackSpeedPreferencesServiceProvider",
    [](Providers& p) { return std::make_shared<PlaybackSpeedPreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<TtsService> ttsServiceProvider{
    "ttsServiceProvider",
    [](Providers& p) { return std::make_shared<TtsService>(p.read(textToSpeechProvider)); },
};

const Provider<AudioSnippetPlayer> audioSnippetPlayerProvider{
    "audioSnippetPlayerProvider",
    [](Providers& p) {
        // Sound only: the snippet player has no video view.
        auto create = p.read(mediaPlayerFactoryProvider).create;
        return std::make_shared<AudioSnippetPlayer>(
            [create]() -> std::unique_ptr<MediaPlayer> { return create(MpvPlayerConfig{}); });
    },
    [](AudioSnippetPlayer& player) { player.dispose(); },
};

std::function<double()> fastPlaySpeedReader(Providers& providers)
{
    Providers* p = &providers;
    // Read per call, so a speed changed after this function was made is still seen.
    return [p] { return p->read(playbackSpeedPreferencesServiceProvider).getFastPlaySpeed(); };
}

PlaybackSpeedChoices playbackSpeedChoicesFrom(Providers& providers)
{
    Providers* p = &providers;
    PlaybackSpeedChoices choices;
    choices.slowPresets = PlaybackSpeedPreferencesService::slowPresets();
    choices.fastPresets = PlaybackSpeedPreferencesService::fastPresets();
    choices.slow = [p] { return p->read(playbackSpeedPreferencesServiceProvider).getSlowPlaySpeed(); };
    // Shares the fast reader with fastPlaySpeedReader, so both read the speed the same way.
    choices.fast = fastPlaySpeedReader(providers);
    choices.setSlow = [p](double speed) { p->read(playbackSpeedPreferencesServiceProvider).setSlowPlaySpeed(speed); };
    choices.setFast = [p](double speed) { p->read(playbackSpeedPreferencesServiceProvider).setFastPlaySpeed(speed); };
    return choices;
}

} // namespace parlowen
