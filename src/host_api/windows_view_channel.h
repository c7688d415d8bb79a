#pragma once

// The host's own method channel. Names are case-sensitive; the arguments of
// "forceRedraw" are not read.

#include "host_api/method_channel.h"

#include <functional>

namespace parlowen {

inline const QString kWindowsViewChannel = QStringLiteral("parlowen/windows_view");

inline MethodHandler makeWindowsViewHandler(std::function<void()> forceRedraw)
{
    return [forceRedraw = std::move(forceRedraw)](const MethodCall& call, const MethodReply& reply) {
        if (call.method == QStringLiteral("forceRedraw")) {
            if (forceRedraw)
                forceRedraw();
            reply(MethodResult::success());
        } else {
            reply(MethodResult::notImplemented());
        }
    };
}

} // namespace parlowen
