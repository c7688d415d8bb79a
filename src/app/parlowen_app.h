#pragma once

#include "shared/navigation/root_navigator_key.h"

#include "shared/theme/app_theme.h"
#include "features/settings/application/theme_mode_notifier.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace parlowen {

class Navigator;
class Providers;
class RouteObserver;

// The root view: one navigator wrapped once by the bootstrapper (outside) and
// the consent gate (inside), the two themes, and theme switching that keeps
// every route.
class ParlowenApp : public QWidget {
    Q_OBJECT
public:
    static inline const QString initialRoute = QStringLiteral("/video-library");

    // Runs inside the provider scope `providers` (none in widget tests) and
    // follows its theme-mode notifier: a change repaints the whole
    // application. `analyticsObserver` (the screen-view observer when
    // analytics started) sees every route from the initial one on.
    explicit ParlowenApp(Providers* providers = nullptr, RouteObserver* analyticsObserver = nullptr,
                         QWidget* parent = nullptr);
    // Follows `themeMode` without a provider scope.
    explicit ParlowenApp(ThemeModeNotifier* themeMode, QWidget* parent = nullptr);
    ~ParlowenApp() override;

    Navigator* navigator() const { return m_navigator; }

    // The analytics screen-view observer when the analytics session started.
    void setAnalyticsObserver(RouteObserver* observer);

    void setThemeMode(ThemeMode mode);
    ThemeMode themeMode() const { return m_mode; }
    const ThemeData& currentTheme() const;
    // Whether the desktop asks for dark colours ("system" mode).
    static bool systemPrefersDark();

    static constexpr int themeAnimationMs = 200;

private:
    void build(Providers* providers, ThemeModeNotifier* themeMode, RouteObserver* analyticsObserver);
    void applyTheme(bool animate);

    Navigator* m_navigator = nullptr;
    Providers* m_providers = nullptr;
    RouteObserver* m_analyticsObserver = nullptr;
    ThemeMode m_mode = ThemeMode::system;
    bool m_themeApplied = false;
    bool m_dark = false;
    QPointer<QLabel> m_fadeOverlay;
};

} // namespace parlowen
