/*
 * Starts a named push from any widget without waiting for its result. It uses the widget itself
 * when that is a navigator, otherwise its nearest enclosing one, and runs the push as a detached
 * task. When there is no navigator, the missing navigator is reported as an uncaught error.
 */
#include "shared/navigation/push_route.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "shared/navigation/navigator.h"

namespace parlowen {

void pushRouteFrom(QWidget* context, const QString& name, const QVariant& arguments)
{
    Navigator* navigator = qobject_cast<Navigator*>(context);
    if (!navigator)
        navigator = Navigator::of(context);
    if (!navigator) {
        reportUncaughtError(QStringLiteral("AppRouter"),
                            std::make_exception_ptr(AppError(QStringLiteral("No navigator for ") + name)));
        return;
    }
    spawn(QStringLiteral("AppRouter"), navigator->pushNamed(name, arguments));
}

} // namespace parlowen
