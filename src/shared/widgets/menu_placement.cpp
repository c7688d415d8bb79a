#include "shared/widgets/menu_placement.h"

#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace parlowen {

namespace {

// Moves the menu as it is shown, after QToolButton has placed it at the
// button's left edge.
class EndAlignedPlacement : public QObject {
public:
    EndAlignedPlacement(QToolButton* button, QMenu* menu)
        : QObject(menu)
        , m_button(button)
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_button)
            place(static_cast<QMenu*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void place(QMenu* menu) const
    {
        const QSize size = menu->sizeHint().expandedTo(menu->size());
        const QRect button(m_button->mapToGlobal(QPoint(0, 0)), m_button->size());
        const QWidget* top = m_button->window();
        const QRect window(top->mapToGlobal(QPoint(0, 0)), top->size());
        int x = button.right() + 1 - size.width();
        x = std::max(window.left(), std::min(x, window.right() + 1 - size.width()));
        int y = button.bottom() + 1;
        // Too tall below the button: as low as the window allows.
        if (y + size.height() > window.bottom() + 1)
            y = std::max(window.top(), window.bottom() + 1 - size.height());
        menu->move(x, y);
    }

    QPointer<QToolButton> m_button;
};

} // namespace

void openMenuAlignedToEnd(QToolButton* button, QMenu* menu)
{
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    menu->installEventFilter(new EndAlignedPlacement(button, menu));
}

} // namespace parlowen
