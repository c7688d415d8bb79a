/*
 * Resolves each build setting at call time. The environment variable of that name wins when it is
 * set, otherwise the compiled-in value is used. Nothing is cached, so a changed environment is
 * seen on the next call. The LAN settings have empty built-ins, so only the environment sets them,
 * and the port falls back to a fixed protocol port.
 */
#include "core/config/build_settings.h"

#include "build_settings_values.h"

#include <QtGlobal>

namespace parlowen {

QString BuildSettings::value(const char* name, const char* builtIn)
{
    // A variable that is set but empty still overrides and yields "", which is not the built-in
    // value.
    if (qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name);
    // Built-in values are decoded as UTF-8.
    return QString::fromUtf8(builtIn);
}

QString BuildSettings::serverBaseUrl()
{
    // Every getter follows this pattern: its own variable name and its compiled constant, passed
    // to value().
    return value("PARLOWEN_SERVER_BASE_URL", buildvalues::kServerBaseUrl);
}
QString BuildSettings::signingPhrase()
{
    return value("PARLOWEN_SIGNING_PHRASE", buildvalues::kSigningPhrase);
}
QString BuildSettings::analyticsMeasurementId()
{
    return value("PARLOWEN_ANALYTICS_MEASUREMENT_ID", buildvalues::kAnalyticsMeasurementId);
}
QString BuildSettings::analyticsApiSecret()
{
    return value("PARLOWEN_ANALYTICS_API_SECRET", buildvalues::kAnalyticsApiSecret);
}
QString BuildSettings::analyticsEndpoint()
{
    return value("PARLOWEN_ANALYTICS_ENDPOINT", buildvalues::kAnalyticsEndpoint);
}
QString BuildSettings::productWebsite()
{
    return value("PARLOWEN_PRODUCT_WEBSITE", buildvalues::kProductWebsite);
}
QString BuildSettings::supportMail()
{
    return value("PARLOWEN_SUPPORT_MAIL", buildvalues::kSupportMail);
}
QString BuildSettings::legalHost()
{
    return value("PARLOWEN_LEGAL_HOST", buildvalues::kLegalHost);
}
QString BuildSettings::registrationNumber()
{
    return value("PARLOWEN_REGISTRATION_NUMBER", buildvalues::kRegistrationNumber);
}
QString BuildSettings::companyName()
{
    return value("PARLOWEN_COMPANY_NAME", buildvalues::kCompanyName);
}
QString BuildSettings::buildFlavor()
{
    return value("PARLOWEN_BUILD_FLAVOR", buildvalues::kBuildFlavor);
}
QString BuildSettings::communityGroupHost()
{
    return value("PARLOWEN_COMMUNITY_GROUP_HOST", buildvalues::kCommunityGroupHost);
}
QString BuildSettings::communityGroupNumber()
{
    return value("PARLOWEN_COMMUNITY_GROUP_NUMBER", buildvalues::kCommunityGroupNumber);
}
QString BuildSettings::communityGroupKey()
{
    return value("PARLOWEN_COMMUNITY_GROUP_KEY", buildvalues::kCommunityGroupKey);
}
QString BuildSettings::communityGroupQrKey()
{
    return value("PARLOWEN_COMMUNITY_GROUP_QR_KEY", buildvalues::kCommunityGroupQrKey);
}
QString BuildSettings::communityGroupAuthKey()
{
    return value("PARLOWEN_COMMUNITY_GROUP_AUTH_KEY", buildvalues::kCommunityGroupAuthKey);
}
QString BuildSettings::versionText()
{
    return value("PARLOWEN_VERSION_TEXT", buildvalues::kVersionText);
}

quint16 BuildSettings::lanDiscoveryPort()
{
    // The protocol's port; peers of every version listen there.
    constexpr quint16 kProtocolPort = 42069;
    bool ok = false;
    // The text is trimmed and parsed as an unsigned number. For example, " 5000 " gives 5000,
    // while "abc" fails to parse.
    const uint port = value("PARLOWEN_LAN_DISCOVERY_PORT", "").trimmed().toUInt(&ok);
    // A number that parses but lies outside 1..65535 also falls back. For example, "0" or "70000"
    // gives the protocol port.
    return ok && port >= 1 && port <= 65535 ? quint16(port) : kProtocolPort;
}
QString BuildSettings::lanBroadcastTargets()
{
    // Returned untrimmed, unlike lanAddress(); splitting and trimming the list is left to the
    // caller.
    return value("PARLOWEN_LAN_BROADCAST_TARGETS", "");
}
QString BuildSettings::lanAddress()
{
    // Trimmed, so a whitespace-only variable counts as empty.
    return value("PARLOWEN_LAN_ADDRESS", "").trimmed();
}

} // namespace parlowen
