/*
 * Computes SHA-1 digests with OpenSSL's EVP functions, in one call for bytes at hand or through a
 * stream fed in parts. The one-call form falls back to Qt's own hash when OpenSSL fails; the
 * stream has no fallback and remembers a failure until its result is taken.
 */
#include "torrent/Sha1.h"

#include <QCryptographicHash>
#include <openssl/evp.h>

namespace kestro {

QByteArray sha1(QByteArrayView bytes)
{
    QByteArray out(20, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(out.data()), &length,
                   EVP_sha1(), nullptr)
            == 1
        && length == 20)
        return out;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

Sha1Stream::Sha1Stream() : m_ctx(EVP_MD_CTX_new())
{
    m_failed = !m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha1(), nullptr) != 1;
}

Sha1Stream::~Sha1Stream()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha1Stream::add(QByteArrayView bytes)
{
    // After a failed step the short circuit skips the update, so a null context is not passed on.
    m_failed = m_failed || EVP_DigestUpdate(m_ctx, bytes.data(), size_t(bytes.size())) != 1;
}

QByteArray Sha1Stream::result()
{
    QByteArray out(20, Qt::Uninitialized);
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_ctx, reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != 20)
        out.clear();
    // Begins the next digest even after a failure, which then spoils only the digest it fell in.
    m_failed = !m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha1(), nullptr) != 1;
    return out;
}

} // namespace kestro
