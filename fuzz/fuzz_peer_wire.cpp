// The peer-wire message reader, fed as if the bytes came from a peer after
// its handshake. Input: the peer's byte stream after a valid handshake.

#include "fuzz/FuzzSupport.h"
#include "torrent/PeerConnection.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    const InfoHash infoHash = *InfoHash::fromBytes(QByteArray(20, 'i'));
    PeerConnection peer(QStringLiteral("127.0.0.1"), 6881, infoHash, QByteArray(20, 'p'), 37);
    QByteArray handshake;
    handshake.append(char(19)).append("BitTorrent protocol");
    handshake.append(QByteArray("\0\0\0\0\0\x10\0\0", 8));
    handshake.append(infoHash.bytes()).append(QByteArray(20, 'q'));
    peer.onBlock = [](PeerConnection *, int piece, qint64 begin, QByteArrayView) {
        FUZZ_CHECK(piece >= 0 && begin >= 0);
    };
    peer.onData(handshake);
    // Split the stream where it says, so that messages also arrive in pieces.
    const QByteArray stream = fuzz::bytesOf(data, size);
    const qsizetype cut = size ? qsizetype(data[0]) * 7 % (stream.size() + 1) : 0;
    peer.onData(stream.left(cut));
    if (!peer.isClosed())
        peer.onData(stream.mid(cut));
    peer.closeQuietly();
    return 0;
}
