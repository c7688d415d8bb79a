#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace parlowen {

struct AppColorScheme {
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor background, onBackground;
};

enum class TextRole { HeadlineLarge, HeadlineMedium, BodyLarge, BodyMedium };

struct ThemeData {
    bool dark = false;
    AppColorScheme colors;

    QPalette palette() const;
    QString styleSheet() const;
};

// The application's two palettes and its text sizes.
class AppTheme {
public:
    static const ThemeData& lightTheme();
    static const ThemeData& darkTheme();

    // Gives the whole application `theme`: its palette and its style sheet
    // (dialogs and pop-ups are windows of their own, so it is set once for
    // all of them).
    static void applyToApplication(const ThemeData& theme);

    // Pixel size, weight and line height of each text role.
    static QFont textFont(TextRole role);
    static qreal lineHeight(TextRole role);
};

} // namespace parlowen
