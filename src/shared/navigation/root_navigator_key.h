#pragma once

#include <QPointer>

namespace parlowen {

class Navigator;

// The global key of the root navigator: views outside any page (the
// bootstrapper's dialogs, the consent gate) reach the navigator through it.
class RootNavigatorKey {
public:
    static Navigator* currentNavigator();
    static void attach(Navigator* navigator);

private:
    static QPointer<Navigator>& slot();
};

} // namespace parlowen
