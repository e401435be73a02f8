// uTP packets as received: the header reader and a connection's packet
// handling, without a socket underneath.

#include "fuzz/FuzzSupport.h"
#include "torrent/UtpConnection.h"
#include "torrent/UtpMultiplexer.h"

#include <QHostAddress>
#include <QtEndian>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    static UtpMultiplexer mux;
    UtpConnection connection(&mux, QHostAddress(QStringLiteral("127.0.0.1")), 6881, 100, UtpTimings{});
    // Datagrams of the input, each prefixed by its 2-byte length.
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(qFromBigEndian<quint16>(data + at), size - at - 2);
        const QByteArray datagram = fuzz::bytesOf(data + at + 2, length);
        utp::readHeader(datagram);
        connection.onPacket(datagram);
        at += 2 + length;
    }
    connection.shutdown();
    return 0;
}
