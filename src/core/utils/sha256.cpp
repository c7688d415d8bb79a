/*
 * Computes SHA-256 incrementally through OpenSSL's EVP digest interface; each result resets the
 * context so the same object can hash again.
 */
#include "core/utils/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace parlowen {

namespace {

void startOver(EVP_MD_CTX* context)
{
    // Throws instead of leaving an unusable context.
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

} // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    startOver(m_context.get());
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::addData(QByteArrayView data)
{
    // Empty views are skipped before reaching OpenSSL.
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size()));
}

QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
    // Trims the buffer to the length OpenSSL reports writing.
    digest.resize(int(length));
    startOver(m_context.get());
    return digest;
}

QString Sha256::hexResult()
{
    return QString::fromLatin1(result().toHex());
}

QString Sha256::hexOf(QByteArrayView data)
{
    // A fresh object per call, so no state is shared between calls.
    Sha256 hash;
    hash.addData(data);
    return hash.hexResult();
}

} // namespace parlowen
