#pragma once

#include "host_api/method_channel.h"

#include <QCoroTask>

namespace parlowen {

// Awaitable form of a method-channel call. Answers arrive on the UI thread;
// a handler that never replies leaves the task pending, as on the host.
QCoro::Task<MethodResult> invokeMethod(const MethodChannelRegistry& registry, QString channel, QString method,
                                       QVariant arguments = {});

} // namespace parlowen
