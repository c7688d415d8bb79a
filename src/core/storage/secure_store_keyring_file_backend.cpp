/*
 * Joins a keyring backend and a file backend into one store. State holds both, the current
 * document and the store bookkeeping under one mutex, and is held by shared_ptr so keyring
 * callbacks keep it alive after this backend is gone. Each change goes to the file synchronously,
 * then to the keyring with storeInBackground(), one store at a time, with changes made meanwhile
 * gathered into the next store. A confirmed store of the latest document deletes the file; a
 * refusal stops keyring stores and brings the file up to date. The constructor joins a leftover
 * file with the keyring's entry.
 */
#ifndef _WIN32

#include "core/storage/secure_store_keyring_file_backend.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/storage/secure_store_document.h"
#include "core/storage/secure_store_file_backend.h"
#include "core/storage/secure_store_keyring_backend.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace parlowen {

// enable_shared_from_this lets storeLocked() hand the callback a strong reference.
struct KeyringFileSecureStoreBackend::State : std::enable_shared_from_this<State> {
    // Untried: no store confirmed yet; Keeps: the last store was confirmed; Refused: a store
    // failed and no more are sent.
    enum class Keyring { Untried, Keeps, Refused };

    QMutex mutex;
    std::unique_ptr<KeyringSecureStoreBackend> keyring;
    std::unique_ptr<FileSecureStoreBackend> file;
    SecureStoreDocument document;
    Keyring keyringState = Keyring::Untried;
    // After three changes generation is 3; fileGeneration 2 means the file misses the latest one.
    quint64 generation = 0;     // of `document`
    quint64 fileGeneration = 0; // the document the file holds
    bool fileExists = false;
    bool storing = false;
    bool storeAgain = false;

    // Throws, leaving document untouched, only when the file fails and the keyring has not
    // confirmed a store. While it Keeps, a failed file write is accepted and fileGeneration falls
    // behind, so a later refusal rewrites the file.
    void changeLocked(const SecureStoreDocument& next)
    {
        bool inFile = false;
        try {
            file->replaceAll(next);
            inFile = true;
        } catch (const AppError& error) {
            if (keyringState != Keyring::Keeps)
                throw;
            qCWarning(lcStorage).noquote()
                << QStringLiteral("[SecureStore] the file cannot take the change; the keyring alone will: %1")
                       .arg(error.detail());
        }
        document = next;
        ++generation;
        if (inFile) {
            fileGeneration = generation;
            fileExists = true;
        }
        // Untried still stores, since the keyring may yet confirm.
        if (keyringState != Keyring::Refused)
            storeLocked();
    }

    void storeLocked()
    {
        // While a store is out, changes only set storeAgain: with generation 1 in flight, changes
        // 2 and 3 lead to one store of generation 3.
        if (storing) {
            storeAgain = true;
            return;
        }
        storing = true;
        const quint64 sent = generation;
        // The captured self keeps State alive while the job is pending.
        keyring->storeInBackground(document, [self = shared_from_this(), sent](bool stored, const QString& why) {
            self->answered(sent, stored, why);
        });
    }

    // On the keyring thread.
    void answered(quint64 sent, bool stored, const QString& why)
    {
        QMutexLocker lock(&mutex);
        storing = false;
        if (!stored) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("[SecureStore] the keyring did not keep the values (%1); using the file").arg(why);
            keyringState = Keyring::Refused;
            storeAgain = false;
            // The file already holds the latest document, so nothing is written.
            if (fileGeneration == generation)
                return;
            try {
                file->replaceAll(document);
                fileGeneration = generation;
                fileExists = true;
            } catch (const AppError& error) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("[SecureStore] neither the keyring nor the file keeps the latest values: %1")
                           .arg(error.detail());
            }
            return;
        }
        if (keyringState != Keyring::Keeps)
            qCDebug(lcStorage, "[SecureStore] the keyring keeps the values");
        keyringState = Keyring::Keeps;
        // A newer document is sent before the file is deleted, so the file stays until the current
        // generation is confirmed.
        if (storeAgain) {
            storeAgain = false;
            storeLocked();
            return;
        }
        // Only a confirmed store of the current document, with a file present, deletes the file.
        if (sent != generation || !fileExists)
            return;
        // A failed delete leaves fileExists true, so the next confirmed store tries again.
        if (file->discard())
            fileExists = false;
        else
            qCWarning(lcStorage, "[SecureStore] the keyring holds the values but the file cannot be deleted");
    }
};

KeyringFileSecureStoreBackend::KeyringFileSecureStoreBackend(std::unique_ptr<KeyringSecureStoreBackend> keyring,
                                                             std::unique_ptr<FileSecureStoreBackend> file)
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.keyring = std::move(keyring);
    state.file = std::move(file);
    const SecureStoreDocument inKeyring = state.keyring->document();
    state.document = inKeyring;
    // No file: the keyring's copy stands alone.
    if (!QFileInfo(state.file->filePath()).isFile())
        return;
    // Written while the keyring was away (or not yet confirmed by it): on
    // equal times the file's copy wins, since an older build kept a file
    // beside a working keyring only for that.
    const SecureStoreDocument inFile = state.file->document();
    // The keyring's copy is `other` and the file's is `preferred`.
    const SecureStoreDocument joined = SecureStoreDocument::merge(inKeyring, inFile);
    state.document = joined;
    state.fileExists = true;
    QMutexLocker lock(&state.mutex);
    // The file adds nothing to the keyring's copy, so it is deleted without a store.
    if (joined == inKeyring) {
        if (state.file->discard())
            state.fileExists = false;
        return;
    }
    // The file is brought up to the joined values, so it holds them if the keyring later refuses.
    if (joined != inFile) {
        try {
            state.file->replaceAll(joined);
        } catch (const AppError& error) {
            // Joined again from both copies at the next start.
            qCWarning(lcStorage).noquote()
                << QStringLiteral("[SecureStore] cannot update the file: %1").arg(error.detail());
        }
    }
    qCDebug(lcStorage, "[SecureStore] joining the file's values with the keyring's");
    // Generation 0 is sent, so once confirmed the file is deleted.
    state.storeLocked();
}

KeyringFileSecureStoreBackend::~KeyringFileSecureStoreBackend() = default;

QString KeyringFileSecureStoreBackend::name() const
{
    QMutexLocker lock(&m_state->mutex);
    // Reports "file" only after a refusal; Untried counts as keyring.
    return m_state->keyringState == State::Keyring::Refused ? QStringLiteral("file") : QStringLiteral("keyring");
}

std::optional<QString> KeyringFileSecureStoreBackend::read(const QString& key)
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->document.value(key);
}

void KeyringFileSecureStoreBackend::write(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_state->mutex);
    SecureStoreDocument next = m_state->document;
    // An unchanged value reaches neither the file nor the keyring.
    if (next.set(key, value))
        m_state->changeLocked(next);
}

void KeyringFileSecureStoreBackend::remove(const QString& key)
{
    QMutexLocker lock(&m_state->mutex);
    SecureStoreDocument next = m_state->document;
    if (next.remove(key))
        m_state->changeLocked(next);
}

void KeyringFileSecureStoreBackend::clear()
{
    QMutexLocker lock(&m_state->mutex);
    SecureStoreDocument next = m_state->document;
    next.clear();
    // Always goes through changeLocked(), even when already empty.
    m_state->changeLocked(next);
}

} // namespace parlowen

#endif
