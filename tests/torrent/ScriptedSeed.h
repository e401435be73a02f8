#pragma once

// A seed on a loopback address that the test scripts: it serves a torrent
// made in memory and can lie about some pieces, hold requests without
// answering, answer only the first pieces, wait before it unchokes or never
// unchoke, and serve (or lie about) the info dictionary over ut_metadata. It
// counts what it was asked and what it sent. It may also dial over uTP from
// the port number it listens on for TCP, as clients listening on one port for
// both do.

#include <QCryptographicHash>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <functional>

#include <qcoro/qcorotask.h>

#include "torrent/Bencode.h"
#include "torrent/Metainfo.h"
#include "torrent/UtpConnection.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro::test {

// One file "payload.bin" of random bytes, cut into pieces of `pieceLength`.
inline TorrentMetainfo memoryTorrent(const QByteArray &content, qint64 pieceLength)
{
    TorrentMetainfo meta;
    meta.infoHash = InfoHash::of(content.left(64) + QByteArray::number(pieceLength));
    meta.name = "payload.bin";
    meta.pieceLength = pieceLength;
    meta.totalLength = content.size();
    meta.files.append({"payload.bin", content.size(), 0});
    for (qint64 at = 0; at < content.size(); at += pieceLength)
        meta.pieceHashes += QCryptographicHash::hash(content.mid(at, pieceLength), QCryptographicHash::Sha1);
    return meta;
}

// Several files "pack/f00000.bin", ... of the given lengths, their bytes one
// after another in `content`.
inline TorrentMetainfo memoryTorrent(const QByteArray &content, qint64 pieceLength, const QList<qint64> &fileLengths)
{
    TorrentMetainfo meta = memoryTorrent(content, pieceLength);
    meta.name = "pack";
    meta.files.clear();
    qint64 offset = 0;
    for (qsizetype i = 0; i < fileLengths.size(); ++i) {
        meta.files.append({QStringLiteral("pack/f%1.bin").arg(i, 5, 10, QLatin1Char('0')), fileLengths[i], offset});
        offset += fileLengths[i];
    }
    return meta;
}

// A torrent of one file whose info dictionary is real, so that it can be
// fetched over ut_metadata: the metainfo and the dictionary's bytes.
inline std::pair<TorrentMetainfo, QByteArray> infoTorrent(const QByteArray &content, qint64 pieceLength)
{
    QByteArray hashes;
    for (qint64 at = 0; at < content.size(); at += pieceLength)
        hashes += QCryptographicHash::hash(content.mid(at, pieceLength), QCryptographicHash::Sha1);
    const QByteArray info = bencodeEncode(BValue(BDict{{"length", BValue(qint64(content.size()))},
                                                       {"name", BValue("payload.bin")},
                                                       {"piece length", BValue(pieceLength)},
                                                       {"pieces", BValue(hashes)}}));
    return {TorrentMetainfo::fromInfoBytes(info, {}), info};
}

