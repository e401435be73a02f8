#include "core/hls/HlsSegment.h"

#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>

namespace kestro {

namespace {

constexpr int kBlock = 16;

[[noreturn]] void failDecrypt()
{
    throw EngineError(uiText("errExtractionFailed"));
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

std::optional<std::pair<qint64, qint64>> byteRangeBounds(const QString &range)
{
    if (!range.startsWith(QLatin1String("bytes=")))
        return std::nullopt;
    const qsizetype dash = range.indexOf(QLatin1Char('-'), 6);
    bool okStart = false, okEnd = false;
    const qint64 start = QStringView(range).sliced(6, dash < 0 ? 0 : dash - 6).toLongLong(&okStart);
    const qint64 end = dash < 0 ? 0 : QStringView(range).sliced(dash + 1).toLongLong(&okEnd);
    if (!okStart || !okEnd || start < 0 || end < start)
        return std::nullopt;
    return std::make_pair(start, end);
}

std::optional<qint64> byteRangeLength(const QString &range)
{
    const auto bounds = byteRangeBounds(range);
    if (!bounds)
        return std::nullopt;
    return bounds->second - bounds->first + 1;
}

struct HlsDecryptor::Ctx {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> evp{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

HlsDecryptor::HlsDecryptor(const QByteArray &key, const HlsSegment &segment) : m_ctx(std::make_unique<Ctx>())
{
    const QByteArray iv = segment.iv ? *segment.iv : sequenceIv(segment.sequence);
    // A wrong-sized key or IV would make OpenSSL read past the buffer or
    // decrypt garbage; refuse instead.
    if (key.size() != kBlock || iv.size() != kBlock || !m_ctx->evp
        || EVP_DecryptInit_ex(m_ctx->evp.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData()))
            != 1)
        failDecrypt();
}

HlsDecryptor::~HlsDecryptor() = default;

QByteArray HlsDecryptor::update(QByteArrayView bytes)
{
    QByteArray out;
    // OpenSSL takes int lengths: feed large pieces in parts.
    constexpr qsizetype kPart = 1 << 20;
    for (qsizetype at = 0; at < bytes.size(); at += kPart) {
        const QByteArrayView part = bytes.sliced(at, std::min(kPart, bytes.size() - at));
        const qsizetype had = out.size();
        out.resize(had + part.size() + kBlock);
        int written = 0;
        if (EVP_DecryptUpdate(m_ctx->evp.get(), reinterpret_cast<unsigned char *>(out.data() + had), &written,
                              reinterpret_cast<const unsigned char *>(part.data()), int(part.size()))
            != 1)
            failDecrypt();
        out.resize(had + written);
    }
    m_fed += bytes.size();
    return out;
}

QByteArray HlsDecryptor::finish()
{
    if (m_fed == 0 || m_fed % kBlock != 0)
        failDecrypt();
    QByteArray out(kBlock, Qt::Uninitialized);
    int last = 0;
    if (EVP_DecryptFinal_ex(m_ctx->evp.get(), reinterpret_cast<unsigned char *>(out.data()), &last) != 1)
        failDecrypt();
    out.truncate(last);
    return out;
}

QByteArray decryptHlsSegment(const QByteArray &bytes, const QByteArray &key, const HlsSegment &segment)
{
    HlsDecryptor decryptor(key, segment);
    QByteArray out = decryptor.update(bytes);
    out += decryptor.finish();
    return out;
}

} // namespace kestro
