/*
 * Finds which account holds the far end of a local TCP connection by searching the kernel's socket
 * tables as text. ownerOf reads the tables afresh on each call and passes each one's text to
 * findOwner, which parses both ends of a row and returns the first match's uid. Unreadable tables
 * and malformed rows are skipped, so failure shows only as an empty result.
 */
#include "platform/SocketOwner.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <unistd.h>

namespace kestro {

namespace {

// The table prints each 32-bit word of an address as the host reads it in
// memory, so the bytes come back through the native order.
std::optional<QHostAddress> parseAddress(const QByteArray &hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    quint8 bytes[16] = {};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8)
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    return QHostAddress(bytes);
}

std::optional<std::pair<QHostAddress, quint16>> parseEnd(const QByteArray &field)
{
    const qsizetype colon = field.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const std::optional<QHostAddress> address = parseAddress(field.left(colon));
    bool ok = false;
    const uint port = field.mid(colon + 1).toUInt(&ok, 16);
    if (!address || !ok || port > 0xffff)
        return std::nullopt;
    return std::pair{*address, quint16(port)};
}

// An IPv4 peer may sit on an IPv6 socket (::ffff:a.b.c.d).
bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

} // namespace

std::optional<uint> ProcNetSocketOwner::findOwner(const QByteArray &table, const QHostAddress &peer, quint16 peerPort,
                                                  const QHostAddress &local, quint16 localPort)
{
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Also skips the empty piece after the last newline, and keeps fields[7] in range.
        if (fields.size() < 8)
            continue;
        // A loopback connection has a row for each of its two sockets, with the ends swapped;
        // requiring the row's own end to be the peer avoids returning this side's uid.
        const auto own = parseEnd(fields[1]);
        const auto remote = parseEnd(fields[2]);
        if (!own || !remote || own->second != peerPort || remote->second != localPort || !sameAddress(own->first, peer)
            || !sameAddress(remote->first, local))
            continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

std::optional<uint> ProcNetSocketOwner::ownerOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                                quint16 localPort)
{
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Tests whether a uid was found, not its value, so root's 0 counts as an answer.
        if (const auto uid = findOwner(file.readAll(), peer, peerPort, local, localPort))
            return uid;
    }
    return std::nullopt;
}

uint ProcNetSocketOwner::currentUser() const
{
    return uint(::getuid());
}

} // namespace kestro
