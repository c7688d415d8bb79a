#pragma once

#include "core/utils/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class SecureStore;

// The device description sent with every server request (as the
// "Parlowen-Info" header). Keys keep their short names and this order.
struct DeviceInfoPayload {
    QString pf = QStringLiteral("windows");
    QString uuid;
    QString mf;
    QString bd;
    QString md;
    QString lan;
    QString vn;
    qint64 apilv = 0;
    QString ch = QStringLiteral("official");
    std::optional<QString> cpu;
    std::optional<qint64> cpuType;
    std::optional<qint64> mem;
    std::optional<qint64> vc;
    std::optional<QString> adver;
    std::optional<QString> rom;
    std::optional<qint64> w;
    std::optional<qint64> h;
    std::optional<qint64> dpi;

    // The nine fixed keys, then the optional ones that have a value.
    Json toJson() const;

    bool operator==(const DeviceInfoPayload&) const = default;
};

// What the platform tells about the machine and the installation.
class DevicePlatformInfo {
public:
    virtual ~DevicePlatformInfo() = default;
    // The operating system's product name; "" when unknown.
    virtual QString productName() const = 0;
    // The computer's name; "" when unknown.
    virtual QString computerName() const = 0;
    // The current locale as a language tag, e.g. "zh-CN" or "zh_CN".
    virtual QString localeTag() const = 0;
    // The installed application version, e.g. "1.20.1242".
    virtual QString installedVersion() const = 0;

    // The real machine (Windows product name from the registry on Windows).
    static std::unique_ptr<DevicePlatformInfo> create();
};

// Builds the device description for each request and keeps the device's
// identifier (32 lowercase hex digits from a secure random source) in the
// protected store.
class DeviceInfoService {
public:
    // `platform` describes the machine (DevicePlatformInfo::create() for the
    // real one). `ensureBuildIdentity` runs before each payload, so the build
    // identity the payload reports is settled.
    DeviceInfoService(SecureStore& store, std::unique_ptr<DevicePlatformInfo> platform,
                      std::function<void()> ensureBuildIdentity);
    ~DeviceInfoService();

    // A fresh payload: from "device_info_override" when the store holds a
    // JSON object with at least one key there, else from the platform. Store
    // failures reach the caller.
    DeviceInfoPayload buildPayload();

    // The stored identifier, created and stored when missing or empty.
    QString getOrCreateUuid();

    // A new identifier: 16 secure random bytes as 32 lowercase hex digits.
    static QString generateUuid();

    // The integer rule of the override: an integer as it is; anything else
    // parsed from its text form; nothing when that is no integer.
    static std::optional<qint64> integerFromJson(const Json& value);
    // The text form of a JSON value (a string as it is, others as JSON);
    // nothing for null.
    static std::optional<QString> textFromJson(const Json& value);

private:
    DeviceInfoPayload payloadFromOverride(const Json& object, const QString& installedVersion);

    SecureStore& m_store;
    std::unique_ptr<DevicePlatformInfo> m_platform;
    std::function<void()> m_ensureBuildIdentity;
};

} // namespace parlowen
