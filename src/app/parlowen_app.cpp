/*
 * Builds the root window: a navigator backed by AppRouter, wrapped by the consent gate and then
 * the bootstrapper, laid out edge to edge. It follows a ThemeModeNotifier when one is given and
 * picks light or dark; in system mode it compares the desktop palette captured before the first
 * theme. Theme changes made while visible cross-fade from a snapshot of the old look, and the
 * navigator and its routes stay untouched. An optional analytics observer is attached before the
 * initial route is set and removed when the window goes.
 */
#include "app/parlowen_app.h"

#include "app/app_router.h"
#include "shared/navigation/navigator.h"
#include "features/compliance/compliance_feature.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace parlowen {

namespace {
// The desktop's own palette, captured before the first theme replaces it.
QPalette& platformPalette()
{
    // Initialised once, on the first call. Later calls return the same copy, even after
    // applyToApplication replaces the application palette.
    static QPalette palette = QApplication::palette();
    return palette;
}
} // namespace

ParlowenApp::ParlowenApp(ParlowenAppDependencies dependencies, QWidget* parent)
    : QWidget(parent)
{
    build(std::move(dependencies));
}

ParlowenApp::ParlowenApp(ThemeModeNotifier* themeMode, QWidget* parent)
    : QWidget(parent)
{
    ParlowenAppDependencies dependencies;
    dependencies.themeMode = themeMode;
    build(std::move(dependencies));
}

void ParlowenApp::build(ParlowenAppDependencies dependencies)
{
    setObjectName(QStringLiteral("parlowenApp"));
    setWindowTitle(QStringLiteral("Parlowen"));
    platformPalette(); // capture before any theme is applied
    setAutoFillBackground(true);

    m_navigator = new Navigator(&AppRouter::generateRoute);
    RootNavigatorKey::attach(m_navigator);
    QWidget* gate = dependencies.complianceGate
        ? createComplianceGate(m_navigator, std::move(*dependencies.complianceGate))
        : createComplianceGate(m_navigator);
    auto* bootstrapper = new AppBootstrapper(gate, std::move(dependencies.bootstrapper));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bootstrapper);

    // The mode is read before applyTheme(false) below, so the first theme already follows the
    // notifier and is applied without animation.
    if (ThemeModeNotifier* themeMode = dependencies.themeMode) {
        m_mode = themeMode->state();
        connect(themeMode, &ThemeModeNotifier::stateChanged, this,
                [this](ThemeMode, ThemeMode next) { setThemeMode(next); });
    }
    applyTheme(false);
    m_analyticsObserver = dependencies.analyticsObserver;
    if (m_analyticsObserver)
        m_navigator->addObserver(m_analyticsObserver);
    m_navigator->setInitialRoute(initialRoute);
}

ParlowenApp::~ParlowenApp()
{
    if (m_analyticsObserver && m_navigator)
        m_navigator->removeObserver(m_analyticsObserver);
}

void ParlowenApp::detachAnalyticsObserver()
{
    if (m_analyticsObserver)
        m_navigator->removeObserver(m_analyticsObserver);
    m_analyticsObserver = nullptr;
}

bool ParlowenApp::systemPrefersDark()
{
    const QColor window = platformPalette().color(QPalette::Window);
    const QColor text = platformPalette().color(QPalette::WindowText);
    // Dark when the window colour is darker than its text: window lightness 30 and text lightness
    // 220 give true.
    return window.lightness() < text.lightness();
}

const ThemeData& ParlowenApp::currentTheme() const
{
    return m_dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
}

void ParlowenApp::setThemeMode(ThemeMode mode)
{
    m_mode = mode;
    applyTheme(isVisible());
}

void ParlowenApp::applyTheme(bool animate)
{
    const bool dark = m_mode == ThemeMode::dark || (m_mode == ThemeMode::system && systemPrefersDark());
    // The first call always applies, since m_themeApplied starts false. A later call that keeps
    // the same brightness does nothing, for example a switch from dark to system while the desktop
    // is dark.
    if (m_themeApplied && dark == m_dark)
        return;

    // Cross-fade: a picture of the old look fades out over the new one.
    if (animate && m_themeApplied && width() > 0 && height() > 0) {
        // A fade still running from an earlier switch is dropped, so only one overlay sits on top.
        if (m_fadeOverlay)
            m_fadeOverlay->deleteLater();
        auto* overlay = new QLabel(this);
        overlay->setObjectName(QStringLiteral("themeFadeOverlay"));
        // grab() runs before the new palette is set, so the picture shows the old theme.
        overlay->setPixmap(grab());
        overlay->setGeometry(rect());
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* effect = new QGraphicsOpacityEffect(overlay);
        overlay->setGraphicsEffect(effect);
        overlay->show();
        overlay->raise();
        m_fadeOverlay = overlay;
        auto* animation = new QVariantAnimation(overlay);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(themeAnimationMs);
        connect(animation, &QVariantAnimation::valueChanged, effect,
                [effect](const QVariant& v) { effect->setOpacity(v.toReal()); });
        // The animation is the overlay's child and deletes itself when stopped. The overlay
        // deletes itself when the fade finishes, which clears the QPointer.
        connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

    m_dark = dark;
    m_themeApplied = true;
    const ThemeData& theme = currentTheme();
    AppTheme::applyToApplication(theme);
    setPalette(theme.palette());
}

} // namespace parlowen
