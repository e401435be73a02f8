// DHT answers to a get_peers query: values and nodes as a node sends them.

#include "fuzz/FuzzSupport.h"
#include "torrent/Bencode.h"
#include "torrent/DhtLookup.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    DhtLookup lookup(*InfoHash::fromBytes(QByteArray(20, 't')), [](const QStringList &peers) {
        for (const QString &peer : peers)
            FUZZ_CHECK(peer.contains(QLatin1Char(':')));
    });
    try {
        lookup.handleAnswer(bencodeDecode(fuzz::bytesOf(data, size)));
    } catch (const FormatError &) {
    }
    return 0;
}
