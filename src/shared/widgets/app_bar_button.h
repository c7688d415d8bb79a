#pragma once

#include <QString>
#include <Qt>

class QToolButton;
class QWidget;

namespace parlowen {

// An icon button of a page's app bar: 40 x 40 with a 24 px icon, raised on
// hover, its tooltip also its accessible name. The icon is the caller's (it
// follows the bar's colours). Pages driven by their own keys pass Qt::NoFocus.
QToolButton* appBarButton(const QString& name, const QString& toolTip, QWidget* parent,
                          Qt::FocusPolicy focus = Qt::TabFocus);

} // namespace parlowen
