#include "shared/theme/app_theme.h"

#include "shared/theme/material_colors.h"
#include "platform/widgets/outline_font_weight.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>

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

// The lightest surface texts in the primary and error colours lie on: a
// dialog's raised surface in the dark theme, a primary-tinted area of the
// page (a selected card, a summary) in the light one. `palette` gives the
// theme's Window, Base and texts.
QColor textSurface(const ThemeData& theme, const QPalette& palette)
{
    if (theme.dark)
        return elevatedSurface(palette, 24);
    return alphaBlend(withAlpha(theme.colors.primary, 0.12), theme.colors.background);
}

// The theme's colours as texts: the colour itself, raised just enough for
// 4.5:1 on the lightest surface, with room for small text whose thin
// strokes never reach the full colour.
QColor textColorOf(const QColor& color, const ThemeData& theme, const QPalette& palette)
{
    return legibleOn(color, textSurface(theme, palette), kSmallTextContrast);
}

// The palette of check boxes and text fields: the style draws their outline
// a shade darker than the Window colour, which on the dark background would
// all but vanish; theirs stands out on both themes. The focused outline is
// a darker Highlight, which the style lightens again when Highlight is as
// light as the light theme's primary: a darker one keeps it at 3:1.
QPalette checkBoxPalette(const QPalette& base, const ThemeData& theme)
{
    QPalette p = base;
    p.setColor(QPalette::Window, mix(theme.colors.surface, theme.colors.onSurface, theme.dark ? 0.8 : 0.35));
    if (!theme.dark)
        p.setColor(QPalette::Highlight, theme.colors.primary.darker(115));
    return p;
}

// The palette of menus and of the lists combo boxes open: the style draws
// those lists' rows as menu entries, filled with the Window colour, so
// Window is the raised surface they lie on; disabled rows stay readable.
QPalette menuPalette(const ThemeData& theme)
{
    const AppColorScheme& c = theme.colors;
    QPalette p = theme.palette();
    const QColor surface = theme.dark ? mix(c.surface, c.onSurface, 0.08) : c.surface;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::Base, surface);
    const QColor disabled = mix(c.onSurface, surface, 0.45);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    // The current row is filled with Highlight, which the style lightens a
    // little: a shade darker keeps its text at 4.5:1.
    p.setColor(QPalette::Highlight, legibleOn(c.primary, c.onPrimary, 5.2));
    return p;
}

// Every menu the learner opens (a page's ⋮, a text field's right click):
// rows as tall as the one-line entries of the sheets, padded at the sides,
// in a padded panel with an edge that stands out 3:1, in `colors` (the
// menus' palette). Disabled rows keep their own readable colour and are
// never filled as the current row.
QString menuSheet(const QPalette& colors)
{
    const QColor surface = colors.color(QPalette::Base);
    const QColor text = colors.color(QPalette::WindowText);
    // The edge: the text colour faded only as far as it keeps 3:1 on the surface.
    QColor edge = text;
    for (int percent = 30; percent < 100; percent += 5) {
        const QColor faded = alphaBlend(withAlpha(text, percent / 100.0), surface);
        if (contrastRatio(faded, surface) >= 3.0) {
            edge = faded;
            break;
        }
    }
    return QStringLiteral("QMenu { padding: 8px 0px; border: 1px solid %1; background: %2; }"
                          "QMenu::item { padding: 16px 24px 16px 16px; min-height: 20px; background: transparent;"
                          " color: %3; }"
                          "QMenu::item:selected { background: %4; color: %5; }"
                          "QMenu::item:disabled { background: transparent; color: %6; }"
                          "QMenu::separator { height: 1px; margin: 8px 0px; background: %7; }"
                          // A sheet that styles the rows draws no mark for an unchecked
                          // entry: the app's choices (one of several) as rings, the chosen
                          // one with a dot.
                          "QMenu::indicator { width: 14px; height: 14px; margin-left: 14px; border-radius: 9px;"
                          " border: 2px solid %8; background: transparent; }"
                          "QMenu::indicator:checked { border-color: %9; background: qradialgradient(cx: 0.5,"
                          " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %9, stop: 0.55 %9, stop: 0.6 %2,"
                          " stop: 1 %2); }")
        .arg(edge.name(), surface.name(), text.name(), colors.color(QPalette::Highlight).name(),
             colors.color(QPalette::HighlightedText).name(),
             colors.color(QPalette::Disabled, QPalette::WindowText).name(), mix(surface, text, 0.12).name(),
             edge.name(), legibleOn(colors.color(QPalette::Highlight), surface, 3.0).name());
}

