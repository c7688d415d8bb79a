#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace parlowen {

// Incremental SHA-256 through OpenSSL, which uses the processor's SHA
// instructions: the LAN transfer hashes every byte it moves, and
// QCryptographicHash's portable code runs at a tenth of that speed.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void addData(QByteArrayView data);
    // The 32-byte digest; the hash starts over afterwards.
    QByteArray result();
    // The digest as 64 lower-case hexadecimal characters; starts over too.
    QString hexResult();

    static QString hexOf(QByteArrayView data);

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
};

} // namespace parlowen
