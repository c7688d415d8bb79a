#pragma once

#include <QList>
#include <QString>

namespace parlowen {

class PreferencesStore;

// The slow and fast playback speed presets. Only the preset values are ever
// stored or returned; anything else reads as the default.
class PlaybackSpeedPreferencesService {
public:
    static inline const QString kSlowPlaySpeedKey = QStringLiteral("player_slow_play_speed");
    static inline const QString kFastPlaySpeedKey = QStringLiteral("player_fast_play_speed");
    static constexpr double kDefaultSlowPlaySpeed = 0.5;
    static constexpr double kDefaultFastPlaySpeed = 1.5;

    static const QList<double>& slowPresets(); // 0.5, 0.75
    static const QList<double>& fastPresets(); // 1.25, 1.5, 2.0

    // Reads and writes `store`, which outlives the service.
    explicit PlaybackSpeedPreferencesService(PreferencesStore& store);

    // The stored speed when it is a preset of its kind, else the default; a
    // value of another type (an integer 2 included) reads as absent.
    double getSlowPlaySpeed() const;
    double getFastPlaySpeed() const;
    // Stores a preset of the kind; other values are ignored. A failed write is
    // not reported: the choice simply does not survive.
    void setSlowPlaySpeed(double speed);
    void setFastPlaySpeed(double speed);

private:
    PreferencesStore& store() const;
    double read(const QString& key, const QList<double>& presets, double fallback) const;
    void write(const QString& key, const QList<double>& presets, double speed);

    PreferencesStore* m_store;
};

} // namespace parlowen
