#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace parlowen {

class PreferencesStore;

// Keys of the protected store.
namespace SecureStoreKeys {
inline const QString authToken = QStringLiteral("auth_token");
inline const QString deviceUuid = QStringLiteral("device_uuid");
inline const QString deviceInfoOverride = QStringLiteral("device_info_override");
inline const QString initDataRawJson = QStringLiteral("init_data_raw_json");
inline const QString openAiUseServerProxy = QStringLiteral("openai_use_server_proxy");
inline const QString openAiApiUrl = QStringLiteral("openai_api_url");
inline const QString openAiApiKey = QStringLiteral("openai_api_key");
inline const QString openAiModel = QStringLiteral("openai_model");
} // namespace SecureStoreKeys

// Where the protected values physically live. Implementations are
// synchronous and thread-safe; failures throw AppError. Values are secrets:
// neither they nor the keys' contents may be logged.
class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    // A short name for diagnostics ("file", "dpapi-file", ...).
    virtual QString name() const = 0;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual void clear() = 0;
};

// The few text values that must not sit in the plain preferences file: the
// session token, the device identifier, the cached server configuration, the
// cached session and the AI settings. Failures reach the caller as AppError.
//
// The operations are synchronous: the backends answer from memory or a small
// local file, so callers on the UI thread need not await them.
class SecureStore {
public:
    // The message of a write that no place could keep.
    static inline const QString kNotSavedMessage = QStringLiteral(
        "无法在本机保存登录信息和设置，请检查磁盘空间和文件夹权限后重试");

    virtual ~SecureStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Removes every key of the store.
    virtual void clear() = 0;
};

// The store over a backend, with the one-time move of values that earlier
// installations kept in the plain preferences: a key missing from the backend
// but present there (as text) is copied into the backend and removed from the
// preferences on that first read. Removing a key (or clearing) also drops a
// copy still waiting in the preferences, so it cannot come back later.
//
// The device identifier must stay the one first made: the server knows the
// device by it. On the desktop the backend's place changes with the keyring
// (a start without it uses the file, whose values then join the keyring's,
// the later write winning), so the identifier also has a copy of its own
// beside the store, read first. A copy that cannot be written only costs
// that protection; removing the identifier (or clearing) removes the copy.
class SecureStoreImpl final : public SecureStore {
public:
    // Every key of the table above; clear() drops their plain copies too.
    static const QStringList& knownKeys();

    // The platform's protected backend: DPAPI-sealed file on Windows; the
    // desktop's secret service (keyring) when one answers elsewhere, with the
    // owner-only file as its journal and its fallback when it cannot keep a
    // write (KeyringFileSecureStoreBackend); a file readable by the user only
    // (mode 0600) when none answers (headless). Files live in the
    // application-support folder.
    static std::unique_ptr<SecureStoreBackend> createDefaultBackend();
    // Where the default backend keeps its file.
    static QString defaultFilePath();
    // The device identifier's own copy on the desktop: an owner-only file
    // beside the default backend's. Null on Windows, whose store stays in
    // one place.
    static std::unique_ptr<SecureStoreBackend> createDefaultDeviceIdCopy();
    static QString defaultDeviceIdFilePath();

    // The default backend, with the default device identifier copy.
    // `legacyPreferences` holds the plain copies of older versions (moved
    // out on first read) and outlives the store.
    explicit SecureStoreImpl(PreferencesStore& legacyPreferences);
    // `backend` null means the default one; `deviceIdCopy` null means none.
    SecureStoreImpl(PreferencesStore& legacyPreferences, std::unique_ptr<SecureStoreBackend> backend,
                    std::unique_ptr<SecureStoreBackend> deviceIdCopy = nullptr);
    ~SecureStoreImpl() override;

    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void clear() override;

    SecureStoreBackend& backend() const { return *m_backend; }

private:
    PreferencesStore& legacy() const;
    // The backend's value, else one moved out of the plain preferences.
    std::optional<QString> readStored(const QString& key);
    std::optional<QString> readDeviceId();

    std::unique_ptr<SecureStoreBackend> m_backend;
    std::unique_ptr<SecureStoreBackend> m_deviceIdCopy;
    PreferencesStore* m_legacy;
};

} // namespace parlowen
