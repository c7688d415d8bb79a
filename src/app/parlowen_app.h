#pragma once

#include "app/app_bootstrapper.h"
#include "features/compliance/presentation/china_compliance_gate.h"
#include "shared/navigation/root_navigator_key.h"

#include "shared/theme/app_theme.h"
#include "features/settings/application/theme_mode_notifier.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QVariantAnimation;

namespace parlowen {

class Navigator;
class RouteObserver;

// What the root view runs with, built by the composition root
// (app/root_dependencies.h). Empty in widget tests.
struct ParlowenAppDependencies {
    // Followed for the theme: a change repaints the whole application.
    ThemeModeNotifier* themeMode = nullptr;
    // The bootstrapper's early initialisation; none: it only shows its child.
    std::optional<AppBootstrapperDependencies> bootstrapper;
    // The consent gate's services; none: the gate shows the navigator unchanged.
    std::optional<ChinaComplianceGateDependencies> complianceGate;
    // The screen-view observer when analytics started; it sees every route
    // from the initial one on.
    RouteObserver* analyticsObserver = nullptr;
};

// The root view: one navigator wrapped once by the bootstrapper (outside) and
// the consent gate (inside), the two themes, and theme switching that keeps
// every route.
class ParlowenApp : public QWidget {
    Q_OBJECT
public:
    static inline const QString initialRoute = QStringLiteral("/video-library");

    // The pages come from AppRouter's table, which the composition root
    // fills before the root view is made (placeholders when it did not).
    explicit ParlowenApp(ParlowenAppDependencies dependencies = {}, QWidget* parent = nullptr);
    // Follows `themeMode`, nothing else.
    explicit ParlowenApp(ThemeModeNotifier* themeMode, QWidget* parent = nullptr);
    ~ParlowenApp() override;

    Navigator* navigator() const { return m_navigator; }

    // Stops the analytics screen-view observer (given at construction) from
    // hearing routes, before it goes.
    void detachAnalyticsObserver();

    void setThemeMode(ThemeMode mode);
    ThemeMode themeMode() const { return m_mode; }
    const ThemeData& currentTheme() const;
    // Whether the desktop asks for dark colours ("system" mode).
    static bool systemPrefersDark();

    static constexpr int themeAnimationMs = 200;

private:
    void build(ParlowenAppDependencies dependencies);
    void applyTheme(bool animate);

    Navigator* m_navigator = nullptr;
    RouteObserver* m_analyticsObserver = nullptr;
    ThemeMode m_mode = ThemeMode::system;
    bool m_themeApplied = false;
    bool m_dark = false;
    QPointer<QLabel> m_fadeOverlay;
};

} // namespace parlowen
