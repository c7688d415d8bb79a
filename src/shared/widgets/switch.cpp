/*
 * Draws a Material-style switch and slides its thumb, on top of HoverFocusButton's checkable
 * button behaviour. Each toggled signal calls animateThumb, which runs m_position from where it is
 * toward 0 or 1 through a QVariantAnimation whose steps repaint the widget. paintEvent derives the
 * thumb place, the track and thumb colours and the hover, focus and press halo from m_position and
 * the button's state. The size comes only from the fixed track and halo measures.
 */
#include "shared/widgets/switch.h"

#include "shared/theme/material_colors.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace parlowen {

namespace {
// Measures in pixels; the halo is wider than the thumb so it shows around it.
constexpr qreal kTrackWidth = 34;
constexpr qreal kTrackHeight = 14;
constexpr qreal kThumbRadius = 10;
constexpr qreal kHaloRadius = 18;
} // namespace

Switch::Switch(QWidget* parent)
    : HoverFocusButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("switch"));
    setCheckable(true);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &Switch::animateThumb);
}

void Switch::animateThumb(bool checked)
{
    const qreal target = checked ? 1.0 : 0.0;
    // Stopped first, so a toggle during a slide reverses it from where the thumb is now.
    m_animation->stop();
    // The time is the share of the full duration still to travel: going back to 0 from 0.4 with
    // 150 ms takes 60 ms.
    const int duration = int(std::lround(m_durationMs * std::abs(target - m_position)));
    // A zero-length run, or a widget not shown, jumps straight to the end.
    if (duration <= 0 || !isVisible()) {
        m_position = target;
        update();
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->setDuration(duration);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    m_animation->start();
}

QSize Switch::sizeHint() const
{
    // The halo around the thumb may reach past both ends of the track.
    return QSize(int(kTrackWidth + 2 * (kHaloRadius - kTrackHeight / 2)), int(2 * kHaloRadius));
}

QSize Switch::minimumSizeHint() const
{
    // The minimum equals the hint, so a layout cannot clip the halo.
    return sizeHint();
}

bool Switch::hitButton(const QPoint& pos) const
{
    // The whole widget rect counts, halo margins included, so a click anywhere on it toggles.
    return rect().contains(pos);
}

void Switch::activateFromKeyboard()
{
    // click() toggles the check state and emits clicked, as a mouse click would.
    click();
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme c = colorSchemeFor(palette());
    const bool dark = isDarkPalette(palette());
    const qreal cy = height() / 2.0;
    // The thumb's centre moves 20 px, from 7 to 27 px past the track's left edge.
    const qreal travel = kTrackWidth - kTrackHeight;
    const qreal trackLeft = (width() - kTrackWidth) / 2.0;
    const qreal thumbX = trackLeft + kTrackHeight / 2 + travel * m_position;

    // Material 2 colours: the active thumb in the secondary colour, its track
    // at half alpha; the inactive ones in greys that suit the brightness.
    const QColor activeThumb = c.secondary;
    const QColor inactiveThumb = dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0xFA, 0xFA, 0xFA);
    const QColor activeTrack = withAlpha(c.secondary, 0.5);
    const QColor inactiveTrack = dark ? QColor(255, 255, 255, 77) : QColor(0, 0, 0, 82);
    // Blends each channel, alpha included, linearly; at position 0.5 the colour is halfway between
    // the off and on colours.
    auto mix = [](const QColor& a, const QColor& b, qreal t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
    };
    QColor track = mix(inactiveTrack, activeTrack, m_position);
    QColor thumb = mix(inactiveThumb, activeThumb, m_position);
    // Disabled colours replace the blended ones whatever the position.
    if (!isEnabled()) {
        track = withAlpha(c.onSurface, 0.12);
        thumb = dark ? QColor(0x42, 0x42, 0x42) : QColor(0xBD, 0xBD, 0xBD);
    }

    if (isEnabled() && (isHovered() || hasKeyboardFocus() || isDown())) {
        // Pressed shows strongest, then keyboard focus, then plain hover.
        const qreal alpha = isDown() ? 0.2 : (hasKeyboardFocus() ? 0.12 : 0.04);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(isChecked() ? c.secondary : c.onSurface, alpha));
        // The halo is centred on the thumb, so it moves with it during a slide.
        p.drawEllipse(QPointF(thumbX, cy), kHaloRadius, kHaloRadius);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(trackLeft, cy - kTrackHeight / 2, kTrackWidth, kTrackHeight), kTrackHeight / 2,
                      kTrackHeight / 2);
    const QRectF thumbRect(thumbX - kThumbRadius, cy - kThumbRadius, 2 * kThumbRadius, 2 * kThumbRadius);
    // Only an enabled thumb casts a shadow.
    if (isEnabled())
        paintElevationShadow(p, thumbRect, kThumbRadius, 1);
    p.setBrush(thumb);
    p.drawEllipse(thumbRect);
}

} // namespace parlowen
