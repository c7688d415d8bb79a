#include "shared/theme/app_theme.h"

#include <QApplication>

namespace parlowen {

namespace {

ThemeData makeLight()
{
    ThemeData t;
    t.dark = false;
    t.colors = AppColorScheme{
        QColor::fromRgba(0xFF1976D2),
        Qt::white,
        QColor::fromRgba(0xFF03DAC6),
        Qt::black,
        QColor::fromRgba(0xFFB00020),
        Qt::white,
        Qt::white,
        Qt::black,
        QColor::fromRgba(0xFFFAFAFA),
        Qt::black,
    };
    return t;
}

ThemeData makeDark()
{
    ThemeData t;
    t.dark = true;
    t.colors = AppColorScheme{
        QColor::fromRgba(0xFF90CAF9), Qt::black, QColor::fromRgba(0xFF03DAC6), Qt::black,
        QColor::fromRgba(0xFFCF6679), Qt::black, QColor::fromRgba(0xFF121212), Qt::white,
        QColor::fromRgba(0xFF121212), Qt::white,
    };
    return t;
}

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

// The palette of check boxes (and of menus, whose checkable entries the
// style draws as the same boxes): the style draws a box's outline a shade
// darker than the Window colour, which on the dark background would all but
// vanish; theirs stands out on both themes.
QPalette checkBoxPalette(const ThemeData& theme)
{
    QPalette p = theme.palette();
    p.setColor(QPalette::Window, mix(theme.colors.surface, theme.colors.onSurface, theme.dark ? 0.8 : 0.35));
    return p;
}

// Primary as the colour of text: on the light theme's near-white surfaces
// #1976D2 reads at 4.2 to 4.4:1, short of the 4.5 text needs; Material blue
// 800 is the same hue, a shade darker.
QColor primaryText(const ThemeData& theme)
{
    return theme.dark ? theme.colors.primary : QColor(0x15, 0x65, 0xC0);
}

} // namespace

const ThemeData& AppTheme::lightTheme()
{
    static const ThemeData theme = makeLight();
    return theme;
}

const ThemeData& AppTheme::darkTheme()
{
    static const ThemeData theme = makeDark();
    return theme;
}

void AppTheme::applyToApplication(const ThemeData& theme)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    app->setPalette(theme.palette());
    app->setPalette(checkBoxPalette(theme), "QCheckBox");
    app->setPalette(checkBoxPalette(theme), "QMenu");
    app->setStyleSheet(theme.styleSheet());
}

QFont AppTheme::textFont(TextRole role)
{
    QFont font = QApplication::font();
    switch (role) {
    case TextRole::HeadlineLarge:
        font.setPixelSize(32);
        font.setWeight(QFont::Bold);
        break;
    case TextRole::HeadlineMedium:
        font.setPixelSize(28);
        font.setWeight(QFont::DemiBold);
        break;
    case TextRole::BodyLarge:
        font.setPixelSize(16);
        font.setWeight(QFont::Normal);
        break;
    case TextRole::BodyMedium:
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        break;
    }
    return font;
}

qreal AppTheme::lineHeight(TextRole role)
{
    switch (role) {
    case TextRole::BodyLarge:
        return 1.5;
    case TextRole::BodyMedium:
        return 1.4;
    default:
        return 1.0;
    }
}