class ScriptedSeed : public QObject {
public:
    // `host` may be any loopback address (127.0.0.2, ...), so that peers can be told apart by address.
    ScriptedSeed(const TorrentMetainfo &meta, QByteArray content, QHostAddress host = QHostAddress::LocalHost,
                 quint16 port = 0)
        : m_meta(meta), m_content(std::move(content)), m_host(host)
    {
        m_server.listen(m_host, port);
        m_port = m_server.serverPort();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++accepted;
                if (hangUpTcp) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                take(s);
            }
        });
    }

    // Opens a connection to a client that takes peers, from a new port each time.
    void dial(quint16 port)
    {
        auto *s = new QTcpSocket(&m_server); // the destructor finds it there
        take(s);
        s->bind(m_host);
        s->connectToHost(QHostAddress::LocalHost, port);
    }

    // The same over uTP; the connection counts in utpOpen.
    void dialUtp(quint16 port)
    {
        if (!m_utp) {
            m_utp = new UtpMultiplexer(this);
            m_utp->start(m_host, m_port);
        }
        openUtp(port);
    }

    // Takes uTP connections on the port number it listens on for TCP.
    void acceptUtp()
    {
        if (!m_utp) {
            m_utp = new UtpMultiplexer(this);
            m_utp->start(m_host, m_port);
        }
        m_utp->setAccepting(true);
        connect(m_utp, &UtpMultiplexer::incoming, this, [this](UtpConnection *c) {
            ++accepted;
            linkUtp(c);
        });
    }

    // Stops taking TCP connections, and takes them again on the same port (uTP stays).
    void refuseTcp() { m_server.close(); }
    bool acceptTcp() { return m_server.listen(m_host, m_port); }

    ~ScriptedSeed() override
    {
        // The sockets' handlers use members that are gone before the server.
        for (QTcpSocket *s : m_server.findChildren<QTcpSocket *>()) {
            s->disconnect();
            s->abort();
        }
        for (const QPointer<UtpConnection> &c : m_utpLinks)
            if (c)
                QObject::disconnect(c, nullptr, this, nullptr);
        delete m_utp;
    }

    // Behaviour, set before the download starts.
    QSet<int> corrupt;          // pieces served with wrong bytes
    bool silent = false;        // takes requests, never answers
    bool silentOverUtp = false; // the same, over uTP only
    bool silentOverTcp = false; // the same, over TCP only
    bool hangUpTcp = false;     // closes TCP connections before its handshake
    int answerPieces = -1;      // when >= 0, answers only pieces below it
    int unchokeDelayMs = 0;     // < 0: never unchokes
    // Correct blocks nobody asked for: after the unchoke on each
    // connection, and after each block that was asked for.
    int junkOnConnect = 0;
    int junkPerAnswer = 0;
    std::optional<QByteArray> bitfield; // instead of one for every piece
    QByteArray peerId = QByteArray(20, 's');
    bool newIdEachTime = false; // a fresh peer id on every connection
    // When set, the seed speaks the extension protocol and serves these
    // bytes as the info dictionary, after the delay; flipped when lying.
    QByteArray infoBytes;
    int metadataDelayMs = 0;
    bool lieAboutMetadata = false;

    // What happened.
    int accepted = 0; // connections taken
    int open = 0;     // of them still open
    int utpOpen = 0;  // uTP connections it opened, still open
    int requests = 0;
    int cancels = 0;
    int notInterested = 0; // "not interested" messages taken
    int badBlocks = 0;     // blocks of corrupt pieces sent
    int utpBlocks = 0;     // blocks sent over uTP
    int metadataSent = 0;  // ut_metadata pieces sent
    int junkSent = 0;

    QString address() const { return QStringLiteral("%1:%2").arg(m_host.toString()).arg(m_port); }
    quint16 port() const { return m_port; }

