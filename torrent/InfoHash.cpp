/*
 * Makes info-hashes from raw info bytes, from 20 ready bytes, and from hex or base32 text. Each
 * reader checks the length first and gives none for a wrong length or a foreign character, so a
 * hash made here holds exactly 20 bytes.
 */
#include "torrent/InfoHash.h"

#include "core/engine/HttpHeaders.h"
#include "torrent/Sha1.h"

namespace kestro {

InfoHash InfoHash::of(QByteArrayView rawInfo)
{
    return InfoHash(sha1(rawInfo));
}

std::optional<InfoHash> InfoHash::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() != kSize)
        return std::nullopt;
    return InfoHash(bytes.toByteArray());
}

std::optional<InfoHash> InfoHash::fromHex(QStringView hex)
{
    if (hex.size() != 2 * kSize)
        return std::nullopt;
    // The range is checked before the narrowing to char, which would turn U+0141 into "A".
    const auto nibble = [](QChar c) { return c.unicode() < 0x80 ? http::hexDigit(char(c.unicode())) : -1; };
    QByteArray out(kSize, '\0');
    for (qsizetype k = 0; k < kSize; ++k) {
        const int hi = nibble(hex[2 * k]), lo = nibble(hex[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[k] = char(hi << 4 | lo);
    }
    return InfoHash(out);
}

std::optional<InfoHash> InfoHash::fromBase32(QStringView base32)
{
    if (base32.size() != 32)
        return std::nullopt;
    QByteArray out;
    quint32 bits = 0;
    int count = 0;
    for (const QChar c : base32) {
        const char16_t u = c.toUpper().unicode();
        int value = -1;
        if (u >= 'A' && u <= 'Z')
            value = u - 'A';
        else if (u >= '2' && u <= '7')
            value = u - '2' + 26;
        if (value < 0)
            return std::nullopt;
        bits = (bits << 5) | quint32(value);
        // `count` is how many low bits of `bits` are not written yet. "AB" gives 0 and 1: ten
        // bits, so one zero byte goes out and two bits stay. 32 characters come out even at 160
        // bits.
        count += 5;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xff);
        }
    }
    return InfoHash(out);
}

} // namespace kestro
