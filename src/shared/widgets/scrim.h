#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QWidget>

#include <functional>

class QVariantAnimation;
class QVBoxLayout;

namespace parlowen {

// The dimmed layer under a modal overlay (sheet, drawer, dialog). It covers
// its parent widget, follows its size and reports a click, which overlays may
// take as a request to close.
class Scrim : public QWidget {
    Q_OBJECT
public:
    // Material's modal barrier: black at 54 %.
    static inline const QColor defaultColor = QColor(0, 0, 0, 138);

    explicit Scrim(QWidget* parent);

    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    // 0 (invisible) .. 1 (the full colour), for fading in and out.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

Q_SIGNALS:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QColor m_color = defaultColor;
    qreal m_opacity = 1.0;
    bool m_pressed = false;
};

// Keeps Tab and Backtab inside `container`: the next (or previous) widget in
// the focus chain that lies inside it and takes tab focus, wrapping around.
// Returns false when nothing inside takes focus.
bool moveFocusWithin(QWidget* container, bool next);

// Puts `content` in `layout` (with `stretch`) in place of `current`, which
// goes (deleted later); `current` then names `content`. False when `content`
// is already there.
bool replaceOverlayContent(QVBoxLayout* layout, QWidget*& current, QWidget* content, int stretch = 0);

// Slides an overlay's `progress` (0 closed .. 1 open) to `target` with
// `animation`, taking the share of `fullMs` that is still to go; a run of no
// length jumps at once and calls `relayout`. `done` runs once at the end. The
// animation's valueChanged handler keeps `progress` and the layout current.
void animateOverlayProgress(QVariantAnimation* animation, QObject* context, qreal& progress, qreal target, int fullMs,
                            QEasingCurve curve, const std::function<void()>& relayout, std::function<void()> done);

} // namespace parlowen
