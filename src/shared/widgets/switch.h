#pragma once

#include "shared/widgets/hover_focus_button.h"

#include <algorithm>

class QVariantAnimation;

namespace parlowen {

// Material's switch: a thumb that slides along a track when toggled. It is a
// checkable button: `toggled(bool)` reports changes, a click anywhere on it
// toggles, and with focus Space, Enter or Return toggles too.
class Switch : public HoverFocusButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

    // Where the thumb is drawn: 0 at the off end, 1 at the on end. Follows
    // isChecked() through a short animation.
    qreal thumbPosition() const { return m_position; }
    void setAnimationDuration(int ms) { m_durationMs = std::max(0, ms); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    // Toggles at once: the thumb's slide shows the change.
    void activateFromKeyboard() override;

private:
    void animateThumb(bool checked);

    QVariantAnimation* m_animation = nullptr;
    qreal m_position = 0;
    int m_durationMs = 150;
};

} // namespace parlowen
