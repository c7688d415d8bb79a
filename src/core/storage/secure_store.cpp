#include "core/storage/secure_store.h"

#include "core/logging/log_categories.h"
#include "core/storage/app_path_service.h"
#include "core/preferences/preferences_store.h"
#include "core/storage/secure_store_file_backend.h"
#include "core/storage/secure_store_keyring_backend.h"
#include "core/storage/secure_store_keyring_file_backend.h"
#include "core/errors/app_error.h"

#include <QDebug>

namespace parlowen {

const QStringList& SecureStoreImpl::knownKeys()
{
    static const QStringList keys = {
        SecureStoreKeys::authToken,       SecureStoreKeys::deviceUuid,           SecureStoreKeys::deviceInfoOverride,
        SecureStoreKeys::initDataRawJson, SecureStoreKeys::openAiUseServerProxy, SecureStoreKeys::openAiApiUrl,
        SecureStoreKeys::openAiApiKey,    SecureStoreKeys::openAiModel,
    };
    return keys;
}

QString SecureStoreImpl::defaultFilePath()
{
#ifdef _WIN32
    return AppPathService::applicationSupportDirectory() + QStringLiteral("/secure_store.dat");
#else
    return AppPathService::applicationSupportDirectory() + QStringLiteral("/secure_store.json");
#endif
}

std::unique_ptr<SecureStoreBackend> SecureStoreImpl::createDefaultBackend()
{
#ifdef _WIN32
    return std::make_unique<FileSecureStoreBackend>(defaultFilePath(), makeDpapiSecureStoreCodec());
#else
    auto file = std::make_unique<FileSecureStoreBackend>(defaultFilePath(), makePlainSecureStoreCodec());
    std::unique_ptr<KeyringSecureStoreBackend> keyring = KeyringSecureStoreBackend::open();
    if (!keyring)
        return file;
    try {
        return std::make_unique<KeyringFileSecureStoreBackend>(std::move(keyring), std::move(file));
    } catch (const AppError& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[SecureStore] keeping the file: %1 %2").arg(error.message(), error.detail());
        return std::make_unique<FileSecureStoreBackend>(defaultFilePath(), makePlainSecureStoreCodec());
    }
#endif
}

SecureStoreImpl::SecureStoreImpl(PreferencesStore& legacyPreferences, std::unique_ptr<SecureStoreBackend> backend)
    : m_backend(backend ? std::move(backend) : createDefaultBackend())
    , m_legacy(&legacyPreferences)
{}

SecureStoreImpl::~SecureStoreImpl() = default;

PreferencesStore& SecureStoreImpl::legacy() const
{
    return *m_legacy;
}

std::optional<QString> SecureStoreImpl::read(const QString& key)
{
    if (auto value = m_backend->read(key))
        return value;
    PreferencesStore& preferences = legacy();
    const std::optional<QString> old = preferences.getString(key);
    if (!old)
        return std::nullopt;
    m_backend->write(key, *old);
    try {
        preferences.remove(key);
    } catch (const std::exception& error) {
        // The protected copy is in place and wins on every later read; the
        // plain copy goes with the next remove() or clear().
        qCWarning(lcStorage).noquote() << QStringLiteral(
                                              "[SecureStore] moved \"%1\" but could not drop its plain copy: %2")
                                              .arg(key, QString::fromUtf8(error.what()));
    }
    qCDebug(lcStorage).noquote() << QStringLiteral("[SecureStore] moved \"%1\" out of the plain preferences").arg(key);
    return old;
}

void SecureStoreImpl::write(const QString& key, const QString& value)
{
    m_backend->write(key, value);
}

void SecureStoreImpl::remove(const QString& key)
{
    m_backend->remove(key);
    PreferencesStore& preferences = legacy();
    if (preferences.contains(key))
        preferences.remove(key);
}

void SecureStoreImpl::clear()
{
    m_backend->clear();
    PreferencesStore& preferences = legacy();
    for (const QString& key : knownKeys()) {
        if (preferences.contains(key))
            preferences.remove(key);
    }
}

} // namespace parlowen
