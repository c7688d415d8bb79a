#include "shared/widgets/app_bar_button.h"

#include "shared/theme/material_colors.h"

#include <QFocusEvent>
#include <QPainter>
#include <QToolButton>

namespace parlowen {

namespace {

// The style shows no focus on a flat tool button: focus reached by the
// keyboard gets a ring in the button's text colour, which stands out from
// the bar it lies on (on-primary on the primary bar, primary on a page).
class AppBarButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        m_keyboardFocus = isKeyboardFocusReason(event->reason());
        QToolButton::focusInEvent(event);
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        m_keyboardFocus = false;
        QToolButton::focusOutEvent(event);
        update();
    }

    void paintEvent(QPaintEvent* event) override
    {
        QToolButton::paintEvent(event);
        if (!hasFocus() || !m_keyboardFocus)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::ButtonText), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

private:
    bool m_keyboardFocus = false;
};

} // namespace

QToolButton* appBarButton(const QString& name, const QString& toolTip, QWidget* parent, Qt::FocusPolicy focus)
{
    auto* button = new AppBarButton(parent);
    button->setObjectName(name);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setFocusPolicy(focus);
    return button;
}

} // namespace parlowen
