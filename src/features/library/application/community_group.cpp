/*
 * Reads the community group from the server configuration's settings object and checks the join
 * address before it is opened. textOf turns each setting into display text, and joinUrlToOpen
 * trims the address and keeps it only when it parses in strict mode and isWebAddress accepts it.
 */
#include "features/library/application/community_group.h"

#include "core/utils/json.h"
#include "core/utils/web_address.h"

namespace parlowen {

namespace {

QString textOf(const Json& object, std::string_view key)
{
    const Json* value = json::findMember(object, key);
    if (!value || value->is_null())
        return {};
    if (value->is_string())
        return json::toQString(value->get<std::string>());
    // Values that are not texts keep their compact JSON form, so a numeric id 12345 gives "12345";
    // a missing or null member gives an empty text.
    return QString::fromUtf8(json::dumpCompact(*value));
}

} // namespace

CommunityGroup communityGroupFrom(const InitData& config)
{
    const Json settings = config.qgConfigs();
    return CommunityGroup{
        .id = textOf(settings, "id"),
        .qrCodeText = textOf(settings, "qr_code_str"),
        .webUrl = textOf(settings, "webUrl"),
    };
}

std::optional<QUrl> joinUrlToOpen(const QString& webUrl)
{
    const QString trimmed = webUrl.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!isWebAddress(url))
        return std::nullopt;
    return url;
}

} // namespace parlowen
