/*
 * Converts the "/api/init/" JSON object to InitData and back. The two known keys are read
 * leniently and every other key is carried through in `extra`. qgConfigs() returns the server's
 * "qg_configs" object when it holds one, and otherwise builds a default from the build settings.
 */
#include "core/config/init_data.h"

#include "core/config/build_settings.h"
#include "core/utils/text.h"

#include <QUrl>

namespace parlowen {

namespace {

constexpr const char* kForceUpdateKey = "enable_force_update";
constexpr const char* kNewestVersionKey = "newest_version";

bool readForceUpdate(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return value.is_number_unsigned() ? value.get<std::uint64_t>() != 0 : value.get<qint64>() != 0;
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString lower = QString::fromStdString(value.get<std::string>()).toLower();
        // Not trimmed: "TRUE" gives true, while " true" or "yes" gives false.
        return lower == u"true" || lower == u"1";
    }
    return false;
}

QString readVersion(const Json& value)
{
    // A JSON null is treated like an absent key.
    if (value.is_null())
        return QString();
    if (value.is_string())
        return text::trim(QString::fromStdString(value.get<std::string>()));
    // A non-string, non-null value is kept as its compact JSON text, trimmed.
    return text::trim(QString::fromUtf8(json::dumpCompact(value)));
}

} // namespace

InitData InitData::fromJson(const Json& object)
{
    InitData data;
    // A non-object gives the default: no forced update and no version.
    if (!object.is_object())
        return data;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == kForceUpdateKey)
            data.enableForceUpdate = readForceUpdate(it.value());
        else if (it.key() == kNewestVersionKey)
            data.newestVersion = readVersion(it.value());
        else
            data.extra[it.key()] = it.value();
    }
    return data;
}

Json InitData::toJson() const
{
    Json json = Json::object();
    // The known keys come first. An extra entry under either name would overwrite them in the loop
    // below.
    json[kForceUpdateKey] = enableForceUpdate;
    json[kNewestVersionKey] = newestVersion.toStdString();
    // `extra` is public and may have been set to a non-object; such a value is left out.
    if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it)
            json[it.key()] = it.value();
    }
    return json;
}

Json InitData::defaultQgConfigs()
{
    // The group service's join page; the keys (Base64 in the authorisation
    // key) travel percent-encoded.
    const auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    const QString page = BuildSettings::communityGroupHost() + QStringLiteral("/cgi-bin/qm/qr?k=");
    const QString web = page + encoded(BuildSettings::communityGroupKey())
        + QStringLiteral("&jump_from=webapi&authKey=") + encoded(BuildSettings::communityGroupAuthKey());
    const QString qr = page + encoded(BuildSettings::communityGroupQrKey()) + QStringLiteral("&jump_from=webapi&qr=1");
    Json json = Json::object();
    json["webUrl"] = web.toStdString();
    json["qr_code_str"] = qr.toStdString();
    json["id"] = BuildSettings::communityGroupNumber().toStdString();
    return json;
}

Json InitData::qgConfigs() const
{
    if (extra.is_object()) {
        const auto it = extra.find("qg_configs");
        // A "qg_configs" entry that is not an object falls through to the default.
        if (it != extra.end() && it->is_object())
            return *it;
    }
    return defaultQgConfigs();
}

InitData parseInitDataFromRawJson(const QString& text)
{
    const std::optional<Json> object = json::parseObject(text.toUtf8());
    // Text that does not parse to an object yields the default, the same as an empty cache.
    return object ? InitData::fromJson(*object) : InitData();
}

} // namespace parlowen
