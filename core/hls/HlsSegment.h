#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace kestro {

// One entry of a media playlist (or its initialisation section).
struct HlsSegment {
    QString url;                   // absolute address
    std::optional<QString> range;  // "bytes=a-b" from a byte-range tag
    std::optional<QString> keyUri; // AES-128 key that applies; none when clear
    std::optional<QByteArray> iv;  // explicit IV of the key tag
    qint64 sequence = 0;           // media sequence number

    bool operator==(const HlsSegment &) const = default;
};

// The IV a segment without an explicit one uses: its sequence number as a
// 16-byte big-endian value.
QByteArray sequenceIv(qint64 sequence);

// The first and last byte of a "bytes=a-b" range, or none when the text is not one.
std::optional<std::pair<qint64, qint64>> byteRangeBounds(const QString &range);
// The length of a "bytes=a-b" range, or none when the text is not one.
std::optional<qint64> byteRangeLength(const QString &range);

// AES-128-CBC with PKCS#7 padding removed, fed in pieces as a segment
// arrives. Throws EngineError when the key or IV is not 16 bytes (at
// construction), or the data is not whole blocks with valid padding (at finish).
class HlsDecryptor {
public:
    HlsDecryptor(const QByteArray &key, const HlsSegment &segment);
    ~HlsDecryptor();
    HlsDecryptor(const HlsDecryptor &) = delete;
    HlsDecryptor &operator=(const HlsDecryptor &) = delete;

    QByteArray update(QByteArrayView bytes);
    QByteArray finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
    qint64 m_fed = 0;
};

// The whole of a segment at once, through HlsDecryptor.
QByteArray decryptHlsSegment(const QByteArray &bytes, const QByteArray &key, const HlsSegment &segment);

} // namespace kestro
