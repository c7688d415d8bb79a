#pragma once

#include "domain/video.h"

#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace parlowen {

// What "/player" was asked to open.
struct PlayerRouteArgs {
    Video video;
    std::optional<qint64> initialPositionMs;
};

// "/player" arguments: a Video, or a map {"video": Video, "initialPositionMs": integer}.
std::optional<PlayerRouteArgs> parsePlayerArguments(const QVariant& arguments);

// The arguments that open `video` from its start...
QVariant playerArguments(const Video& video);
// ...or at `position` (whole milliseconds).
QVariantMap playerArgumentsWithPosition(const Video& video, std::chrono::microseconds position);

} // namespace parlowen
