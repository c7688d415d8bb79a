/*
 * Reads and writes the theme choice as free text under kThemeModeKey in PreferencesStore. A
 * missing value reads as "system", and writes are stored unchecked.
 */
#include "features/settings/data/theme_preferences_service.h"

#include "core/preferences/preferences_store.h"

namespace parlowen {

ThemePreferencesService::ThemePreferencesService(PreferencesStore& store)
    : m_store(&store)
{}

PreferencesStore& ThemePreferencesService::store() const
{
    return *m_store;
}

QString ThemePreferencesService::getThemeModeString() const
{
    return store().getString(kThemeModeKey).value_or(QStringLiteral("system"));
}

void ThemePreferencesService::setThemeModeString(const QString& mode)
{
    store().setString(kThemeModeKey, mode);
}

} // namespace parlowen
