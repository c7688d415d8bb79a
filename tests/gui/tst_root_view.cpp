// The root view: wrapping order, initial route, themes, theme switching and
// the start-up window options.

#include "app/app_bootstrapper.h"
#include "shared/theme/app_theme.h"
#include "shared/navigation/navigator.h"
#include "app/parlowen_app.h"
#include "features/compliance/presentation/china_compliance_gate.h"
#include "core/preferences/preferences_store.h"
#include "platform/widgets/qt_window_manager.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace parlowen;

// Each test runs inside a fresh test::TempHome that init creates and cleanup drops.
class TestRootView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    // The app must hold exactly one bootstrapper and one compliance gate. The bootstrapper wraps
    // the gate, and the gate wraps the navigator. That navigator is the current root navigator and
    // starts with only /video-library.
    void wrapsTheNavigatorOnceInOrder()
    {
        ParlowenApp app;
        const auto bootstrappers = app.findChildren<AppBootstrapper*>();
        const auto gates = app.findChildren<ChinaComplianceGate*>();
        QCOMPARE(bootstrappers.size(), 1);
        QCOMPARE(gates.size(), 1);
        QCOMPARE(bootstrappers.first()->child(), gates.first());
        QCOMPARE(gates.first()->child(), app.navigator());
        QCOMPARE(RootNavigatorKey::currentNavigator(), app.navigator());
        QCOMPARE(app.navigator()->routeNames(), QStringList({"/video-library"}));
    }

    // Each row pairs a theme and a palette role with a colour written as 0xAARRGGBB, all fully
    // opaque.
    void themeColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("light background") << false << QPalette::Window << QRgb(0xFFFAFAFA);
        QTest::newRow("light on background") << false << QPalette::WindowText << QRgb(0xFF000000);
        QTest::newRow("light surface") << false << QPalette::Base << QRgb(0xFFFFFFFF);
        QTest::newRow("light primary") << false << QPalette::Highlight << QRgb(0xFF1976D2);
        QTest::newRow("light on primary") << false << QPalette::HighlightedText << QRgb(0xFFFFFFFF);
        QTest::newRow("dark background") << true << QPalette::Window << QRgb(0xFF121212);
        QTest::newRow("dark on background") << true << QPalette::WindowText << QRgb(0xFFFFFFFF);
        QTest::newRow("dark surface") << true << QPalette::Base << QRgb(0xFF121212);
        QTest::newRow("dark primary") << true << QPalette::Highlight << QRgb(0xFF90CAF9);
        QTest::newRow("dark on primary") << true << QPalette::HighlightedText << QRgb(0xFF000000);
    }

    void themeColours()
    {
        QFETCH(bool, dark);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(QRgb, expected);
        // The dark flag chooses the theme, and the theme's own dark field must agree with it.
        const ThemeData& theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
        QCOMPARE(theme.palette().color(role).rgba(), expected);
        QCOMPARE(theme.dark, dark);
    }

    // These colours are read from the AppColorScheme fields directly, not through the palette.
    void schemesMatchTheTable()
    {
        const AppColorScheme& l = AppTheme::lightTheme().colors;
        const AppColorScheme& d = AppTheme::darkTheme().colors;
        QCOMPARE(l.secondary.rgba(), QRgb(0xFF03DAC6));
        QCOMPARE(l.error.rgba(), QRgb(0xFFB00020));
        QCOMPARE(d.secondary.rgba(), QRgb(0xFF03DAC6));
        QCOMPARE(d.onSecondary.rgba(), QRgb(0xFF000000));
        QCOMPARE(d.error.rgba(), QRgb(0xFFCF6679));
        QCOMPARE(d.onError.rgba(), QRgb(0xFF000000));
    }

    // Each text role is checked for its pixel size and either its weight or its line-height
    // multiplier.
    void textSizes()
    {
        QCOMPARE(AppTheme::textFont(TextRole::HeadlineLarge).pixelSize(), 32);
        QCOMPARE(AppTheme::textFont(TextRole::HeadlineLarge).weight(), QFont::Bold);
        QCOMPARE(AppTheme::textFont(TextRole::HeadlineMedium).pixelSize(), 28);
        QCOMPARE(AppTheme::textFont(TextRole::HeadlineMedium).weight(), QFont::DemiBold);
        QCOMPARE(AppTheme::textFont(TextRole::BodyLarge).pixelSize(), 16);
        QCOMPARE(AppTheme::lineHeight(TextRole::BodyLarge), 1.5);
        QCOMPARE(AppTheme::textFont(TextRole::BodyMedium).pixelSize(), 14);
        QCOMPARE(AppTheme::lineHeight(TextRole::BodyMedium), 1.4);
    }

    // The app is shown and navigated to /settings before any switch. After dark, light and system
    // modes, the stack and the very same page widget must still be there.
    void themeSwitchKeepsTheRoute()
    {
        ParlowenApp app;
        app.resize(800, 600);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.navigator()->pushNamed(QStringLiteral("/settings"));
        QWidget* settingsPage = app.navigator()->currentPage();

        app.setThemeMode(ThemeMode::dark);
        // The switch reaches the application palette at once. Only the fade overlay is
        // asynchronous.
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), QRgb(0xFF121212));
        // The old look fades out over the new one within the animation time.
        QVERIFY(app.findChild<QWidget*>(QStringLiteral("themeFadeOverlay")));
        // The overlay exists right after the switch and must be gone within ten times
        // themeAnimationMs.
        QTRY_VERIFY_WITH_TIMEOUT(!app.findChild<QWidget*>(QStringLiteral("themeFadeOverlay")),
                                 ParlowenApp::themeAnimationMs * 10);

        app.setThemeMode(ThemeMode::light);
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), QRgb(0xFFFAFAFA));
        app.setThemeMode(ThemeMode::system);
        // System mode follows the platform, so the expected window colour is worked out from
        // systemPrefersDark at run time.
        const QRgb expected = ParlowenApp::systemPrefersDark() ? 0xFF121212 : 0xFFFAFAFA;
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), expected);

        QCOMPARE(app.navigator()->routeNames(), QStringList({"/video-library", "/settings"}));
        QCOMPARE(app.navigator()->currentPage(), settingsPage);
    }

    void themeChoiceSurvivesARestart()
    {
        // resetInstance drops the cached store, so the next instance reads the stored preferences
        // again. It is done before, between and after the two apps so that no other test sees this
        // choice.
        PreferencesStore::resetInstance();
        {
            ThemePreferencesService notifierPreferences(PreferencesStore::instance());
            ThemeModeNotifier notifier(notifierPreferences);
            ParlowenApp app(&notifier);
            notifier.setDark(); // the root view follows the notifier at once
            QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), QRgb(0xFF121212));
        }
        PreferencesStore::resetInstance(); // as after a restart: read the file again
        ThemePreferencesService notifierPreferences(PreferencesStore::instance());
        ThemeModeNotifier notifier(notifierPreferences);
        // The notifier reads dark back before an app exists, and building the app applies it
        // without any setter being called.
        QCOMPARE(notifier.state(), ThemeMode::dark);
        ParlowenApp app(&notifier);
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), QRgb(0xFF121212));
        notifier.setLight();
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), QRgb(0xFFFAFAFA));
        PreferencesStore::resetInstance();
    }

    // The window is shown maximised at 1280x720 with a 100x100 minimum. After applyStartupOptions
    // it must be neither maximised, full-screen nor minimised, and its minimum must be 480x480.
    void startupWindowOptions()
    {
        QWidget window;
        window.resize(1280, 720);
        window.setMinimumSize(100, 100);
        window.showMaximized();
        QtWindowManager wm(&window);
        wm.applyStartupOptions();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.isMaximized());
        QVERIFY(!window.isFullScreen());
        QVERIFY(!window.isMinimized());
        QCOMPARE(window.minimumSize(), QSize(480, 480));
        window.resize(200, 200);
        // A 200x200 resize is clamped, so both sides stay at 480 or more.
        QVERIFY(window.width() >= 480 && window.height() >= 480);

        // Centred on the available area of the screen.
        window.resize(600, 500);
        // center() must place the frame's centre within 1 px of the centre of the primary screen's
        // available area on each axis, allowing for rounding.
        wm.center();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(window.frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(window.frameGeometry().center().y() - area.center().y()) <= 1);
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_MAIN(TestRootView)
#include "tst_root_view.moc"
