/*
 * Holds the root navigator in one function-local static, which attach sets and currentNavigator
 * reads.
 */
#include "shared/navigation/root_navigator_key.h"

#include "shared/navigation/navigator.h"

namespace parlowen {

QPointer<Navigator>& RootNavigatorKey::slot()
{
    // A QPointer, so currentNavigator gives null once the attached navigator is destroyed.
    static QPointer<Navigator> navigator;
    return navigator;
}

Navigator* RootNavigatorKey::currentNavigator()
{
    return slot().data();
}
void RootNavigatorKey::attach(Navigator* navigator)
{
    slot() = navigator;
}

} // namespace parlowen
