#include "shared/widgets/wheel_passes_to_page.h"

#include <QEvent>
#include <QWidget>

namespace parlowen {

namespace {

class WheelPassesToPage final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return QObject::eventFilter(watched, event);
        // Handled here but not accepted: Qt offers the wheel to the parents,
        // up to the scroll area's viewport.
        event->ignore();
        return true;
    }
};

} // namespace

void passWheelToPage(QWidget* control)
{
    if (!control)
        return;
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelPassesToPage(control));
}

} // namespace parlowen
