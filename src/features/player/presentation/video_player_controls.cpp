/*
 * Paints and drives the pieces laid over the video picture. The round buttons and the slider paint
 * at a settable opacity so the overlay can fade before it hides; the slider turns the pointer's x
 * into milliseconds and back, and reports a drag as start, move and end signals, ending it when
 * hidden. The gesture area runs on three single-shot timers: one holds a tap back for the
 * double-click interval, one turns a still, held press into a long press, and a zero-interval one
 * lets a pointer that jumps in count as movement only when no press follows. The badge sizes
 * itself to its text, and the loading ring spins only while shown.
 */
#include "features/player/presentation/video_player_controls.h"

#include "shared/widgets/app_icons.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

// Alpha 128 of 255 is about half opaque; the hovered or pressed disc uses 166, so it darkens under
// the pointer.
const QColor kDisc(0, 0, 0, 128);
const QColor kDiscHovered(0, 0, 0, 166);

} // namespace

QPainterPath overlayIconPath(OverlayIconButton::Icon icon)
{
    using Icon = OverlayIconButton::Icon;
    // Maps the overlay's icons onto the shared app icon paths. Each case returns, so the empty
    // path is reached only by a value outside the enum.
    switch (icon) {
    case Icon::Play:
        return appIconPath(AppIcon::Play);
    case Icon::Pause:
        return appIconPath(AppIcon::Pause);
    case Icon::Back:
        return appIconPath(AppIcon::Back);
    case Icon::Settings:
        return appIconPath(AppIcon::Settings);
    case Icon::Fullscreen:
        return appIconPath(AppIcon::Fullscreen);
    case Icon::VideoScreen:
        return appIconPath(AppIcon::VideoScreen);
    }
    return {};
}

// ---- OverlayIconButton --------------------------------------------------------------

OverlayIconButton::OverlayIconButton(Icon icon, int iconSize, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_iconSize(iconSize)
{
    setCursor(Qt::PointingHandCursor);
    // No focus, so a click on the overlay does not take keyboard focus from elsewhere.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Starts at its hint, e.g. an icon size of 24 gives 40 x 40.
    resize(sizeHint());
}

void OverlayIconButton::setIcon(Icon icon)
{
    // The same icon again skips the repaint.
    if (m_icon == icon)
        return;
    m_icon = icon;
    update();
}

QSize OverlayIconButton::sizeHint() const
{
    // The icon with 8 px around it, like an icon button.
    return {m_iconSize + 16, m_iconSize + 16};
}

void OverlayIconButton::setOpacity(qreal opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    update();
}

void OverlayIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // m_hovered comes from the enter and leave handlers below; isDown() covers a press held on the
    // button.
    painter.setBrush(m_hovered || isDown() ? kDiscHovered : kDisc);
    // The disc is the largest circle centred in the widget, so a 40 x 30 button still gets a round
    // disc: side 30, left edge at x = 5.
    const qreal side = std::min(width(), height());
    const QRectF disc((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.drawEllipse(disc);

    // Paths are on a 24 grid: an icon size of 32 scales them by 1.33. The translation comes first,
    // in widget pixels, so the icon's box is centred on the disc.
    const qreal scale = m_iconSize / 24.0;
    painter.translate(disc.center() - QPointF(m_iconSize / 2.0, m_iconSize / 2.0));
    painter.scale(scale, scale);
    painter.setBrush(Qt::white);
    painter.drawPath(overlayIconPath(m_icon));
}

void OverlayIconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OverlayIconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- PlayerProgressSlider ---------------------------------------------------------

PlayerProgressSlider::PlayerProgressSlider(QWidget* parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
}

QSize PlayerProgressSlider::sizeHint() const
{
    return {200, kHeight};
}

void PlayerProgressSlider::setRangeAndValue(double maximum, double value)
{
    // A non-positive maximum (e.g. an unknown duration) becomes 1, so positionOf never divides by
    // zero. With maximum 0 and value 500, the value clamps to 1 and the thumb stands at the right
    // end.
    const double max = maximum > 0 ? maximum : 1.0;
    const double clamped = std::clamp(value, 0.0, max);
    // Nothing changed: no repaint.
    if (max == m_maximum && clamped == m_value)
        return;
    m_maximum = max;
    m_value = clamped;
    update();
}

double PlayerProgressSlider::valueAt(qreal x) const
{
    // The thumb's centre stays a radius away from each edge. At width 216 the track is 200 px, and
    // x = 108 gives half the maximum.
    const qreal track = width() - 2.0 * kThumbRadius;
    // A widget no wider than two radii maps every x to 0.
    if (track <= 0)
        return 0.0;
    const qreal fraction = std::clamp((x - kThumbRadius) / track, 0.0, 1.0);
    return fraction * m_maximum;
}

qreal PlayerProgressSlider::positionOf(double value) const
{
    // Clamped to 0 so a too-narrow widget keeps the thumb at its first place.
    const qreal track = std::max<qreal>(0, width() - 2.0 * kThumbRadius);
    return kThumbRadius + track * std::clamp(value / m_maximum, 0.0, 1.0);
}

void PlayerProgressSlider::setOpacity(qreal opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    update();
}

void PlayerProgressSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal middle = height() / 2.0;
    const qreal left = kThumbRadius;
    // Keeps the track's width from going negative on a narrow widget.
    const qreal right = std::max<qreal>(left, width() - kThumbRadius);
    const qreal thumb = positionOf(m_value);
    constexpr qreal kTrack = 4.0;
    constexpr qreal kEdge = 2.0;
    // The picture behind may be anything from black to white: a dark edge
    // carries the track and the thumb on a bright frame, their light core on
    // a dark one, and the played part stays apart from the rest on both.
    const QColor edge(0, 0, 0, 184);
    const QRectF track(left, middle - kTrack / 2, right - left, kTrack);
    // Painted back to front: the dark edge, the unplayed track at 40 % white, the played part in
    // white up to the thumb, then the thumb's dark ring and its white core.
    painter.setBrush(edge);
    painter.drawRoundedRect(track.adjusted(-kEdge, -kEdge, kEdge, kEdge), kTrack / 2 + kEdge, kTrack / 2 + kEdge);
    painter.setBrush(QColor(255, 255, 255, 102));
    painter.drawRoundedRect(track, kTrack / 2, kTrack / 2);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(left, track.top(), thumb - left, kTrack), kTrack / 2, kTrack / 2);
    painter.setBrush(edge);
    painter.drawEllipse(QPointF(thumb, middle), kThumbRadius, kThumbRadius);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(thumb, middle), kThumbRadius - kEdge, kThumbRadius - kEdge);
}

