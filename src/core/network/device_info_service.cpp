/*
 * Builds the device description sent with each request. buildPayload first runs the build-identity
 * callback. It then reads the store's override entry: a non-empty JSON object there fills every
 * field from its keys through textFromJson and integerFromJson, with defaults for missing keys.
 * Otherwise the fields come from DevicePlatformInfo plus fixed values. Unless the override names a
 * uuid, the identifier comes from getOrCreateUuid, which writes a new one to the store the first
 * time. toJson writes the nine fixed fields, then only the optional fields that hold a value.
 */
#include "core/network/device_info_service.h"

#include "core/config/build_settings.h"
#include "core/storage/secure_store.h"
#include "core/utils/text.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#ifdef _WIN32
#include <QSettings>
#endif

#include <limits>

namespace parlowen {

namespace {

QString dashToUnderscore(QString text)
{
    // QString::replace works in place on the copy, e.g. "zh-CN" becomes "zh_CN".
    return text.replace(QLatin1Char('-'), QLatin1Char('_'));
}

// The platform's locale as the header's language tag. The C/POSIX locale
// (and anything else that does not start with a two- or three-letter
// language code) names no language: the server gets "en" then.
QString languageTag(const QString& locale)
{
    // A 2–3 letter language code, then any number of separated subtags: "zh_CN" and "zh-Hant-TW"
    // match, while "C" (one letter) and "POSIX" (no separator after "POS") fall back to "en".
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{1,8})*$"));
    // A POSIX name may carry ".codeset" and "@modifier"; neither is part of a tag.
    const QString name = locale.section(QRegularExpression(QStringLiteral("[.@]")), 0, 0);
    if (!tag.match(name).hasMatch())
        return QStringLiteral("en");
    return dashToUnderscore(name);
}

class QtDevicePlatformInfo final : public DevicePlatformInfo {
public:
    QString productName() const override
    {
#ifdef _WIN32
        const QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                            QSettings::NativeFormat);
        const QString name = key.value(QStringLiteral("ProductName")).toString();
        // A missing or empty registry value falls through to Qt's product name, which is also the
        // only source on other platforms.
        if (!name.isEmpty())
            return name;
#endif
        return QSysInfo::prettyProductName();
    }

    QString computerName() const override
    {
        return QSysInfo::machineHostName();
    }

    QString localeTag() const override
    {
        return QLocale::system().name();
    }

    QString installedVersion() const override
    {
        // The version text carries "+build"; the application information
        // reports the version alone.
        const QString full = BuildSettings::versionText();
        // "1.20.1242+7" gives "1.20.1242"; text without "+" is only trimmed.
        const qsizetype plus = full.indexOf(u'+');
        return text::trim(plus < 0 ? full : full.left(plus));
    }
};

