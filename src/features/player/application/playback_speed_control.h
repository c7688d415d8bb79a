#pragma once

// The sentence player's speed: the speed button's presets (the chosen one is
// stored) and the boost of a long press, which lasts until it is released.

#include "core/analytics/analytics_service.h"
#include "core/async/life_guard.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

class MediaPlayer;
class PreferencesStore;

class PlaybackSpeedControl {
public:
    static inline const QString kPlaybackSpeedKey = QStringLiteral("playback_speed");
    static inline const QString kBoostStartEvent = QStringLiteral("player_long_press_boost_start");
    static inline const QString kBoostEndEvent = QStringLiteral("player_long_press_boost_end");
    // 1.0, 0.75, 0.5, 1.25, 1.5, 2.0: the order of the speed button.
    static const QList<double>& speedPresets();

    // Empty: nothing is reported.
    using TrackAction = std::function<void(const QString& name, const AnalyticsParameters& parameters)>;

    // player gives the player in use (none: no speed can be set); changed is
    // called when the speed or the boost changed.
    PlaybackSpeedControl(PreferencesStore& preferences, TrackAction trackAction, std::function<MediaPlayer*()> player,
                         std::function<void()> changed);

    double speed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }
    bool longPressActive() const { return m_longPressActive; }
    std::optional<double> speedBeforeLongPress() const { return m_speedBeforeLongPress; }
    std::optional<double> longPressTargetSpeed() const { return m_longPressTargetSpeed; }
    bool showSpeedBadge() const { return m_showSpeedBadge; }

    // The next preset, stored.
    QCoro::Task<void> cycle();
    // The boost of a long press on the left (slow) or right (fast) side.
    QCoro::Task<void> startBoost(bool leftSide);
    QCoro::Task<void> endBoost();
    // The owner goes away: a boost still being set changes nothing any more.
    // Gives the speed from before a boost that is on, for the owner to restore.
    std::optional<double> dispose();

private:
    void save();
    double readStoredSpeed(const QString& key, double fallback) const;
    void trackAction(const QString& name, const AnalyticsParameters& parameters) const;

    PreferencesStore& m_preferences;
    TrackAction m_trackAction;
    std::function<MediaPlayer*()> m_player;
    std::function<void()> m_changed;
    bool m_disposed = false;
    double m_speed = 1.0;
    bool m_longPressActive = false;
    std::optional<double> m_speedBeforeLongPress;
    std::optional<double> m_longPressTargetSpeed;
    bool m_showSpeedBadge = false;
    LifeGuard m_life;
};

} // namespace parlowen
