#pragma once

#include <QString>
#include <QtGlobal>

namespace parlowen {

// Values fixed when the system is built, each overridable at run time by an
// environment variable of the same name so tests and developers can point the
// application at a local server.
class BuildSettings {
public:
    static QString serverBaseUrl();          // PARLOWEN_SERVER_BASE_URL
    static QString signingPhrase();          // PARLOWEN_SIGNING_PHRASE
    static QString analyticsMeasurementId(); // PARLOWEN_ANALYTICS_MEASUREMENT_ID
    static QString analyticsApiSecret();     // PARLOWEN_ANALYTICS_API_SECRET
    static QString analyticsEndpoint();      // PARLOWEN_ANALYTICS_ENDPOINT
    static QString productWebsite();         // PARLOWEN_PRODUCT_WEBSITE
    static QString supportMail();            // PARLOWEN_SUPPORT_MAIL
    static QString legalHost();              // PARLOWEN_LEGAL_HOST
    static QString registrationNumber();     // PARLOWEN_REGISTRATION_NUMBER
    static QString companyName();            // PARLOWEN_COMPANY_NAME
    static QString buildFlavor();            // PARLOWEN_BUILD_FLAVOR
    static QString versionText();            // PARLOWEN_VERSION_TEXT

    // The built-in community group, shown when the server configuration
    // names none.
    static QString communityGroupHost();    // PARLOWEN_COMMUNITY_GROUP_HOST
    static QString communityGroupNumber();  // PARLOWEN_COMMUNITY_GROUP_NUMBER
    static QString communityGroupKey();     // PARLOWEN_COMMUNITY_GROUP_KEY
    static QString communityGroupQrKey();   // PARLOWEN_COMMUNITY_GROUP_QR_KEY
    static QString communityGroupAuthKey(); // PARLOWEN_COMMUNITY_GROUP_AUTH_KEY

    // LAN discovery, so tests (and developers) can keep it off the real LAN.
    // The UDP port of discovery; 42069 unless the variable holds a port number.
    static quint16 lanDiscoveryPort(); // PARLOWEN_LAN_DISCOVERY_PORT
    // The comma list of addresses announcements and queries go to; empty:
    // computed from the network interfaces.
    static QString lanBroadcastTargets(); // PARLOWEN_LAN_BROADCAST_TARGETS
    // The address a sender announces; empty: computed from the interfaces.
    static QString lanAddress(); // PARLOWEN_LAN_ADDRESS

    // The value of `name` from the environment when set, else `builtIn`.
    static QString value(const char* name, const char* builtIn);
};

} // namespace parlowen
