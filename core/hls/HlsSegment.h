#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestro {

// One entry of a media playlist (or its initialisation section).
struct HlsSegment {
    QString url;                      // absolute address
    std::optional<QString> range;     // "bytes=a-b" from a byte-range tag
    std::optional<QString> keyUri;    // AES-128 key that applies; none when clear
    std::optional<QByteArray> iv;     // explicit IV of the key tag
    qint64 sequence = 0;              // media sequence number

    bool operator==(const HlsSegment &) const = default;
};

// The IV a segment without an explicit one uses: its sequence number as a
// 16-byte big-endian value.
QByteArray sequenceIv(qint64 sequence);

// AES-128-CBC with PKCS#7 padding removed. Throws EngineError when the key or
// IV is not 16 bytes, or the data is not whole blocks with valid padding.
QByteArray decryptHlsSegment(const QByteArray &bytes, const QByteArray &key, const HlsSegment &segment);

} // namespace kestro