// Menus draw their check boxes from Window too, which the lists above need
// as their rows' fill: each menu takes the check boxes' palette as it opens.
class MenuCheckBoxes final : public QObject {
public:
    using QObject::QObject;
    QPalette palette;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched))
                menu->setPalette(palette);
        }
        return false;
    }
};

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
    drawOutlineFontsAtOneWeight();
    static QPointer<MenuCheckBoxes> menus;
    if (!menus) {
        menus = new MenuCheckBoxes(app);
        app->installEventFilter(menus);
    }
    menus->palette = checkBoxPalette(menuPalette(theme), theme);
    app->setPalette(theme.palette());
    // Text fields draw their border from Window as the boxes do.
    for (const char* name : {"QCheckBox", "QLineEdit", "QAbstractSpinBox"})
        app->setPalette(checkBoxPalette(theme.palette(), theme), name);
    app->setPalette(menuPalette(theme), "QMenu");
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
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.primary.darker(120));
    p.setColor(QPalette::ToolTipBase, mix(c.surface, c.onSurface, 0.85));
    p.setColor(QPalette::ToolTipText, c.surface);
    p.setColor(QPalette::Light, mix(c.surface, c.onSurface, 0.04));
    p.setColor(QPalette::Midlight, mix(c.surface, c.onSurface, 0.08));
    p.setColor(QPalette::Mid, mix(c.surface, c.onSurface, 0.2));
    p.setColor(QPalette::Dark, mix(c.surface, c.onSurface, 0.35));
    p.setColor(QPalette::Shadow, Qt::black);
    // Buttons' texts and links are primary-coloured texts.
    const QColor primaryText = textColorOf(c.primary, *this, p);
    p.setColor(QPalette::ButtonText, primaryText);
    p.setColor(QPalette::Link, primaryText);
    p.setColor(QPalette::LinkVisited, primaryText.darker(120));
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
    // Texts in the primary and error colours keep 4.5:1 on the lightest
    // surface they lie on.
    const QColor primaryText = textColorOf(c.primary, *this, palette());
    const QColor errorText = textColorOf(c.error, *this, palette());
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
            "QPushButton[buttonRole=\"filled\"][buttonTone=\"error\"] { background: %9; color: %8; }"
            "QPushButton[buttonRole=\"filled\"][buttonTone=\"error\"]:disabled { background: %6; color: %5; }")
            .arg(css(primaryText), css(mix(c.surface, c.onSurface, 0.45)), css(faded(c.primary, 0.08)),
                 css(faded(c.primary, 0.12)), css(faded(c.onSurface, 0.38)), css(faded(c.onSurface, 0.12)),
                 css(errorText), css(c.onError), css(c.error));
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
                      css(faded(c.onSurface, 0.38)), css(faded(c.onSurface, 0.6)), css(errorText));
    // Text roles: secondary lines, error, success and primary-coloured texts.
    // Success is Material green 800 on light surfaces, 300 on dark ones.
    const QColor success = dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    sheet += QStringLiteral("QLabel[textRole=\"secondary\"] { color: %1; }"
                            "QLabel[textRole=\"error\"] { color: %2; }"
                            "QLabel[textRole=\"primary\"] { color: %3; }"
                            "QLabel[textRole=\"success\"] { color: %4; }")
                 .arg(css(faded(c.onSurface, 0.6)), css(errorText), css(primaryText), css(success));
    // Pills (a favorite's type, "已归档"): small text on the primary colour,
    // which is deepened as far as the text needs.
    sheet += QStringLiteral("QLabel[pill=\"true\"] { background: %1; color: %2; border-radius: 8px; font-size: 12px; }")
                 .arg(css(legibleOn(c.primary, c.onPrimary, kSmallTextContrast)), css(c.onPrimary));
    // Scroll bars: a handle in the text colour, half faded, on whatever
    // surface the list or sheet has (no groove of its own), so it keeps 3:1
    // against the page, a raised sheet and a dark dialog alike. The width
    // stays the style's own, so layouts do not shift.
    const QColor handle = mix(c.surface, c.onSurface, dark ? 0.55 : 0.52);
    const QColor handleActive = mix(c.surface, c.onSurface, dark ? 0.7 : 0.66);
    sheet += QStringLiteral("QScrollBar { background: transparent; border: none; margin: 0px; }"
                            "QScrollBar:vertical { width: 14px; }"
                            "QScrollBar:horizontal { height: 14px; }"
                            "QScrollBar::handle { background: %1; border: none; border-radius: 4px; margin: 3px; }"
                            "QScrollBar::handle:vertical { min-height: 32px; }"
                            "QScrollBar::handle:horizontal { min-width: 32px; }"
                            "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
                            "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none;"
                            " background: none; }"
                            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                 .arg(css(handle), css(handleActive));
    // Choices of one among several, wherever they are (a page, a dialog): a
    // ring in the text colour, faded only as far as it keeps 3:1 on raised
    // surfaces too, the chosen one filled with a primary dot. The style's
    // own ring is a shade off the Window colour and all but vanishes.
    const QColor ring = alphaBlend(withAlpha(c.onSurface, 0.6), c.surface);
    sheet += QStringLiteral("QRadioButton { spacing: 10px; }"
                            "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
                            " border: 2px solid %1; background: transparent; }"
                            "QRadioButton::indicator:checked { border-color: %2; background: qradialgradient(cx:0.5,"
                            " cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %2, stop:0.6 %2, stop:0.65 transparent,"
                            " stop:1 transparent); }"
                            "QRadioButton::indicator:disabled { border-color: %3; }")
                 .arg(ring.name(), c.primary.name(), alphaBlend(withAlpha(c.onSurface, 0.38), c.surface).name());
    sheet += menuSheet(menuPalette(*this));
    // Areas on the primary colour (app bars, drawer headers) and what is on them.
    sheet += QStringLiteral("*[surfaceRole=\"primary\"] { background: %1; color: %2; }"
                            "*[surfaceRole=\"primary\"] QLabel, *[surfaceRole=\"primary\"] QToolButton"
                            " { color: %2; background: transparent; }")
                 .arg(css(c.primary), css(c.onPrimary));
    return sheet;
}

} // namespace parlowen
