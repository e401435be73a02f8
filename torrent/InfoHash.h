#pragma once

// The 20-byte SHA-1 that names a torrent: raw bytes in the peer handshake,
// to trackers and to the DHT; 40 lower-case hex digits in item ids, file
// names and links. It keys maps and sets.

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <optional>

namespace kestro {

class InfoHash {
public:
    static constexpr qsizetype kSize = 20;

    // None: equal only to another none.
    InfoHash() = default;
    // The hash of an info dictionary's exact bytes.
    static InfoHash of(QByteArrayView rawInfo);
    // Exactly 20 bytes, else none.
    static std::optional<InfoHash> fromBytes(QByteArrayView bytes);
    // Exactly 40 hex digits of either case, else none.
    static std::optional<InfoHash> fromHex(QStringView hex);
    // Exactly 32 base32 characters of either case, else none.
    static std::optional<InfoHash> fromBase32(QStringView base32);

    bool isNull() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    // 40 lower-case hex digits; empty for none.
    QString hex() const { return QString::fromLatin1(m_bytes.toHex()); }

    friend bool operator==(const InfoHash &a, const InfoHash &b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const InfoHash &a, const InfoHash &b) { return !(a == b); }
    friend size_t qHash(const InfoHash &hash, size_t seed = 0) { return qHash(hash.m_bytes, seed); }

private:
    explicit InfoHash(QByteArray bytes) : m_bytes(std::move(bytes)) { }

    QByteArray m_bytes;
};

} // namespace kestro
