/*
 * Implements SecureStoreImpl over the platform backend chosen here. It adds the move of older
 * plain-preference values into the backend and keeps the device identifier's separate copy. read()
 * sends the device identifier through readDeviceId() when a copy exists, and every other key
 * through readStored(). write(), remove() and clear() change the backend first, then the copy and
 * the legacy preferences. Backend failures reach the caller as AppError. Failures of the copy are
 * logged and swallowed in reads and writes, but not in remove() or clear().
 */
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

// clear() drops plain copies only for the keys listed here, so a key added to SecureStoreKeys but
// not to this list would keep its plain copy after clear().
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
    // The file name follows the codec: sealed bytes on Windows, JSON text elsewhere.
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
    // The file backend is built before the keyring is probed. It then serves either as the keyring
    // backend's file or alone.
    auto file = std::make_unique<FileSecureStoreBackend>(defaultFilePath(), makePlainSecureStoreCodec());
    std::unique_ptr<KeyringSecureStoreBackend> keyring = KeyringSecureStoreBackend::open();
    if (!keyring)
        return file;
    try {
        return std::make_unique<KeyringFileSecureStoreBackend>(std::move(keyring), std::move(file));
    } catch (const AppError& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[SecureStore] keeping the file: %1 %2").arg(error.message(), error.detail());
        // `file` may already have been handed to the failed constructor, so a new backend for the
        // same path is made.
        return std::make_unique<FileSecureStoreBackend>(defaultFilePath(), makePlainSecureStoreCodec());
    }
#endif
}

QString SecureStoreImpl::defaultDeviceIdFilePath()
{
    return AppPathService::applicationSupportDirectory() + QStringLiteral("/device_id.json");
}

std::unique_ptr<SecureStoreBackend> SecureStoreImpl::createDefaultDeviceIdCopy()
{
#ifdef _WIN32
    // Without a copy, read() treats the device identifier like any other key.
    return nullptr;
#else
    return std::make_unique<FileSecureStoreBackend>(defaultDeviceIdFilePath(), makePlainSecureStoreCodec());
#endif
}

SecureStoreImpl::SecureStoreImpl(PreferencesStore& legacyPreferences)
    : SecureStoreImpl(legacyPreferences, createDefaultBackend(), createDefaultDeviceIdCopy())
{}

// A null backend still gets the default one, so a caller can supply only a device identifier copy.
SecureStoreImpl::SecureStoreImpl(PreferencesStore& legacyPreferences, std::unique_ptr<SecureStoreBackend> backend,
                                 std::unique_ptr<SecureStoreBackend> deviceIdCopy)
    : m_backend(backend ? std::move(backend) : createDefaultBackend())
    , m_deviceIdCopy(std::move(deviceIdCopy))
    , m_legacy(&legacyPreferences)
{}

SecureStoreImpl::~SecureStoreImpl() = default;

PreferencesStore& SecureStoreImpl::legacy() const
{
    return *m_legacy;
}

std::optional<QString> SecureStoreImpl::read(const QString& key)
{
    if (key == SecureStoreKeys::deviceUuid && m_deviceIdCopy)
        return readDeviceId();
    return readStored(key);
}

std::optional<QString> SecureStoreImpl::readDeviceId()
{
    const QString& key = SecureStoreKeys::deviceUuid;
    std::optional<QString> kept;
    try {
        kept = m_deviceIdCopy->read(key);
    } catch (const AppError& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[SecureStore] the device identifier's copy is unreadable: %1").arg(error.detail());
    }
    // The copy wins. For example, if the copy holds "A" and the backend holds "B", the backend is
    // rewritten to "A" and "A" is returned. An empty or missing backend value is left alone.
    if (kept && !kept->isEmpty()) {
        // The first identifier, even when the backend holds one that a start
        // without the keyring made since.
        try {
            const std::optional<QString> stored = m_backend->read(key);
            if (stored && !stored->isEmpty() && stored != kept)
                m_backend->write(key, *kept);
        } catch (const AppError& error) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("[SecureStore] the store keeps another device identifier: %1").arg(error.detail());
        }
        return kept;
    }
    // If the copy is empty or unreadable, the backend or the legacy value is used. A non-empty
    // result seeds the copy, so the first identifier found becomes the fixed one. Errors from
    // readStored() here are not caught.
    std::optional<QString> stored = readStored(key);
    if (stored && !stored->isEmpty()) {
        try {
            m_deviceIdCopy->write(key, *stored);
        } catch (const AppError& error) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("[SecureStore] the device identifier has no copy: %1").arg(error.detail());
        }
    }
    return stored;
}

std::optional<QString> SecureStoreImpl::readStored(const QString& key)
{
    // A backend hit returns without looking at the preferences, so any plain copy left there is
    // ignored.
    if (auto value = m_backend->read(key))
        return value;
    PreferencesStore& preferences = legacy();
    const std::optional<QString> old = preferences.getString(key);
    if (!old)
        return std::nullopt;
    // The write comes before the remove. If the write throws, the plain value stays and the move
    // is tried again on the next read.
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
    // Only the device identifier is mirrored. An empty value removes the copy rather than storing
    // "", which matches readDeviceId()'s check for a non-empty copy.
    if (key != SecureStoreKeys::deviceUuid || !m_deviceIdCopy)
        return;
    try {
        if (value.isEmpty())
            m_deviceIdCopy->remove(key);
        else
            m_deviceIdCopy->write(key, value);
    } catch (const AppError& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[SecureStore] the device identifier's copy is not updated: %1").arg(error.detail());
    }
}

void SecureStoreImpl::remove(const QString& key)
{
    // If the backend throws, the preferences and the copy are left untouched.
    m_backend->remove(key);
    PreferencesStore& preferences = legacy();
    if (preferences.contains(key))
        preferences.remove(key);
    // Else the identifier would come back from its copy.
    if (key == SecureStoreKeys::deviceUuid && m_deviceIdCopy)
        m_deviceIdCopy->remove(key);
}

void SecureStoreImpl::clear()
{
    // The copy is cleared last, and a failure there is not caught.
    m_backend->clear();
    PreferencesStore& preferences = legacy();
    for (const QString& key : knownKeys()) {
        if (preferences.contains(key))
            preferences.remove(key);
    }
    if (m_deviceIdCopy)
        m_deviceIdCopy->clear();
}

} // namespace parlowen
