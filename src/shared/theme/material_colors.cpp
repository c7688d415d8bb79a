/*
 * Colour arithmetic for the theme: WCAG-style luminance and contrast, blending, raising dark
 * surfaces, and moving ink until it reaches a target contrast. colorSchemeFor rebuilds a scheme
 * from a widget's palette. paintElevationShadow draws stacked translucent rounded rects sized by
 * shadowMargin. followPalette reruns a callback from an event filter whenever a widget's palette
 * changes.
 */
#include "shared/theme/material_colors.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <QPainterPath>
#include <QRectF>

#include <cmath>
#include <algorithm>

namespace parlowen {

bool isDarkPalette(const QPalette& palette)
{
    // Dark means the window is darker than its text, so a palette with equal lightness counts as
    // light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

AppColorScheme colorSchemeFor(const QPalette& palette)
{
    // The theme of matching brightness supplies secondary, onSecondary and onError, which the
    // palette has no role for.
    AppColorScheme scheme = isDarkPalette(palette) ? AppTheme::darkTheme().colors : AppTheme::lightTheme().colors;
    scheme.primary = palette.color(QPalette::Highlight);
    scheme.onPrimary = palette.color(QPalette::HighlightedText);
    scheme.surface = palette.color(QPalette::Base);
    scheme.onSurface = palette.color(QPalette::Text);
    scheme.background = palette.color(QPalette::Window);
    scheme.onBackground = palette.color(QPalette::WindowText);
    scheme.error = palette.color(QPalette::BrightText);
    return scheme;
}

QColor withAlpha(QColor color, qreal alpha)
{
    // Out-of-range alphas are clamped, so 1.4 gives an opaque colour and -0.2 a fully transparent
    // one.
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

namespace {

qreal linearChannel(qreal c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

qreal relativeLuminance(const QColor& color)
{
    const QColor c = color.toRgb();
    return 0.2126 * linearChannel(c.redF()) + 0.7152 * linearChannel(c.greenF()) + 0.0722 * linearChannel(c.blueF());
}

} // namespace

qreal contrastRatio(const QColor& a, const QColor& b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // Adding 0.05 to both luminances bounds the ratio: white on black gives 1.05 / 0.05 = 21, and
    // equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legibleOn(const QColor& ink, const QColor& background, qreal minimum)
{
    if (contrastRatio(ink, background) >= minimum)
        return ink;
    // Dark backgrounds push the ink towards white, light ones towards black.
    const QColor away = relativeLuminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    // The least step towards black or white that is enough.
    for (int step = 1; step <= 100; ++step) {
        const qreal t = step / 100.0;
        const QColor mixed = QColor::fromRgbF(ink.redF() * (1 - t) + away.redF() * t,
                                              ink.greenF() * (1 - t) + away.greenF() * t,
                                              ink.blueF() * (1 - t) + away.blueF() * t);
        if (contrastRatio(mixed, background) >= minimum)
            return mixed;
    }
    // Reached only when even pure white or black misses the minimum; that pure colour is returned
    // anyway.
    return away;
}

QColor alphaBlend(const QColor& over, const QColor& under)
{
    const float a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

QColor elevatedSurface(const QPalette& palette, int elevation)
{
    const QColor surface = palette.color(QPalette::Base);
    if (!isDarkPalette(palette) || elevation <= 0)
        return surface;
    // Elevation 24 gives (4.5 · ln 25 + 2) / 100 ≈ 0.165, a wash of about 16% of the text colour
    // over Base.
    const qreal overlay = (4.5 * std::log(elevation + 1.0) + 2.0) / 100.0;
    return alphaBlend(withAlpha(palette.color(QPalette::Text), overlay), surface);
}

int shadowMargin(int elevation)
{
    // Elevation 4 reserves ceil(6) + 1 = 7 pixels; paintElevationShadow uses one less as its ring
    // count.
    return elevation <= 0 ? 0 : int(std::ceil(elevation * 1.5)) + 1;
}

void paintElevationShadow(QPainter& painter, const QRectF& shape, qreal radius, int elevation)
{
    if (elevation <= 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int blur = shadowMargin(elevation) - 1;
    const qreal dy = elevation * 0.5;
    // Concentric rings of falling alpha approximate a gaussian blur.
    for (int i = blur; i >= 1; --i) {
        // At elevation 4 there are six rings, shifted 2 px down: the outer one gets alpha round(70
        // · (1/7)² / 6) = 0, the inner one round(70 · (6/7)² / 6) = 9.
        const qreal t = 1.0 - qreal(i) / (blur + 1);
        painter.setBrush(QColor(0, 0, 0, int(std::round(70.0 * t * t / blur))));
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(-i * 0.5, -i * 0.5 + dy, i * 0.5, i * 0.5 + dy), radius + i * 0.5,
                            radius + i * 0.5);
        painter.drawPath(path);
    }
    painter.restore();
}

namespace {

class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The flag skips PaletteChange events raised by apply itself, so a callback that touches
        // the palette cannot recurse.
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

} // namespace

void followPalette(QWidget* widget, std::function<void()> apply)
{
    apply();
    // It is parented to widget, so the follower and its callback are deleted with it.
    new PaletteFollower(widget, std::move(apply));
}

} // namespace parlowen
