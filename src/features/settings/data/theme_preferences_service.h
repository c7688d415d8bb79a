#pragma once

#include <QString>

namespace parlowen {

class PreferencesStore;

// The stored theme choice as text: "light", "dark" or "system".
class ThemePreferencesService {
public:
    static inline const QString kThemeModeKey = QStringLiteral("pw_theme_mode");

    // Reads and writes `store`, which outlives the service.
    explicit ThemePreferencesService(PreferencesStore& store);

    // The stored text, or "system" when there is none.
    QString getThemeModeString() const;
    // Stores the text unchanged.
    void setThemeModeString(const QString& mode);

private:
    PreferencesStore& store() const;

    PreferencesStore* m_store;
};

} // namespace parlowen
