#pragma once

#include "features/settings/data/theme_preferences_service.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace parlowen {

enum class ThemeMode {
    system, // follow the system
    light,
    dark,
};

// "light", "dark", "system".
QString themeModeStoredForm(ThemeMode mode);

// Holds the theme mode the root view and the settings page follow. It starts
// from the stored choice; "light" and "dark" select those modes, anything else
// (an absent key, other letter case, a failed read) follows the system.
class ThemeModeNotifier : public QObject {
    Q_OBJECT
public:
    // Reads and stores the choice through `preferences`, which outlives the
    // notifier.
    explicit ThemeModeNotifier(ThemePreferencesService& preferences, QObject* parent = nullptr);
    ~ThemeModeNotifier() override;

    ThemeMode state() const { return m_state; }

    // Each changes the mode at once (watchers update), then stores it; a failed
    // write throws AppError after the change.
    void setLight();
    void setDark();
    void setSystem();

Q_SIGNALS:
    // Only when the mode actually changes.
    void stateChanged(parlowen::ThemeMode previous, parlowen::ThemeMode next);

private:
    void loadInitial();
    void choose(ThemeMode mode);
    void setState(ThemeMode mode);

    ThemePreferencesService* m_preferences;
    ThemeMode m_state = ThemeMode::system;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::ThemeMode)
