/*
 * Keeps the sentence player's speed: cycle() steps through the presets, applies the rate to the
 * current player and stores it, and startBoost() and endBoost() switch to a stored slow or fast
 * rate for a long press and back. Each coroutine watches m_life before awaiting setRate and stops
 * afterwards if the control is gone, so a late answer touches no state. m_changed is called after
 * each completed change. endBoost() restores the speed saved by startBoost(), else 1.0.
 */
#include "features/player/application/playback_speed_control.h"

#include "core/preferences/preferences_store.h"
#include "media/media_player.h"
#include "playback/playback_speed_preferences_service.h"

#include <utility>

namespace parlowen {

const QList<double>& PlaybackSpeedControl::speedPresets()
{
    // cycle() walks this list in order and wraps around, so the order is the button's order.
    static const QList<double> presets{1.0, 0.75, 0.5, 1.25, 1.5, 2.0};
    return presets;
}

PlaybackSpeedControl::PlaybackSpeedControl(PreferencesStore& preferences, TrackAction trackAction,
                                           std::function<MediaPlayer*()> player, std::function<void()> changed)
    : m_preferences(preferences)
    , m_trackAction(std::move(trackAction))
    , m_player(std::move(player))
    , m_changed(std::move(changed))
{}

QCoro::Task<void> PlaybackSpeedControl::cycle()
{
    const QList<double>& presets = speedPresets();
    const qsizetype index = presets.indexOf(m_speed);
    // indexOf compares exact doubles, so a speed that is not a preset (from setSpeed or a boost)
    // resets to 1.0. Example: 1.5 is index 4, giving 2.0; 2.0 is index 5, and (5 + 1) % 6 = 0
    // gives 1.0.
    const double next = index >= 0 ? presets[(index + 1) % presets.size()] : 1.0;
    m_speed = next;
    const auto alive = m_life.watch();
    // Without a player nothing is awaited, but the speed is still stored and reported.
    if (MediaPlayer* player = m_player()) {
        co_await player->setRate(next);
        if (!alive)
            co_return;
    }
    save();
    m_changed();
}

void PlaybackSpeedControl::save()
{
    try {
        m_preferences.setDouble(kPlaybackSpeedKey, m_speed);
    } catch (...) {
        // The choice simply does not survive a restart.
    }
}

double PlaybackSpeedControl::readStoredSpeed(const QString& key, double fallback) const
{
    try {
        const std::optional<double> stored = m_preferences.getDouble(key);
        // A missing value, one the player would not accept, or a throwing store all give the
        // fallback.
        return stored && MediaPlayer::acceptsRate(*stored) ? *stored : fallback;
    } catch (...) {
        return fallback;
    }
}

QCoro::Task<void> PlaybackSpeedControl::startBoost(bool leftSide)
{
    MediaPlayer* player = m_player();
    // A second press during a boost is ignored, so the saved speed stays the one from before the
    // first press.
    if (!player || m_longPressActive)
        co_return;
    const auto alive = m_life.watch();
    // Set before the await so a release arriving meanwhile still finds a boost to end.
    m_longPressActive = true;
    m_speedBeforeLongPress = m_speed;

    // Used as stored: the long press is not limited to the menu's presets.
    const double target = leftSide ? readStoredSpeed(PlaybackSpeedPreferencesService::kSlowPlaySpeedKey,
                                                     PlaybackSpeedPreferencesService::kDefaultSlowPlaySpeed)
                                   : readStoredSpeed(PlaybackSpeedPreferencesService::kFastPlaySpeedKey,
                                                     PlaybackSpeedPreferencesService::kDefaultFastPlaySpeed);
    trackAction(kBoostStartEvent,
                {{QStringLiteral("original_speed"), m_speedBeforeLongPress.value_or(1.0)},
                 {QStringLiteral("target_speed"), target},
                 {QStringLiteral("side"), leftSide ? QStringLiteral("left") : QStringLiteral("right")}});
    try {
        co_await player->setRate(target);
    } catch (...) {
        if (!alive || m_disposed)
            co_return;
        // On failure the boost state is cleared and m_speed is left unchanged.
        m_longPressActive = false;
        m_speedBeforeLongPress.reset();
        m_showSpeedBadge = false;
        m_longPressTargetSpeed.reset();
        m_changed();
        co_return;
    }
    if (!alive || m_disposed)
        co_return;
    m_speed = target;
    m_longPressTargetSpeed = target;
    m_showSpeedBadge = true;
    m_changed();
}

QCoro::Task<void> PlaybackSpeedControl::endBoost()
{
    MediaPlayer* player = m_player();
    // A release with neither an active boost nor a saved speed does nothing.
    if (!player || (!m_longPressActive && !m_speedBeforeLongPress))
        co_return;
    const auto alive = m_life.watch();
    const double rate = m_speedBeforeLongPress.value_or(1.0);
    // Cleared before the await so a second release during it finds nothing to end.
    m_speedBeforeLongPress.reset();
    m_longPressActive = false;
    trackAction(kBoostEndEvent, {{QStringLiteral("target_speed"), rate}});
    try {
        co_await player->setRate(rate);
    } catch (...) {}
    // A failed setRate is ignored, and the saved speed is still recorded as current.
    if (!alive || m_disposed)
        co_return;
    m_speed = rate;
    m_showSpeedBadge = false;
    m_longPressTargetSpeed.reset();
    m_changed();
}

std::optional<double> PlaybackSpeedControl::dispose()
{
    m_disposed = true;
    // Only a boost still on yields a speed to restore.
    if (m_longPressActive && m_speedBeforeLongPress)
        return m_speedBeforeLongPress;
    return std::nullopt;
}

void PlaybackSpeedControl::trackAction(const QString& name, const AnalyticsParameters& parameters) const
{
    if (m_trackAction)
        m_trackAction(name, parameters);
}

} // namespace parlowen
