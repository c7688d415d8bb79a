#pragma once

#include "core/storage/secure_store.h"

#include "core/storage/secure_store_document.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace parlowen {

// Turns the stored document into the bytes on disk and back. seal/unseal
// throw AppError when the platform refuses.
class SecureStoreCodec {
public:
    virtual ~SecureStoreCodec() = default;
    virtual QString name() const = 0;
    virtual QByteArray seal(const QByteArray& plain) const = 0;
    virtual QByteArray unseal(const QByteArray& sealed) const = 0;
};

// Bytes as they are; the file's mode (0600) is the protection.
std::unique_ptr<SecureStoreCodec> makePlainSecureStoreCodec();
#ifdef _WIN32
// CryptProtectData/CryptUnprotectData with the current user's keys.
std::unique_ptr<SecureStoreCodec> makeDpapiSecureStoreCodec();
#endif

// A JSON object of text values in one file (a SecureStoreDocument), loaded on
// first use and kept in memory. Loading forces the file to owner read/write
// (0600) and its folder to owner only (0700), whatever an older build or
// another tool left. Every change replaces the whole file atomically
// (AtomicFile: synced, renamed, folder synced) with permissions owner
// read/write only, under a lock; a failed write throws AppError
// (SecureStore::kNotSavedMessage) and leaves both the file and the values in
// memory as they were.
// A file that cannot be unsealed or parsed is renamed aside
// (".corrupt-<timestamp>") and the store starts empty, so nothing is
// overwritten and the application keeps working (the user signs in again).
class FileSecureStoreBackend final : public SecureStoreBackend {
public:
    FileSecureStoreBackend(QString filePath, std::unique_ptr<SecureStoreCodec> codec);

    QString name() const override;
    QString filePath() const { return m_filePath; }

    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void clear() override;

    // The whole document, and its replacement (for joining it with another
    // store's copy).
    SecureStoreDocument document();
    void replaceAll(const SecureStoreDocument& document);
    // Deletes the file (its values live elsewhere now); false when it stays.
    bool discard();

private:
    void ensureLoadedLocked();
    // ensureLoadedLocked() for a change: a failure says the change is not kept.
    void loadForChangeLocked();
    void restrictPermissionsLocked();
    void moveAsideLocked(const QString& why);
    void saveLocked(const SecureStoreDocument& document);

    QMutex m_mutex;
    const QString m_filePath;
    std::unique_ptr<SecureStoreCodec> m_codec;
    bool m_loaded = false;
    SecureStoreDocument m_document;
};

} // namespace parlowen
