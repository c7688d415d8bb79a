#pragma once

#include "core/utils/json.h"

#include <QString>

namespace parlowen {

// The server configuration of "/api/init/".
struct InitData {
    bool enableForceUpdate = false;
    QString newestVersion;
    // Every other key, as received and in its order.
    Json extra = Json::object();

    // "enable_force_update": a bool as it is, a number when not 0, a text
    // when it is "true" or "1" in any letter case; otherwise false.
    // "newest_version": its text form, trimmed; "" when absent.
    static InitData fromJson(const Json& object);
    // "enable_force_update", "newest_version", then the extra entries.
    Json toJson() const;

    // The community-group settings: the "qg_configs" object of the extra
    // entries, else the built-in default ("webUrl", "qr_code_str", "id").
    Json qgConfigs() const;
    static Json defaultQgConfigs();

    bool operator==(const InitData&) const = default;
};

// The configuration in raw JSON text; the default when it is no JSON object.
InitData parseInitDataFromRawJson(const QString& text);

} // namespace parlowen
