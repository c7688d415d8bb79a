#pragma once

// What the host executable hands to the application library's entry point.

#include "host_api/method_channel.h"
#include "host_api/platform_service_registry.h"

#include <QStringList>

class QWidget;

namespace parlowen {

inline constexpr int kHostInterfaceVersion = 1;

struct HostInterface {
    int version = kHostInterfaceVersion;
    QStringList arguments;                     // after the program name, decoded from UTF-8
    QWidget* window = nullptr;                 // the top-level window; the app fills its content
    MethodChannelRegistry* channels = nullptr; // served by the host and the platform services
    PlatformServiceRegistry* platformServices = nullptr;
};

// Return codes of the entry point.
inline constexpr int kAppStarted = 0;
inline constexpr int kAppStartFailed = 1;

} // namespace parlowen

// The one exported symbol of the application library.
#define PARLOWEN_APP_ENTRY_NAME "parlowen_app_main"
#ifdef _WIN32
#define PARLOWEN_APP_EXPORT __declspec(dllexport)
#else
#define PARLOWEN_APP_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
typedef int (*ParlowenAppEntry)(parlowen::HostInterface* host);
}
