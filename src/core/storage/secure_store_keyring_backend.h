#pragma once

#ifndef _WIN32

#include "core/storage/secure_store.h"
#include "core/storage/secure_store_document.h"

#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parlowen {

// The protected values in the desktop's secret service (the keyring, through
// QtKeychain over libsecret): one keyring entry holds all of them as one
// SecureStoreDocument, loaded once and kept in memory, so reads never wait.
//
// QtKeychain's jobs are asynchronous and run on one process-wide worker
// thread. storeInBackground() only queues its job; the synchronous write(),
// remove() and clear() wait for theirs at most the time-out and throw
// AppError when the keyring does not confirm (the value in memory stays as it
// was). The application writes through KeyringFileSecureStoreBackend, which
// stores with storeInBackground() only, so its thread never waits for a
// keyring write (a keyring without a collection to write into asks the user
// for a password and holds the answer until they reply). Values never reach
// the log.
class KeyringSecureStoreBackend final : public SecureStoreBackend {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(5);
    // The keyring entry's service and key.
    static inline const QString kService = QStringLiteral("com.quorza.parlowen");
    static inline const QString kEntry = QStringLiteral("secure_store");

    // True when a session bus is there to ask; without one (a headless
    // machine) nothing is tried, so no bus is launched on the side.
    static bool sessionBusConfigured();

    // Reads the entry. Null when no secret service answers: no session bus,
    // no service on it, a refusal, or no answer within the time-out.
    static std::unique_ptr<KeyringSecureStoreBackend> open(QString service = kService,
                                                           std::chrono::milliseconds timeout = kDefaultTimeout);

    QString name() const override { return QStringLiteral("keyring"); }
    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void clear() override;

    // The entry as read at open() or last stored by write(), remove() or clear().
    SecureStoreDocument document();

    // Replaces the entry with `document` and reads it back, without waiting:
    // `done` runs on the keyring thread with true once the entry holds it,
    // or false with the reason (no value in it) on a refusal, a different
    // read-back or no answer within the time-out.
    void storeInBackground(SecureStoreDocument document, std::function<void(bool stored, QString why)> done);

private:
    KeyringSecureStoreBackend(QString service, std::chrono::milliseconds timeout, SecureStoreDocument document);
    void storeLocked(const SecureStoreDocument& next);

    QMutex m_mutex;
    const QString m_service;
    const std::chrono::milliseconds m_timeout;
    SecureStoreDocument m_document;
};

} // namespace parlowen

#endif
