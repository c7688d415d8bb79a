/*
 * Derives the button's shape from shapeSize: a fixed diameter, or a width measured from icon and
 * label. shapeRect centres that shape in a widget padded on every side for the largest elevation
 * shadow. elevation comes from the enabled, pressed, hover and keyboard-focus state that
 * HoverFocusButton keeps. paintEvent draws the shadow, fill, state layer, focus ring, icon and
 * label in that order, and hitButton limits clicks to the shape.
 */
#include "shared/widgets/floating_action_button.h"

#include "shared/theme/material_colors.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parlowen {

namespace {
constexpr int kRestingElevation = 6;
constexpr int kHoverElevation = 8;
constexpr int kPressedElevation = 12;
constexpr int kIconSize = 24;

// Padding per side is sized for the pressed elevation, the largest, so the widget never needs
// resizing as the shadow grows.
int room()
{
    return shadowMargin(kPressedElevation);
}
} // namespace

FloatingActionButton::FloatingActionButton(QWidget* parent)
    : HoverFocusButton(parent)
{
    setObjectName(QStringLiteral("floatingActionButton"));
    setIconSize(QSize(kIconSize, kIconSize));
}

FloatingActionButton::FloatingActionButton(const QIcon& icon, const QString& label, QWidget* parent)
    : FloatingActionButton(parent)
{
    setIcon(icon);
    setText(label);
    setToolTip(label);
}

void FloatingActionButton::setExtended(bool extended)
{
    m_extended = extended;
    // Extended and size change shapeSize, so the size hint must be recomputed, not only repainted.
    updateGeometry();
    update();
}

void FloatingActionButton::setSize(Size size)
{
    m_size = size;
    updateGeometry();
    update();
}

void FloatingActionButton::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void FloatingActionButton::setForegroundColor(const QColor& color)
{
    m_foreground = color;
    update();
}

void FloatingActionButton::setIconTinted(bool tinted)
{
    m_iconTinted = tinted;
    update();
}

QColor FloatingActionButton::backgroundColor() const
{
    return m_background.isValid() ? m_background : colorSchemeFor(palette()).secondary;
}

QColor FloatingActionButton::foregroundColor() const
{
    return m_foreground.isValid() ? m_foreground : colorSchemeFor(palette()).onSecondary;
}

QSize FloatingActionButton::shapeSize() const
{
    if (m_extended) {
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        const int iconPart = icon().isNull() ? 0 : kIconSize + 12;
        // The width is 16 left padding, icon plus 12 gap, text, and 20 right padding. A 24 px icon
        // with 60 px of text gives 132; with no icon and no text the sum is 36, so the minimum of
        // 48 applies.
        return QSize(std::max(48, 16 + iconPart + textWidth + 20), 48);
    }
    const int d = m_size == Size::Small ? 40 : 56;
    return QSize(d, d);
}

QRectF FloatingActionButton::shapeRect() const
{
    const QSize s = shapeSize();
    // The shape stays centred when a layout gives the widget more than its size hint.
    return QRectF((width() - s.width()) / 2.0, (height() - s.height()) / 2.0, s.width(), s.height());
}

int FloatingActionButton::elevation() const
{
    // A disabled button casts no shadow.
    if (!isEnabled())
        return 0;
    if (isDown())
        return kPressedElevation;
    return isHovered() || hasKeyboardFocus() ? kHoverElevation : kRestingElevation;
}

QSize FloatingActionButton::sizeHint() const
{
    return shapeSize() + QSize(2 * room(), 2 * room());
}

QSize FloatingActionButton::minimumSizeHint() const
{
    // The minimum equals the hint, so a layout cannot squeeze the shape into its own shadow room.
    return sizeHint();
}

bool FloatingActionButton::hitButton(const QPoint& pos) const
{
    const QRectF r = shapeRect();
    QPainterPath path;
    // A radius of half the height makes a circle for the round button and a stadium for the
    // extended one, so the rect's corners and the shadow room don't take clicks.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path.contains(pos);
}

void FloatingActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = shapeRect();
    const qreal radius = shape.height() / 2;
    paintElevationShadow(p, shape, radius, elevation());

    // When disabled, both colours come from the text colour at 38% and 12% alpha instead of the
    // theme colours.
    const QColor fg = isEnabled() ? foregroundColor() : withAlpha(palette().color(QPalette::Text), 0.38);
    QColor bg = isEnabled() ? backgroundColor() : withAlpha(palette().color(QPalette::Text), 0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(shape, radius, radius);
    // State layer: the foreground colour over the surface.
    const qreal overlay = isDown() ? 0.24 : (isHovered() ? 0.08 : (hasKeyboardFocus() ? 0.24 : 0));
    if (overlay > 0 && isEnabled()) {
        p.setBrush(withAlpha(fg, overlay));
        p.drawRoundedRect(shape, radius, radius);
    }
    // Keyboard focus also gets a ring in the text colour around the button:
    // the state layer alone hardly shows on some fills.
    if (hasKeyboardFocus() && hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Text), 2));
        p.setBrush(Qt::NoBrush);
        // The ring sits 3 px outside the shape, and its radius grows by 3 px so it stays
        // concentric.
        const QRectF ring = shape.adjusted(-3, -3, 3, 3);
        p.drawRoundedRect(ring, radius + 3, radius + 3);
        p.setPen(Qt::NoPen);
    }

    QRectF content = shape;
    if (m_extended)
        content.adjust(16, 0, -20, 0);
    if (!icon().isNull()) {
        QPixmap pm = icon().pixmap(iconSize(), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        if (m_iconTinted) {
            QPainter tint(&pm);
            // SourceIn keeps the pixmap's alpha and replaces its colours with fg, so only
            // monochrome icons look right tinted.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), fg);
        }
        // An extended button puts the icon at the content's left; a round one centres it.
        const qreal x = m_extended ? content.left() : content.center().x() - iconSize().width() / 2.0;
        p.drawPixmap(
            QRectF(x, content.center().y() - iconSize().height() / 2.0, iconSize().width(), iconSize().height()), pm,
            pm.rect());
        if (m_extended)
            content.setLeft(content.left() + iconSize().width() + 12);
    }
    if (m_extended && !text().isEmpty()) {
        // This must be the same font shapeSize measures with, or the label would not fit the
        // computed width.
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(fg);
        p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace parlowen
