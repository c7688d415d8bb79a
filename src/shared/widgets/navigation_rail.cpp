/*
 * Shows a list of destinations as fixed-height rows stacked below an optional leading widget. Four
 * indices drive the painting: m_current is the selection (-1 for none), m_focus is the keyboard
 * cursor, and m_hover and m_pressed track the mouse. A press and release on the same row, or
 * Space, Return or Enter, call select, which moves the cursor, sets the current index and emits
 * destinationSelected. setCurrentIndex alone emits only currentIndexChanged. Each row paints an
 * indicator pill, a focus ring, a tinted icon, a badge and an elided label.
 */
#include "shared/widgets/navigation_rail.h"

#include "shared/theme/material_colors.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace parlowen {

namespace {
constexpr int kTopPadding = 8;
constexpr int kLeadingGap = 8;
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 32;
constexpr int kIconSize = 24;
} // namespace

NavigationRail::NavigationRail(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("navigationRail"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

int NavigationRail::addDestination(const QIcon& icon, const QString& label, const QIcon& selectedIcon)
{
    // A new destination starts without a badge; its index is its position in the list.
    m_destinations.append(Destination{icon, selectedIcon, label, false});
    updateGeometry();
    update();
    return int(m_destinations.size()) - 1;
}

QString NavigationRail::label(int index) const
{
    return index >= 0 && index < count() ? m_destinations[index].label : QString();
}

void NavigationRail::setBadge(int index, bool shown)
{
    if (index < 0 || index >= count() || m_destinations[index].badge == shown)
        return;
    m_destinations[index].badge = shown;
    update();
}

bool NavigationRail::hasBadge(int index) const
{
    return index >= 0 && index < count() && m_destinations[index].badge;
}

void NavigationRail::setCurrentIndex(int index)
{
    // An out-of-range index clears the selection rather than being ignored; with 3 destinations,
    // setCurrentIndex(99) means -1.
    if (index < -1 || index >= count())
        index = -1;
    if (index == m_current)
        return;
    m_current = index;
    // The keyboard cursor follows a real selection, so arrows continue from it.
    if (index >= 0)
        m_focus = index;
    update();
    Q_EMIT currentIndexChanged(index);
}

void NavigationRail::setLeadingWidget(QWidget* widget)
{
    if (m_leading == widget)
        return;
    // The previous leading widget is deleted later, since the rail reparented it to itself.
    if (m_leading)
        m_leading->deleteLater();
    m_leading = widget;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    layoutLeading();
    updateGeometry();
    update();
}

void NavigationRail::layoutLeading()
{
    if (!m_leading)
        return;
    const QSize s = m_leading->sizeHint();
    m_leading->setGeometry((width() - s.width()) / 2, kTopPadding, s.width(), s.height());
}

int NavigationRail::destinationsTop() const
{
    int top = kTopPadding;
    // Rows start below the leading widget and a gap; a 56 px high leading widget puts them at 8 +
    // 56 + 8 = 72.
    if (m_leading)
        top += m_leading->sizeHint().height() + kLeadingGap;
    return top;
}

QRect NavigationRail::destinationRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    // Rows span the rail's full width and are destinationHeight tall each.
    return QRect(0, destinationsTop() + index * destinationHeight, width(), destinationHeight);
}

int NavigationRail::destinationAt(const QPoint& pos) const
{
    for (int i = 0; i < count(); ++i) {
        if (destinationRect(i).contains(pos))
            return i;
    }
    return -1;
}

QSize NavigationRail::sizeHint() const
{
    // A bottom padding equal to the top padding follows the last row.
    return QSize(railWidth, destinationsTop() + count() * destinationHeight + kTopPadding);
}

QSize NavigationRail::minimumSizeHint() const
{
    return sizeHint();
}

void NavigationRail::select(int index)
{
    if (index < 0 || index >= count())
        return;
    m_focus = index;
    setCurrentIndex(index);
    // This emits even when the index was already current, unlike currentIndexChanged.
    Q_EMIT destinationSelected(index);
}

void NavigationRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorScheme c = colorSchemeFor(palette());
    QFont labelFont = font();
    labelFont.setPixelSize(12);
    for (int i = 0; i < count(); ++i) {
        const Destination& d = m_destinations[i];
        const QRect r = destinationRect(i);
        const bool selected = i == m_current;
        // An unselected row uses onSurface at 64% alpha; a selected one uses a primary colour that
        // legibleOn derives against the background.
        const QColor fg = selected ? legibleOn(c.primary, palette().color(backgroundRole()), kSmallTextContrast)
                                   : withAlpha(c.onSurface, 0.64);
        // The 56 by 32 pill is centred in the row, 4 px below its top.
        const QRectF indicator(r.center().x() - kIndicatorWidth / 2.0 + 0.5, r.top() + 4, kIndicatorWidth,
                               kIndicatorHeight);
        QColor fill;
        if (selected)
            fill = withAlpha(c.primary, 0.12);
        // Pressed overrides hover, and both override the selected fill: 0.2 or 0.12 when pressed,
        // 0.16 or 0.08 when hovered.
        if (i == m_pressed)
            fill = withAlpha(c.onSurface, selected ? 0.2 : 0.12);
        else if (i == m_hover)
            fill = withAlpha(selected ? c.primary : c.onSurface, selected ? 0.16 : 0.08);
        if (fill.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
        }
        // The ring shows only for keyboard focus, 2 px outside the pill, on the cursor row.
        if (hasFocus() && m_keyboardFocus && i == m_focus) {
            p.setPen(QPen(c.primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(indicator.adjusted(-2, -2, 2, 2), kIndicatorHeight / 2.0 + 2, kIndicatorHeight / 2.0 + 2);
        }
        const QIcon& icon = selected && !d.selectedIcon.isNull() ? d.selectedIcon : d.icon;
        const QRect iconRect(int(indicator.center().x()) - kIconSize / 2, int(indicator.center().y()) - kIconSize / 2,
                             kIconSize, kIconSize);
        if (!icon.isNull()) {
            // Monochrome icons take the destination's colour.
            QPixmap pm = icon.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF(),
                                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
            // The rail always tints its icons, with no option to keep their colours.
            QPainter tint(&pm);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), fg);
            // The tint painter must finish before the pixmap is drawn.
            tint.end();
            p.drawPixmap(iconRect, pm);
        }
        if (d.badge) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(badgeColor));
            // The badge sits at the icon's top-right corner.
            p.drawEllipse(QRectF(iconRect.right() + 1 - badgeSize, iconRect.top(), badgeSize, badgeSize));
        }
        p.setFont(labelFont);
        p.setPen(fg);
        // The label sits 4 px below the pill, inset 2 px on each side, and is elided to that
        // width.
        const QRect labelRect(r.left() + 2, int(indicator.bottom()) + 4, r.width() - 4, 18);
        p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(labelFont).elidedText(d.label, Qt::ElideRight, labelRect.width()));
    }
}

