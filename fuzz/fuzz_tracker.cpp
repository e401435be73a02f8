// Tracker answers: the HTTP answer's bencoded dictionary and the compact
// peer lists of HTTP and UDP answers.

#include "fuzz/FuzzSupport.h"
#include "torrent/Bencode.h"
#include "torrent/TrackerClient.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    for (const QString &peer : TrackerClient::compactPeers(bytes))
        FUZZ_CHECK(!peer.endsWith(QLatin1String(":0")));
    try {
        const BValue root = bencodeDecode(bytes);
        TrackerClient::parsePeers(root["peers"]);
    } catch (const FormatError &) {
    }
    return 0;
}
