#include "features/settings/application/app_exit.h"

#include <cstdlib>

namespace parlowen {

void quitApp()
{
    // _Exit, not exit: static destructors would run while other threads
    // still use what they destroy.
    std::_Exit(0);
}

} // namespace parlowen