// A decimal (or "0x" hexadecimal) integer with an optional sign, surrounded
// by optional white space; nothing for anything else or on overflow.
std::optional<qint64> parseIntegerText(const QString& raw)
{
    const QString s = text::trim(raw);
    if (s.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == u'+' || s[0] == u'-') {
        negative = s[0] == u'-';
        ++i;
    }
    int base = 10;
    // The hex prefix counts only when a digit follows it. "0x" alone stays base 10 and fails at
    // the "x", while "-0x1F" takes the sign, then base 16.
    if (s.size() - i > 2 && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign with nothing after it, such as "+", is no integer.
    if (i >= s.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    qint64 value = 0;
    const qint64 limit = std::numeric_limits<qint64>::min();
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // value is never positive, and the division truncates toward zero, so this is the exact
        // bound. In base 10, digit 9 after -922337203685477580 would pass the minimum and is
        // rejected, while digit 8 lands exactly on it.
        if (value < (limit + digit) / base)
            return std::nullopt;
        value = value * base - digit;
    }
    if (!negative) {
        // "9223372036854775808" accumulates to the minimum, which has no positive counterpart, so
        // it gives nothing; "-9223372036854775808" is kept.
        if (value == limit)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

Json DeviceInfoPayload::toJson() const
{
    Json json = Json::object();
    json["pf"] = pf.toStdString();
    json["uuid"] = uuid.toStdString();
    json["mf"] = mf.toStdString();
    json["bd"] = bd.toStdString();
    json["md"] = md.toStdString();
    json["lan"] = lan.toStdString();
    json["vn"] = vn.toStdString();
    json["apilv"] = apilv;
    json["ch"] = ch.toStdString();
    // Optional fields without a value are left out of the object rather than written as null.
    const auto text = [&json](const char* key, const std::optional<QString>& value) {
        if (value)
            json[key] = value->toStdString();
    };
    const auto integer = [&json](const char* key, const std::optional<qint64>& value) {
        if (value)
            json[key] = *value;
    };
    text("cpu", cpu);
    integer("cpuType", cpuType);
    integer("mem", mem);
    integer("vc", vc);
    text("adver", adver);
    text("rom", rom);
    integer("w", w);
    integer("h", h);
    integer("dpi", dpi);
    return json;
}

std::unique_ptr<DevicePlatformInfo> DevicePlatformInfo::create()
{
    return std::make_unique<QtDevicePlatformInfo>();
}

DeviceInfoService::DeviceInfoService(SecureStore& store, std::unique_ptr<DevicePlatformInfo> platform,
                                     std::function<void()> ensureBuildIdentity)
    : m_store(store)
    , m_platform(std::move(platform))
    , m_ensureBuildIdentity(std::move(ensureBuildIdentity))
{}

DeviceInfoService::~DeviceInfoService() = default;

std::optional<QString> DeviceInfoService::textFromJson(const Json& value)
{
    // Other values become text: a string is taken as is, while 5 gives "5", true gives "true" and
    // an object gives its compact JSON text.
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromUtf8(json::dumpCompact(value));
}

std::optional<qint64> DeviceInfoService::integerFromJson(const Json& value)
{
    if (value.is_number_integer()) {
        // An unsigned value above the qint64 maximum gives nothing instead of wrapping to a
        // negative number.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(u);
        }
        return value.get<qint64>();
    }
    // Strings go through the text parser, so "42" gives 42 and " 0x10 " gives 16. A float becomes
    // text with a ".", which the parser rejects.
    const std::optional<QString> text = textFromJson(value);
    if (!text)
        return std::nullopt;
    return parseIntegerText(*text);
}

QString DeviceInfoService::generateUuid()
{
    // Drawn in the groups of a version-4 UUID (4, 2, 2, 2, 6 bytes) and
    // written without separators.
    QRandomGenerator* random = QRandomGenerator::system();
    QByteArray bytes;
    bytes.reserve(16);
    // 4+2+2+2+6 = 16 random bytes; toHex writes them as 32 lowercase digits with no separators.
    for (const int group : {4, 2, 2, 2, 6}) {
        for (int i = 0; i < group; ++i)
            bytes.append(char(random->bounded(256)));
    }
    return QString::fromLatin1(bytes.toHex());
}

QString DeviceInfoService::getOrCreateUuid()
{
    // An empty stored value is treated like a missing one: a new identifier replaces it.
    if (const std::optional<QString> stored = m_store.read(SecureStoreKeys::deviceUuid); stored && !stored->isEmpty())
        return *stored;
    const QString created = generateUuid();
    m_store.write(SecureStoreKeys::deviceUuid, created);
    return created;
}

DeviceInfoPayload DeviceInfoService::payloadFromOverride(const Json& object, const QString& installedVersion)
{
    // A pointer, so an absent key and a present null both end up as nothing in text() and
    // integer().
    const auto member = [&object](const char* key) -> const Json* {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    const auto text = [&](const char* key) -> std::optional<QString> {
        const Json* value = member(key);
        return value ? textFromJson(*value) : std::nullopt;
    };
    const auto integer = [&](const char* key) -> std::optional<qint64> {
        const Json* value = member(key);
        return value ? integerFromJson(*value) : std::nullopt;
    };

    DeviceInfoPayload payload;
    // A missing or null key takes the default. The override's "lan" only has its dashes replaced
    // and does not go through languageTag's check.
    payload.pf = text("pf").value_or(QStringLiteral("windows"));
    if (const auto uuid = text("uuid"))
        payload.uuid = *uuid;
    else
        payload.uuid = getOrCreateUuid();
    payload.mf = text("mf").value_or(QString());
    payload.bd = text("bd").value_or(QString());
    payload.md = text("md").value_or(QString());
    payload.lan = dashToUnderscore(text("lan").value_or(QStringLiteral("en")));
    payload.vn = text("vn").value_or(installedVersion);
    // An apilv that is no integer, or an apilv out of range, becomes 0.
    payload.apilv = integer("apilv").value_or(0);
    payload.ch = text("ch").value_or(QStringLiteral("official"));
    payload.cpu = text("cpu");
    payload.cpuType = integer("cpuType");
    payload.mem = integer("mem");
    payload.vc = integer("vc");
    payload.adver = text("adver");
    payload.rom = text("rom");
    payload.w = integer("w");
    payload.h = integer("h");
    payload.dpi = integer("dpi");
    return payload;
}

DeviceInfoPayload DeviceInfoService::buildPayload()
{
    // Runs before the version is read, so the payload reports the settled build identity.
    m_ensureBuildIdentity();
    const QString installedVersion = m_platform->installedVersion();

    const std::optional<QString> override = m_store.read(SecureStoreKeys::deviceInfoOverride);
    if (override && !override->isEmpty()) {
        const std::optional<Json> object = json::parseObject(override->toUtf8());
        // Override text that json::parseObject rejects, or an empty object, falls back to the
        // platform description.
        if (object && !object->empty())
            return payloadFromOverride(*object, installedVersion);
    }

    DeviceInfoPayload payload;
    payload.pf = QStringLiteral("windows");
    payload.uuid = getOrCreateUuid();
    // The platform path reports no manufacturer and leaves every optional field unset.
    payload.mf = QString();
    payload.bd = m_platform->productName();
    payload.md = m_platform->computerName();
    payload.lan = languageTag(m_platform->localeTag());
    payload.vn = installedVersion;
    payload.apilv = 0;
    payload.ch = QStringLiteral("official");
    return payload;
}

} // namespace parlowen
