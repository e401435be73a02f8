#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <optional>

namespace kestro {

// Which local account holds the other end of a TCP connection on this
// machine. Loopback is open to every account, so a server that trusts its
// peers asks this before it answers.
class SocketOwner {
public:
    virtual ~SocketOwner() = default;
    // The uid owning the socket bound to `peer`:`peerPort` and connected to
    // `local`:`localPort`; none when the kernel lists no such socket (it
    // went away) or its table cannot be read.
    virtual std::optional<uint> ownerOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                        quint16 localPort) = 0;
    // The account this process runs as.
    virtual uint currentUser() const = 0;
};

// Reads the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6).
class ProcNetSocketOwner : public SocketOwner {
public:
    std::optional<uint> ownerOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                quint16 localPort) override;
    uint currentUser() const override;

    // The uid column of the row whose local end is peer:peerPort and whose
    // remote end is local:localPort, in one table's text; none without one.
    static std::optional<uint> findOwner(const QByteArray &table, const QHostAddress &peer, quint16 peerPort,
                                         const QHostAddress &local, quint16 localPort);
};

} // namespace kestro
