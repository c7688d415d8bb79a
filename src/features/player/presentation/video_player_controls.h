#pragma once

// The pieces the video view lays over its picture: the round overlay
// buttons, the progress slider, the gesture area (tap, double tap, long
// press), the long-press speed badge and the loading view.

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace parlowen {

// A white icon on a round, half-transparent black disc.
class OverlayIconButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Icon { Play, Pause, Back, Settings, Fullscreen, VideoScreen };

    OverlayIconButton(Icon icon, int iconSize, QWidget* parent = nullptr);

    Icon icon() const { return m_icon; }
    void setIcon(Icon icon);
    int iconSize() const { return m_iconSize; }

    QSize sizeHint() const override;
    // How much of it is drawn, 0..1: the overlay fades out before it hides.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Icon m_icon;
    int m_iconSize;
    bool m_hovered = false;
    qreal m_opacity = 1.0;
};

// The overlay's icons on a 24 x 24 grid; also used by the player page's
// settings sheet.
QPainterPath overlayIconPath(OverlayIconButton::Icon icon);

// A white progress track with a white thumb. Values are milliseconds (as
// doubles); a press jumps to the pressed place and starts a drag.
class PlayerProgressSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 32;
    static constexpr int kThumbRadius = 8;

    explicit PlayerProgressSlider(QWidget* parent = nullptr);

    double maximum() const { return m_maximum; }
    double value() const { return m_value; }
    // The maximum falls back to 1 when not positive; the value is clamped.
    void setRangeAndValue(double maximum, double value);
    bool isDragging() const { return m_dragging; }

    // The value a pointer at x (widget coordinates) stands for, and back.
    double valueAt(qreal x) const;
    qreal positionOf(double value) const;

    QSize sizeHint() const override;
    // How much of it is drawn, 0..1, as for the overlay's buttons.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

Q_SIGNALS:
    void dragStarted(double value);
    void dragMoved(double value);
    void dragEnded(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_maximum = 1.0;
    double m_value = 0.0;
    bool m_dragging = false;
    double m_dragValue = 0.0;
    qreal m_opacity = 1.0;
};

// Takes the pointer over the picture and tells taps from double taps and
// long presses. A single tap is reported only once no second tap followed
// within the platform's double-click interval; a press held for the
// platform's press-and-hold interval without moving is a long press, ended by
// the release (or by the area losing the pointer).
class PlayerGestureArea : public QWidget {
    Q_OBJECT

public:
    explicit PlayerGestureArea(QWidget* parent = nullptr);

    bool longPressActive() const { return m_longPressActive; }
    // Ends a running long press, as when the pointer is taken away.
    void cancel();

Q_SIGNALS:
    void tapped();
    // Where the second tap went down.
    void doubleTapped(QPointF position);
    void longPressStarted(QPointF position);
    void longPressEnded();
    // The pointer moved over the area with no button held. A pointer that
    // jumps in counts once it stays (the events waiting behind its first
    // report hold no press): one that jumps in and presses at once clicks, it
    // does not move over the picture.
    void pointerMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onLongPressTimer();
    void onTapTimer();
    void onArrivalTimer();

    QTimer m_longPressTimer;
    // Runs from the first report of a pointer that came in until the events
    // queued with it are handled.
    QTimer m_arrivalTimer;
    // Runs from the first tap's release for the double-click interval.
    QTimer m_tapTimer;
    bool m_pressed = false;
    bool m_secondPress = false;
    bool m_movedAway = false;
    bool m_longPressActive = false;
    QPointF m_pressPosition;
    std::optional<QPointF> m_hoverPosition; // where the pointer was last seen over the area
    // Where a move last reported the pointer on the screen: a report that
    // only repeats it (a window shown under a still pointer) is no movement.
    std::optional<QPointF> m_lastMoveGlobal;
};

// "1.5x" in white on a rounded, 45 % transparent black box; never takes the
// pointer.
class SpeedBadge : public QWidget {
    Q_OBJECT

public:
    explicit SpeedBadge(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// Black, with a white spinning ring in the middle.
class PlayerLoadingView : public QWidget {
    Q_OBJECT

public:
    explicit PlayerLoadingView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_spin;
};

} // namespace parlowen
