#pragma once

#include <QString>
#include <QVariant>

class QWidget;

namespace parlowen {

// Pushes the named route onto the navigator that holds `context` (or is
// `context`) and does not wait for the page's result. A failed push is
// reported to the uncaught-error hook, never thrown.
void pushRouteFrom(QWidget* context, const QString& name, const QVariant& arguments = {});

} // namespace parlowen