void NavigationRail::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = destinationAt(event->position().toPoint());
    m_keyboardFocus = false;
    update();
}

void NavigationRail::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int index = destinationAt(event->position().toPoint());
    // A click counts only when the release lands on the row that was pressed, so dragging off a
    // row cancels it.
    const bool click = index >= 0 && index == m_pressed;
    m_pressed = -1;
    update();
    if (click)
        select(index);
}

void NavigationRail::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = destinationAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void NavigationRail::leaveEvent(QEvent* event)
{
    m_hover = -1;
    update();
    QWidget::leaveEvent(event);
}

void NavigationRail::keyPressEvent(QKeyEvent* event)
{
    if (count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_keyboardFocus = true;
    switch (event->key()) {
    case Qt::Key_Up:
        // Up and Down stop at the ends rather than wrapping.
        m_focus = std::max(0, m_focus - 1);
        break;
    case Qt::Key_Down:
        m_focus = std::min(count() - 1, m_focus + 1);
        break;
    case Qt::Key_Home:
        m_focus = 0;
        break;
    case Qt::Key_End:
        m_focus = count() - 1;
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        select(m_focus);
        break;
    default:
        // Other keys, such as Tab, go to QWidget and skip the repaint below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    update();
}

void NavigationRail::focusInEvent(QFocusEvent* event)
{
    if (m_current >= 0)
        m_focus = m_current;
    // With no destinations the cursor becomes 0, which the paint loop never reaches.
    m_focus = std::clamp(m_focus, 0, std::max(0, count() - 1));
    m_keyboardFocus = isKeyboardFocusReason(event->reason());
    update();
    QWidget::focusInEvent(event);
}

void NavigationRail::focusOutEvent(QFocusEvent* event)
{
    // The repaint drops the focus ring, since hasFocus() is now false.
    update();
    QWidget::focusOutEvent(event);
}

void NavigationRail::resizeEvent(QResizeEvent* event)
{
    layoutLeading();
    QWidget::resizeEvent(event);
}

bool NavigationRail::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = destinationAt(help->pos());
        if (index >= 0)
            QToolTip::showText(help->globalPos(), m_destinations[index].label, this, destinationRect(index));
        else
            QToolTip::hideText();
        // The tooltip event is consumed whether a label was shown or the tooltip was hidden.
        return true;
    }
    return QWidget::event(event);
}

} // namespace parlowen
