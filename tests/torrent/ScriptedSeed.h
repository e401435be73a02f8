#pragma once

// A seed on 127.0.0.1 that the test scripts: it serves a torrent made in
// memory and can lie about some pieces, hold requests without answering,
// answer only the first pieces, or wait before it unchokes. It counts what
// it was asked and what it sent. It may also dial over uTP from the port
// number it listens on for TCP, as clients listening on one port for both do.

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

#include "torrent/Metainfo.h"
#include "torrent/UtpConnection.h"
#include "torrent/UtpMultiplexer.h"

namespace kestro::test {

// One file "payload.bin" of random bytes, cut into pieces of `pieceLength`.
inline TorrentMetainfo memoryTorrent(const QByteArray &content, qint64 pieceLength)
{
    TorrentMetainfo meta;
    meta.infoHash = QCryptographicHash::hash(content.left(64) + QByteArray::number(pieceLength), QCryptographicHash::Sha1);
    meta.id = QString::fromLatin1(meta.infoHash.toHex());
    meta.name = "payload.bin";
    meta.pieceLength = pieceLength;
    meta.totalLength = content.size();
    meta.files.append({"payload.bin", content.size(), 0});
    for (qint64 at = 0; at < content.size(); at += pieceLength)
        meta.pieceHashes += QCryptographicHash::hash(content.mid(at, pieceLength), QCryptographicHash::Sha1);
    return meta;
}

class ScriptedSeed : public QObject {
public:
    ScriptedSeed(const TorrentMetainfo &meta, QByteArray content) : m_meta(meta), m_content(std::move(content))
    {
        m_server.listen(QHostAddress::LocalHost);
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
        auto *s = new QTcpSocket(&m_server);  // the destructor finds it there
        take(s);
        s->connectToHost(QHostAddress::LocalHost, port);
    }

    // The same over uTP; the connection counts in utpOpen.
    void dialUtp(quint16 port)
    {
        if (!m_utp) {
            m_utp = new UtpMultiplexer(this);
            m_utp->start(QHostAddress::LocalHost, m_port);
        }
        openUtp(port);
    }

    // Stops taking TCP connections, and takes them again on the same port (uTP stays).
    void refuseTcp() { m_server.close(); }
    bool acceptTcp() { return m_server.listen(QHostAddress::LocalHost, m_port); }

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
    QSet<int> corrupt;            // pieces served with wrong bytes
    bool silent = false;          // takes requests, never answers
    bool silentOverUtp = false;   // the same, over uTP only
    bool silentOverTcp = false;   // the same, over TCP only
    bool hangUpTcp = false;       // closes TCP connections before its handshake
    int answerPieces = -1;        // when >= 0, answers only pieces below it
    int unchokeDelayMs = 0;
    std::optional<QByteArray> bitfield; // instead of one for every piece
    QByteArray peerId = QByteArray(20, 's');

    // What happened.
    int accepted = 0;     // connections taken
    int open = 0;         // of them still open
    int utpOpen = 0;      // uTP connections it opened, still open
    int requests = 0;
    int cancels = 0;
    int badBlocks = 0;    // blocks of corrupt pieces sent
    int utpBlocks = 0;    // blocks sent over uTP

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    void take(QTcpSocket *s)
    {
        ++open;
        // As real seeds do: a block is far below the loopback segment size.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            serve(s, s->readAll(), false, [s](const QByteArray &bytes) { s->write(bytes); });
        });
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

    void serve(QObject *link, const QByteArray &chunk, bool overUtp, const std::function<void(const QByteArray &)> &write)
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
            write(char(19) + QByteArray("BitTorrent protocol") + QByteArray(8, '\0') + m_meta.infoHash
                  + peerId + message(5, bitfield.value_or(bits)));
            const QByteArray unchoke = message(1, {});
            if (unchokeDelayMs > 0)
                QTimer::singleShot(unchokeDelayMs, link, [write, unchoke] { write(unchoke); });
            else
                write(unchoke);
        }
        while (in.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(in.constData());
            if (in.size() < qsizetype(4 + length))
                return;
            const QByteArray body = in.mid(4, length);
            in.remove(0, 4 + length);
            if (body.size() == 13 && body[0] == 8)
                ++cancels;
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
        }
    }

    TorrentMetainfo m_meta;
    QByteArray m_content;
    QTcpServer m_server;
    quint16 m_port = 0;
    UtpMultiplexer *m_utp = nullptr;
    QList<QPointer<UtpConnection>> m_utpLinks;
    QHash<QObject *, QByteArray> m_buffers;
    QSet<QObject *> m_greeted;
};

} // namespace kestro::test