void PlayerProgressSlider::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go on to the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The drag starts where pressed, so a press jumps there. m_value is left alone: the owner
    // learns the value only from the signals.
    m_dragging = true;
    m_dragValue = valueAt(event->position().x());
    Q_EMIT dragStarted(m_dragValue);
}

void PlayerProgressSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragValue = valueAt(event->position().x());
    Q_EMIT dragMoved(m_dragValue);
}

void PlayerProgressSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // Another button's release does not end the drag.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    m_dragValue = valueAt(event->position().x());
    Q_EMIT dragEnded(m_dragValue);
}

void PlayerProgressSlider::hideEvent(QHideEvent* event)
{
    // No release comes once hidden: end the drag where it stands, so the
    // slider does not keep showing a stale drag value.
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragEnded(m_dragValue);
    }
    QWidget::hideEvent(event);
}

// ---- PlayerGestureArea ----------------------------------------------------------------

PlayerGestureArea::PlayerGestureArea(QWidget* parent)
    : QWidget(parent)
{
    // Moves without a button tell that the pointer is in use over the picture.
    setMouseTracking(true);
    // The zero-interval arrival timer fires only once the events already queued behind the
    // pointer's first report are handled.
    m_longPressTimer.setSingleShot(true);
    m_tapTimer.setSingleShot(true);
    m_arrivalTimer.setSingleShot(true);
    m_arrivalTimer.setInterval(0);
    connect(&m_arrivalTimer, &QTimer::timeout, this, &PlayerGestureArea::onArrivalTimer);
    connect(&m_longPressTimer, &QTimer::timeout, this, &PlayerGestureArea::onLongPressTimer);
    connect(&m_tapTimer, &QTimer::timeout, this, &PlayerGestureArea::onTapTimer);
}

void PlayerGestureArea::mousePressEvent(QMouseEvent* event)
{
    // A second press while one is held is ignored, as is any button but the left.
    if (event->button() != Qt::LeftButton || m_pressed) {
        event->ignore();
        return;
    }
    // A press right behind the pointer's arrival: it jumped in to click.
    m_arrivalTimer.stop();
    m_pressed = true;
    m_movedAway = false;
    m_pressPosition = event->position();
    // A press while the first tap waits for its partner is the second tap.
    m_secondPress = m_tapTimer.isActive();
    m_longPressTimer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
}

void PlayerGestureArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt may announce the second press once more as a double click.
    if (m_pressed)
        return;
    // Only when Qt sent the double click in place of the second press.
    mousePressEvent(event);
}

void PlayerGestureArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        const QPointF at = event->position();
        const QPointF global = event->globalPosition();
        // arrived: the first move since the area last lost track of the pointer. repeated: the
        // same screen position as the last move, as when a window appears under a still pointer.
        const bool arrived = !m_hoverPosition;
        const bool moved = m_hoverPosition && *m_hoverPosition != at;
        const bool repeated = m_lastMoveGlobal && *m_lastMoveGlobal == global;
        m_hoverPosition = at;
        m_lastMoveGlobal = global;
        // A pointer that came in and then moves to another place counts at once. One that came in
        // counts only after the arrival timer, and a press stops that timer first.
        if (moved) {
            m_arrivalTimer.stop();
            Q_EMIT pointerMoved();
        } else if (arrived && !repeated) {
            // Moved in, perhaps in one jump: it counts unless a press
            // follows at once.
            m_arrivalTimer.start();
        }
        return;
    }
    // Once a press turned into a drag, later moves change nothing until the release.
    if (m_movedAway)
        return;
    const QPointF moved = event->position() - m_pressPosition;
    // Once a long press runs, moving the pointer does not end it.
    if (moved.manhattanLength() > QGuiApplication::styleHints()->startDragDistance() && !m_longPressActive) {
        // A drag is neither a tap nor a long press.
        m_movedAway = true;
        m_longPressTimer.stop();
    }
}

void PlayerGestureArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    m_longPressTimer.stop();
    // A long press ends here and is not also taken as a tap.
    if (m_longPressActive) {
        m_longPressActive = false;
        Q_EMIT longPressEnded();
        return;
    }
    if (m_movedAway) {
        // A drag also drops a first tap that still waits, so no tap is reported.
        m_tapTimer.stop();
        return;
    }
    // m_secondPress was set at the press, so the release still gives a double tap even if the tap
    // timer ran out while the press was held.
    if (m_secondPress) {
        m_secondPress = false;
        m_tapTimer.stop();
        Q_EMIT doubleTapped(m_pressPosition);
        return;
    }
    // The tap is reported only if no second press starts before this runs out.
    m_tapTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void PlayerGestureArea::enterEvent(QEnterEvent* event)
{
    // Where it came in is not always told right (a synthetic enter may carry
    // an old position): the first move tells.
    m_hoverPosition.reset();
    m_arrivalTimer.stop();
    QWidget::enterEvent(event);
}

void PlayerGestureArea::leaveEvent(QEvent* event)
{
    // The next move counts as a new arrival.
    m_hoverPosition.reset();
    m_arrivalTimer.stop();
    QWidget::leaveEvent(event);
}

void PlayerGestureArea::hideEvent(QHideEvent* event)
{
    m_hoverPosition.reset();
    m_arrivalTimer.stop();
    // A hidden area gets no release: the press and any long press end here.
    cancel();
    QWidget::hideEvent(event);
}

void PlayerGestureArea::cancel()
{
    m_pressed = false;
    m_secondPress = false;
    m_longPressTimer.stop();
    m_tapTimer.stop();
    // The end is sent only for a running long press, so every end pairs with a start.
    if (m_longPressActive) {
        m_longPressActive = false;
        Q_EMIT longPressEnded();
    }
}

void PlayerGestureArea::onArrivalTimer()
{
    // No press came in between, and the pointer has not left.
    if (!m_pressed && m_hoverPosition)
        Q_EMIT pointerMoved();
}

void PlayerGestureArea::onLongPressTimer()
{
    // A drag or a released press never becomes a long press.
    if (!m_pressed || m_movedAway)
        return;
    // A held press is no tap, nor the second half of a double tap.
    m_tapTimer.stop();
    m_secondPress = false;
    m_longPressActive = true;
    Q_EMIT longPressStarted(m_pressPosition);
}

void PlayerGestureArea::onTapTimer()
{
    // Still held: the release decides what this was.
    if (m_pressed)
        return;
    Q_EMIT tapped();
}

// ---- SpeedBadge ---------------------------------------------------------------------------

SpeedBadge::SpeedBadge(QWidget* parent)
    : QWidget(parent)
{
    // Clicks pass through the badge to the gesture area beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont badgeFont = font();
    badgeFont.setPixelSize(16);
    badgeFont.setWeight(QFont::DemiBold);
    setFont(badgeFont);
}

void SpeedBadge::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    resize(sizeHint());
    update();
}

QSize SpeedBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 12 px of padding on each side and 6 px above and below: text 40 px wide gives a box 64 px
    // wide.
    return {metrics.horizontalAdvance(m_text) + 24, metrics.height() + 12};
}

void SpeedBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Alpha 140 of 255: about 55 % opaque.
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// ---- PlayerLoadingView -----------------------------------------------------------------

PlayerLoadingView::PlayerLoadingView(QWidget* parent)
    : QWidget(parent)
{
    // One full turn a second, repeating without end; each step repaints.
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(1000);
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void PlayerLoadingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The black fill hides whatever lies behind.
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr qreal kDiameter = 36.0;
    const QRectF ring(QPointF(width() / 2.0 - kDiameter / 2, height() / 2.0 - kDiameter / 2),
                      QSizeF(kDiameter, kDiameter));
    QPen pen(Qt::white, 4.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A growing angle moves the arc's start clockwise (its start is negative), so the 270° ring
    // with its gap turns clockwise.
    const double angle = m_spin.currentValue().toDouble();
    // Qt counts sixteenths of a degree, anticlockwise.
    painter.drawArc(ring, int(-angle * 16), 270 * 16);
}

void PlayerLoadingView::showEvent(QShowEvent* event)
{
    // The spin starts on show and stops on hide, so the hidden view does not keep repainting.
    m_spin.start();
    QWidget::showEvent(event);
}

void PlayerLoadingView::hideEvent(QHideEvent* event)
{
    m_spin.stop();
    QWidget::hideEvent(event);
}

} // namespace parlowen
