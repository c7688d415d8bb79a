/*
 * Keeps the slow and fast speeds under two preference keys, admitting only preset values on both
 * reads and writes. A read returns the default when the value is absent, not a preset, or the
 * store throws; a write drops non-presets and logs a failed save at debug level.
 */
#include "playback/playback_speed_preferences_service.h"

#include "core/logging/log_categories.h"
#include "core/preferences/preferences_store.h"

#include <QDebug>

#include <exception>

namespace parlowen {

const QList<double>& PlaybackSpeedPreferencesService::slowPresets()
{
    // Matched by exact double equality: 0.75 is found, a stored 0.7500001 is not and reads as the
    // default.
    static const QList<double> presets = {0.5, 0.75};
    return presets;
}

const QList<double>& PlaybackSpeedPreferencesService::fastPresets()
{
    static const QList<double> presets = {1.25, 1.5, 2.0};
    return presets;
}

PlaybackSpeedPreferencesService::PlaybackSpeedPreferencesService(PreferencesStore& store)
    : m_store(&store)
{}

PreferencesStore& PlaybackSpeedPreferencesService::store() const
{
    return *m_store;
}

double PlaybackSpeedPreferencesService::read(const QString& key, const QList<double>& presets, double fallback) const
{
    try {
        const auto stored = store().getDouble(key);
        // Example: a fast key holding 1.0 is not a fast preset, so getFastPlaySpeed returns 1.5.
        if (stored && presets.contains(*stored))
            return *stored;
    } catch (const std::exception&) {
        // An unreadable preference is the same as none.
    }
    return fallback;
}

void PlaybackSpeedPreferencesService::write(const QString& key, const QList<double>& presets, double speed)
{
    // A non-preset returns before the store is touched, so nothing is written.
    if (!presets.contains(speed))
        return;
    try {
        store().setDouble(key, speed);
    } catch (const std::exception& error) {
        qCDebug(lcPlayer).noquote() << "[PlaybackSpeedPreferencesService] Failed to save" << key << ":" << error.what();
    }
}

double PlaybackSpeedPreferencesService::getSlowPlaySpeed() const
{
    return read(kSlowPlaySpeedKey, slowPresets(), kDefaultSlowPlaySpeed);
}

double PlaybackSpeedPreferencesService::getFastPlaySpeed() const
{
    return read(kFastPlaySpeedKey, fastPresets(), kDefaultFastPlaySpeed);
}

void PlaybackSpeedPreferencesService::setSlowPlaySpeed(double speed)
{
    write(kSlowPlaySpeedKey, slowPresets(), speed);
}

void PlaybackSpeedPreferencesService::setFastPlaySpeed(double speed)
{
    write(kFastPlaySpeedKey, fastPresets(), speed);
}

} // namespace parlowen
