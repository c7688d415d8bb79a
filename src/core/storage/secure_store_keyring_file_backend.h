#pragma once

#ifndef _WIN32

#include "core/storage/secure_store.h"

#include <memory>

namespace parlowen {

class FileSecureStoreBackend;
class KeyringSecureStoreBackend;

// The desktop's store: the keyring, with the owner-only file as its journal
// and its fallback. A secret service that answers reads may still be unable
// to keep a write (an on-demand keyring without a login collection, an SSH
// session), or hold it behind a password prompt; the caller's thread
// therefore never waits for the keyring.
//
// Every change lands in memory and, synchronously, in the file; the keyring
// gets the whole document in the background, and once it has confirmed the
// latest one (read back) the file goes. A keyring that refuses or does not
// answer in time is not asked again in this run: the file keeps serving. A
// change that the file cannot take throws AppError
// (SecureStore::kNotSavedMessage) unless the keyring has already kept a
// write in this run, and leaves the values as they were.
//
// At the start, a file left beside the keyring (written while it was away)
// is joined with the keyring's copy key by key, the later write winning, and
// the result goes back into the keyring before the file goes.
class KeyringFileSecureStoreBackend final : public SecureStoreBackend {
public:
    // Throws AppError when the file cannot be read.
    KeyringFileSecureStoreBackend(std::unique_ptr<KeyringSecureStoreBackend> keyring,
                                  std::unique_ptr<FileSecureStoreBackend> file);
    ~KeyringFileSecureStoreBackend() override;

    // "keyring" until the keyring fails a write, "file" from then on.
    QString name() const override;
    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    void clear() override;

private:
    struct State;
    // Shared with the keyring's pending answers, which may come after this
    // object has gone (they then still drop the file or fill it).
    std::shared_ptr<State> m_state;
};

} // namespace parlowen

#endif