QPalette ThemeData::palette() const
{
    const AppColorScheme& c = colors;
    QPalette p;
    const QColor disabledText = mix(c.onSurface, c.surface, 0.62);
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onBackground);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, mix(c.surface, c.onSurface, 0.05));
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, mix(c.onSurface, c.surface, 0.45));
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, primaryText(*this));
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, primaryText(*this));
    p.setColor(QPalette::LinkVisited, primaryText(*this).darker(120));
    p.setColor(QPalette::ToolTipBase, mix(c.surface, c.onSurface, 0.85));
    p.setColor(QPalette::ToolTipText, c.surface);
    p.setColor(QPalette::Light, mix(c.surface, c.onSurface, 0.04));
    p.setColor(QPalette::Midlight, mix(c.surface, c.onSurface, 0.08));
    p.setColor(QPalette::Mid, mix(c.surface, c.onSurface, 0.2));
    p.setColor(QPalette::Dark, mix(c.surface, c.onSurface, 0.35));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QString ThemeData::styleSheet() const
{
    const AppColorScheme& c = colors;
    const auto css = [](const QColor& color) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(color.alpha());
    };
    const auto faded = [](QColor color, qreal alpha) {
        color.setAlphaF(alpha);
        return color;
    };
    // Material-style filled buttons; other widgets follow the palette.
    QString sheet = QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px;"
                                   " padding: 8px 24px; min-height: 24px; font-size: 14px; font-weight: 600; }"
                                   "QPushButton:hover { background: %3; }"
                                   "QPushButton:pressed { background: %4; }"
                                   "QPushButton:disabled { background: %5; color: %6; }")
                        .arg(c.primary.name(), c.onPrimary.name(), c.primary.lighter(110).name(),
                             c.primary.darker(115).name(), mix(c.surface, c.onSurface, 0.12).name(),
                             mix(c.onSurface, c.surface, 0.62).name());
    // Outlined and text buttons (buttonRole), optionally in the error colour
    // (buttonTone "error"): forms put them beside the filled ones. A link is a
    // compact, underlined text button that sits in a line of text.
    sheet +=
        QStringLiteral(
            "QPushButton[buttonRole=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; }"
            "QPushButton[buttonRole=\"text\"] { background: transparent; color: %1; border: none;"
            " padding: 6px 12px; border-radius: 16px; }"
            "QPushButton[buttonRole=\"link\"] { background: transparent; color: %1; border: none; padding: 2px;"
            " min-height: 0px; border-radius: 4px; font-weight: normal; text-decoration: underline; }"
            "QPushButton[buttonRole=\"outlined\"]:hover, QPushButton[buttonRole=\"text\"]:hover,"
            " QPushButton[buttonRole=\"link\"]:hover { background: %3; }"
            "QPushButton[buttonRole=\"outlined\"]:pressed, QPushButton[buttonRole=\"text\"]:pressed,"
            " QPushButton[buttonRole=\"link\"]:pressed { background: %4; }"
            "QPushButton[buttonRole=\"outlined\"]:disabled { background: transparent; color: %5; border-color: %6; }"
            "QPushButton[buttonRole=\"text\"]:disabled, QPushButton[buttonRole=\"link\"]:disabled"
            " { background: transparent; color: %5; }"
            "QPushButton[buttonRole][buttonTone=\"error\"] { color: %7; }"
            "QPushButton[buttonRole=\"outlined\"][buttonTone=\"error\"] { border-color: %7; }"
            "QPushButton[buttonRole][buttonTone=\"error\"]:disabled { color: %5; }"
            "QPushButton[buttonRole=\"outlined\"][buttonTone=\"error\"]:disabled { border-color: %6; }"
            "QPushButton[buttonRole=\"filled\"][buttonTone=\"error\"] { background: %7; color: %8; }"
            "QPushButton[buttonRole=\"filled\"][buttonTone=\"error\"]:disabled { background: %6; color: %5; }")
            .arg(css(primaryText(*this)), css(mix(c.surface, c.onSurface, 0.45)), css(faded(c.primary, 0.08)),
                 css(faded(c.primary, 0.12)), css(faded(c.onSurface, 0.38)), css(faded(c.onSurface, 0.12)),
                 css(c.error), css(c.onError));
    // Entries of sheets, drawers and menus: a whole row that reacts, on the
    // surface it lies on, not a filled button.
    sheet += QStringLiteral(
                 "QPushButton[sheetEntry=\"true\"] { background: transparent; color: %1; border: none;"
                 " border-radius: 8px; padding: 0; min-height: 52px; font-weight: normal; text-align: left; }"
                 "QPushButton[sheetEntry=\"true\"][twoLine=\"true\"] { min-height: 68px; }"
                 "QPushButton[sheetEntry=\"true\"]:hover { background: %2; }"
                 "QPushButton[sheetEntry=\"true\"]:pressed { background: %3; }"
                 "QPushButton[sheetEntry=\"true\"] QLabel { color: %1; background: transparent; }"
                 "QPushButton[sheetEntry=\"true\"] QLabel[textRole=\"secondary\"] { color: %5; }"
                 "QPushButton[sheetEntry=\"true\"] QLabel[textRole=\"error\"] { color: %6; }"
                 "QPushButton[sheetEntry=\"true\"] QLabel:disabled { color: %4; }")
                 .arg(css(c.onSurface), css(faded(c.onSurface, 0.08)), css(faded(c.onSurface, 0.12)),
                      css(faded(c.onSurface, 0.38)), css(faded(c.onSurface, 0.6)), css(c.error));
    // Text roles: secondary lines, error, success and primary-coloured texts.
    // Success is Material green 800 on light surfaces, 300 on dark ones.
    const QColor success = dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    sheet += QStringLiteral("QLabel[textRole=\"secondary\"] { color: %1; }"
                            "QLabel[textRole=\"error\"] { color: %2; }"
                            "QLabel[textRole=\"primary\"] { color: %3; }"
                            "QLabel[textRole=\"success\"] { color: %4; }")
                 .arg(css(faded(c.onSurface, 0.6)), css(c.error), css(primaryText(*this)), css(success));
    // Areas on the primary colour (app bars, drawer headers) and what is on them.
    sheet += QStringLiteral("*[surfaceRole=\"primary\"] { background: %1; color: %2; }"
                            "*[surfaceRole=\"primary\"] QLabel, *[surfaceRole=\"primary\"] QToolButton"
                            " { color: %2; background: transparent; }")
                 .arg(css(c.primary), css(c.onPrimary));
    return sheet;
}

} // namespace parlowen
