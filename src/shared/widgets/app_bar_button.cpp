#include "shared/widgets/app_bar_button.h"

#include <QToolButton>

namespace parlowen {

QToolButton* appBarButton(const QString& name, const QString& toolTip, QWidget* parent, Qt::FocusPolicy focus)
{
    auto* button = new QToolButton(parent);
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
