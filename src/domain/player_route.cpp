/*
 * Builds and reads the arguments of the "/player" route. playerArguments and
 * playerArgumentsWithPosition build the two accepted forms, a bare Video or a map with a video and
 * a position, and parsePlayerArguments reads either back, giving none for any other shape.
 */
#include "domain/player_route.h"

#include "core/utils/duration.h"

namespace parlowen {

namespace {

// Only integer meta types pass, so a double or the string "1000" is refused even though it could
// be converted.
bool isInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<PlayerRouteArgs> parsePlayerArguments(const QVariant& arguments)
{
    if (arguments.metaType() == QMetaType::fromType<Video>())
        return PlayerRouteArgs{arguments.value<Video>(), std::nullopt};
    if (arguments.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto videoIt = map.constFind(QStringLiteral("video"));
    const auto positionIt = map.constFind(QStringLiteral("initialPositionMs"));
    // Types are checked before presence, so a map with a wrongly typed position is refused whether
    // or not it has a video.
    if (videoIt != map.constEnd() && videoIt->metaType() != QMetaType::fromType<Video>())
        return std::nullopt;
    if (positionIt != map.constEnd() && !isInteger(*positionIt))
        return std::nullopt;
    if (videoIt == map.constEnd())
        return std::nullopt; // nothing to open
    PlayerRouteArgs args{videoIt->value<Video>(), std::nullopt};
    if (positionIt != map.constEnd())
        args.initialPositionMs = positionIt->toLongLong();
    return args;
}

QVariant playerArguments(const Video& video)
{
    return QVariant::fromValue(video);
}

QVariantMap playerArgumentsWithPosition(const Video& video, std::chrono::microseconds position)
{
    // The position is stored as qint64 so that isInteger accepts it when parsePlayerArguments
    // reads it back.
    return QVariantMap{
        {QStringLiteral("video"), QVariant::fromValue(video)},
        {QStringLiteral("initialPositionMs"), QVariant::fromValue<qint64>(toWholeMilliseconds(position))}};
}

} // namespace parlowen