private:
    void take(QTcpSocket *s)
    {
        ++open;
        // As real seeds do: a block is far below the loopback segment size.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, s,
                [this, s] { serve(s, s->readAll(), false, [s](const QByteArray &bytes) { s->write(bytes); }); });
        connect(s, &QTcpSocket::disconnected, s, [this, s] {
            --open;
            m_buffers.remove(s);
            m_greeted.remove(s);
            s->deleteLater();
        });
    }

    QCoro::Task<void> openUtp(quint16 port)
    {
        QPointer<ScriptedSeed> self = this;
        QPointer<UtpMultiplexer> mux = m_utp;
        UtpConnection *c = nullptr;
        try {
            c = co_await mux->connect(QStringLiteral("127.0.0.1"), port);
        } catch (const std::exception &) {
            co_return;
        }
        if (!self)
            co_return;
        linkUtp(c);
    }

    void linkUtp(UtpConnection *c)
    {
        ++utpOpen;
        m_utpLinks << c;
        connect(c, &UtpConnection::dataReceived, this, [this, c](const QByteArray &bytes) {
            serve(c, bytes, true, [c](const QByteArray &out) { c->send(out); });
        });
        connect(c, &UtpConnection::streamEnded, this, [this, c] {
            --utpOpen;
            m_buffers.remove(c);
            m_greeted.remove(c);
        });
    }

    static QByteArray message(quint8 id, const QByteArray &payload)
    {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(payload.size() + 1), out.data());
        return out + char(id) + payload;
    }

    void serve(QObject *link, const QByteArray &chunk, bool overUtp,
               const std::function<void(const QByteArray &)> &write)
    {
        QByteArray &in = m_buffers[link];
        in += chunk;
        if (!m_greeted.contains(link)) {
            if (in.size() < 68)
                return;
            in.remove(0, 68);
            m_greeted.insert(link);
            const int n = int(m_meta.pieceCount());
            QByteArray bits((n + 7) / 8, '\0');
            for (int i = 0; i < n; ++i)
                bits[i / 8] = char(uchar(bits[i / 8]) | (0x80 >> (i % 8)));
            QByteArray reserved(8, '\0');
            if (!infoBytes.isEmpty())
                reserved[5] = 0x10;
            QByteArray id = peerId;
            if (newIdEachTime)
                id = QCryptographicHash::hash(peerId + QByteArray::number(++m_ids), QCryptographicHash::Sha1);
            write(char(19) + QByteArray("BitTorrent protocol") + reserved + m_meta.infoHash.bytes() + id
                  + message(5, bitfield.value_or(bits)));
            if (!infoBytes.isEmpty())
                write(message(20,
                              char(0)
                                  + bencodeEncode(BValue(BDict{{"m", BValue(BDict{{"ut_metadata", BValue(3)}})},
                                                               {"metadata_size", BValue(qint64(infoBytes.size()))}}))));
            const QByteArray unchoke = message(1, {});
            if (unchokeDelayMs < 0)
                ;
            else if (unchokeDelayMs > 0)
                QTimer::singleShot(unchokeDelayMs, link, [write, unchoke] { write(unchoke); });
            else
                write(unchoke);
            if (unchokeDelayMs >= 0)
                for (int i = 0; i < junkOnConnect; ++i)
                    write(junkBlock());
        }
        while (in.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(in.constData());
            if (in.size() < qsizetype(4 + length))
                return;
            const QByteArray body = in.mid(4, length);
            in.remove(0, 4 + length);
            if (body.size() == 13 && body[0] == 8)
                ++cancels;
            if (body.size() == 1 && body[0] == 3)
                ++notInterested;
            if (body.size() >= 2 && body[0] == 20)
                serveMetadata(link, body.mid(1), write);
            if (body.size() != 13 || body[0] != 6)
                continue;
            ++requests;
            const int index = int(qFromBigEndian<quint32>(body.constData() + 1));
            const quint32 begin = qFromBigEndian<quint32>(body.constData() + 5);
            const quint32 size = qFromBigEndian<quint32>(body.constData() + 9);
            if (silent || (overUtp ? silentOverUtp : silentOverTcp) || (answerPieces >= 0 && index >= answerPieces))
                continue;
            QByteArray data = m_content.mid(qsizetype(index) * m_meta.pieceLength + begin, size);
            if (corrupt.contains(index)) {
                for (char &c : data)
                    c = char(~c);
                ++badBlocks;
            }
            utpBlocks += overUtp;
            write(message(7, body.mid(1, 8) + data));
            for (int i = 0; i < junkPerAnswer; ++i)
                write(junkBlock());
        }
    }

    // The first block of the pieces in turn, with its right bytes.
    QByteArray junkBlock()
    {
        ++junkSent;
        const int index = int(m_junkCursor++ % m_meta.pieceCount());
        QByteArray head(8, '\0');
        qToBigEndian<quint32>(quint32(index), head.data());
        return message(
            7,
            head + m_content.mid(qsizetype(index) * m_meta.pieceLength, std::min<qint64>(16384, m_meta.pieceLength)));
    }

    // Extended messages: the client's handshake names its ut_metadata id;
    // requests to ours (3) are answered with the piece asked for.
    void serveMetadata(QObject *link, const QByteArray &body, const std::function<void(const QByteArray &)> &write)
    {
        try {
            if (body[0] == 0) {
                const BValue hs = bencodeDecode(body.mid(1));
                m_clientUtMetadata[link] = int(hs["m"]["ut_metadata"].toInt());
                return;
            }
            if (body[0] != 3 || infoBytes.isEmpty())
                return;
            const BValue ask = bencodeDecode(body.mid(1));
            if (ask["msg_type"].toInt() != 0)
                return;
            const qint64 piece = ask["piece"].toInt();
            QByteArray data = infoBytes.mid(piece * 16384, 16384);
            if (lieAboutMetadata)
                for (char &c : data)
                    c = char(~c);
            const QByteArray reply =
                message(20,
                        char(m_clientUtMetadata.value(link))
                            + bencodeEncode(BValue(BDict{{"msg_type", BValue(1)},
                                                         {"piece", BValue(piece)},
                                                         {"total_size", BValue(qint64(infoBytes.size()))}}))
                            + data);
            auto send = [this, write, reply] {
                ++metadataSent;
                write(reply);
            };
            if (metadataDelayMs > 0)
                QTimer::singleShot(metadataDelayMs, link, send);
            else
                send();
        } catch (const std::exception &) {
        }
    }

    TorrentMetainfo m_meta;
    QByteArray m_content;
    QHostAddress m_host;
    int m_ids = 0;
    qint64 m_junkCursor = 0;
    QHash<QObject *, int> m_clientUtMetadata;
    QTcpServer m_server;
    quint16 m_port = 0;
    UtpMultiplexer *m_utp = nullptr;
    QList<QPointer<UtpConnection>> m_utpLinks;
    QHash<QObject *, QByteArray> m_buffers;
    QSet<QObject *> m_greeted;
};

} // namespace kestro::test
