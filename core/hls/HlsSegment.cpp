#include "core/hls/HlsSegment.h"

#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <memory>
#include <openssl/evp.h>

namespace kestro {

namespace {

constexpr int kBlock = 16;

[[noreturn]] void failDecrypt()
{
    throw EngineError(tr("errExtractionFailed"));
}

} // namespace

QByteArray sequenceIv(qint64 sequence)
{
    QByteArray iv(kBlock, '\0');
    auto value = static_cast<quint64>(sequence);
    for (int i = kBlock - 1; i >= kBlock - 8; --i) {
        iv[i] = char(value & 0xff);
        value >>= 8;
    }
    return iv;
}

QByteArray decryptHlsSegment(const QByteArray &bytes, const QByteArray &key, const HlsSegment &segment)
{
    const QByteArray iv = segment.iv ? *segment.iv : sequenceIv(segment.sequence);
    // A wrong-sized key or IV would make OpenSSL read past the buffer or
    // decrypt garbage; refuse instead.
    if (key.size() != kBlock || iv.size() != kBlock || bytes.isEmpty() || bytes.size() % kBlock != 0)
        failDecrypt();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                   reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
        failDecrypt();

    QByteArray out(bytes.size() + kBlock, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_DecryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), dst + written, &last) != 1)
        failDecrypt();
    out.truncate(written + last);
    return out;
}

} // namespace kestro
