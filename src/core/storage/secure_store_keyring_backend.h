#pragma once

#ifndef _WIN32

#include "core/storage/secure_store.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <chrono>
#include <memory>

namespace parlowen {

// The protected values in the desktop's secret service (the keyring, through
// QtKeychain over libsecret): one keyring entry holds all of them as one JSON
// object, loaded once and kept in memory, so reads never wait.
//
// QtKeychain's jobs are asynchronous; the store's interface is synchronous.
// Jobs therefore run on one process-wide worker thread and the caller waits
// for each at most the time-out: a write that the keyring does not confirm
// in time throws AppError (the value in memory stays as it was), so the UI
// thread is never held longer than that. Values never reach the log.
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

    // Adds the values that the keyring does not hold yet, in one write, and
    // reads the entry back to confirm. Throws AppError when either fails.
    // Returns how many values were added.
    int adoptMissing(const QMap<QString, QString>& values);

private:
    KeyringSecureStoreBackend(QString service, std::chrono::milliseconds timeout, QMap<QString, QString> values);
    void storeLocked(const QMap<QString, QString>& next);

    QMutex m_mutex;
    const QString m_service;
    const std::chrono::milliseconds m_timeout;
    QMap<QString, QString> m_values;
};

} // namespace parlowen

#endif
