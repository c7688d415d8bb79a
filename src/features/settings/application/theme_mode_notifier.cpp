/*
 * Keeps the current theme mode in memory and mirrors it to ThemePreferencesService as text. The
 * constructor reads the stored text once. Each setter first changes the state, which emits
 * stateChanged only when the mode differs, and then writes the text.
 */
#include "features/settings/application/theme_mode_notifier.h"

#include "core/logging/log_categories.h"

#include <QDebug>

#include <exception>

namespace parlowen {

// system, and any value outside the three enumerators, map to "system".
QString themeModeStoredForm(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeModeNotifier::ThemeModeNotifier(ThemePreferencesService& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(&preferences)
{
    loadInitial();
}

ThemeModeNotifier::~ThemeModeNotifier() = default;

void ThemeModeNotifier::loadInitial()
{
    ThemeMode mode = ThemeMode::system;
    // The comparisons are exact, so "Dark" or "LIGHT" fall back to system. A read that throws is
    // only logged, and the page then starts on system.
    try {
        const QString stored = m_preferences->getThemeModeString();
        if (stored == QStringLiteral("light"))
            mode = ThemeMode::light;
        else if (stored == QStringLiteral("dark"))
            mode = ThemeMode::dark;
    } catch (const std::exception& error) {
        qCDebug(lcSettings).noquote() << "[ThemeModeNotifier] Failed to read the theme mode:" << error.what();
    }
    // m_state already starts as system, so a stored "system" or a failed read emits nothing here.
    setState(mode);
}

void ThemeModeNotifier::setLight()
{
    choose(ThemeMode::light);
}

void ThemeModeNotifier::setDark()
{
    choose(ThemeMode::dark);
}

void ThemeModeNotifier::setSystem()
{
    choose(ThemeMode::system);
}

// The write happens even when the mode did not change. Because the state changes first, a write
// that throws leaves the new mode showing while the stored value stays as it was.
void ThemeModeNotifier::choose(ThemeMode mode)
{
    setState(mode);
    m_preferences->setThemeModeString(themeModeStoredForm(mode));
}

void ThemeModeNotifier::setState(ThemeMode mode)
{
    if (mode == m_state)
        return;
    const ThemeMode previous = m_state;
    m_state = mode;
    Q_EMIT stateChanged(previous, mode);
}

} // namespace parlowen
