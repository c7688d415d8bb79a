// The one exported function of the application library.

#include "app/start_up.h"
#include "host_api/host_interface.h"

#include <cstdio>

extern "C" PARLOWEN_APP_EXPORT int parlowen_app_main(parlowen::HostInterface* host)
{
    if (!host || host->version != parlowen::kHostInterfaceVersion) {
        std::fprintf(stderr, "parlowen: the host interface does not match this application library\n");
        return parlowen::kAppStartFailed;
    }
    // Lives for the process: it owns nothing the window does not already own.
    static parlowen::StartUp* startUp = nullptr;
    delete startUp;
    startUp = new parlowen::StartUp(*host);
    return startUp->run();
}
