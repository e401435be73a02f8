// libFuzzer entry over the bencode reader, the metainfo parser and the
// magnet parser. Refusals are expected; any other exception, crash or
// sanitizer report is a finding.

#include "torrent/Bencode.h"
#include "torrent/Magnet.h"
#include "torrent/Metainfo.h"

#include <cstdint>
#include <cstdlib>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const BDecoded prefix = bencodeDecodePrefix(bytes);
        if (prefix.end < 0 || prefix.end > bytes.size())
            std::abort();
        bencodeText(prefix.value);
        // Whatever was read must write, and the writing read back. (Keys are
        // read as ISO 8859-1 and written as UTF-8, so non-ASCII keys grow.)
        const QByteArray once = bencodeEncode(prefix.value);
        if (bencodeDecodePrefix(once).end != once.size())
            std::abort();
    } catch (const FormatError &) {
    }
    try {
        const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(bytes);
        qint64 sum = 0;
        for (const MetainfoFile &f : m.files) {
            if (f.length < 0 || f.offset < 0 || f.offset + f.length > m.totalLength || f.path.isEmpty())
                std::abort();
            for (const QString &part : f.path.split(QLatin1Char('/')))
                if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
                    std::abort();
            sum += f.length;
        }
        if (sum > m.totalLength || m.pieceLength <= 0)
            std::abort();
    } catch (const FormatError &) {
    }
    try {
        TorrentMetainfo::fromInfoBytes(bytes, {});
    } catch (const FormatError &) {
    }
    try {
        parseMagnetLink(QString::fromUtf8(bytes));
    } catch (const MagnetLinkError &) {
    }
    return 0;
}
