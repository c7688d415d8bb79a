#pragma once

#include "app/app_theme.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace parlowen {

class Navigator;
class RouteObserver;

// How the root view picks its palette.
enum class AppThemeMode { Light, Dark, System };

// The root view: one navigator wrapped once by the bootstrapper (outside) and
// the consent gate (inside), the two themes, and theme switching that keeps
// every route.
class ParlowenApp : public QWidget {
    Q_OBJECT
public:
    static inline const QString initialRoute = QStringLiteral("/video-library");

    explicit ParlowenApp(QWidget* parent = nullptr);
    ~ParlowenApp() override;

    Navigator* navigator() const { return m_navigator; }

    // The analytics screen-view observer when the analytics session started.
    void setAnalyticsObserver(RouteObserver* observer);

    void setThemeMode(AppThemeMode mode);
    AppThemeMode themeMode() const { return m_mode; }
    const ThemeData& currentTheme() const;
    // Whether the desktop asks for dark colours ("system" mode).
    static bool systemPrefersDark();

    static constexpr int themeAnimationMs = 200;

private:
    void applyTheme(bool animate);

    Navigator* m_navigator = nullptr;
    RouteObserver* m_analyticsObserver = nullptr;
    AppThemeMode m_mode = AppThemeMode::System;
    bool m_themeApplied = false;
    bool m_dark = false;
    QPointer<QLabel> m_fadeOverlay;
};

// The global key of the root navigator: views outside any page (the
// bootstrapper's dialogs, the consent gate) reach the navigator through it.
class RootNavigatorKey {
public:
    static Navigator* currentNavigator();
    static void attach(Navigator* navigator);

private:
    static QPointer<Navigator>& slot();
};

} // namespace parlowen
