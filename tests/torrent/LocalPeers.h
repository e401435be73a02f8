#pragma once

// Real BitTorrent peers on 127.0.0.1 for the service and controller tests:
// content with its .torrent (mktorrent), opentracker with a whitelist, a
// libtorrent seed or DHT node (peers.py) and a transmission-cli seed. Every
// child is started here and killed by its own process id, with time bounds.

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

#include "tests/support/TestFiles.h"
#include "torrent/Metainfo.h"

namespace kestro::test {

inline QString firstMissingTool(const QStringList &tools)
{
    for (const QString &t : tools)
        if (QStandardPaths::findExecutable(t).isEmpty())
            return t;
    return {};
}

inline bool hasLibtorrent()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {"-c", "import libtorrent"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A port free for both TCP and UDP on 127.0.0.1 right now.
inline quint16 freeLocalPort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
            return tcp.serverPort();
    }
    return 0;
}

inline QString trackerUrl(const QString &scheme, quint16 port)
{
    return QStringLiteral("%1://127.0.0.1:%2/announce").arg(scheme).arg(port);
}

// Files under a folder "pack" (or one file alone) and their .torrent.
struct SeedContent {
    QTemporaryDir dir;
    QString source; // what the seeds serve from
    QString torrentFile;
    TorrentMetainfo meta;
    QMap<QString, QByteArray> files; // metainfo path -> bytes

    bool make(const QList<QPair<QString, qint64>> &layout, const QStringList &trackers, bool multi = true,
              int pieceLog2 = 15)
    {
        // opentracker changes its root into this folder and must read it.
        QFile::setPermissions(dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                  | QFileDevice::ExeGroup);
        source = dir.filePath("seed");
        QRandomGenerator gen(quint32(layout.size() * 7919 + pieceLog2));
        for (const auto &[name, size] : layout) {
            const QString rel = multi ? "pack/" + name : name;
            QByteArray bytes(size, '\0');
            for (auto &c : bytes)
                c = char(gen.bounded(256));
            files[rel] = bytes;
            writeFile(source + "/" + rel, bytes);
        }
        torrentFile = dir.filePath("t.torrent");
        QStringList args{"-l", QString::number(pieceLog2), "-o", torrentFile};
        for (const QString &t : trackers)
            args << "-a" << t;
        args << source + "/" + (multi ? QStringLiteral("pack") : layout[0].first);
        QProcess mk;
        mk.start("mktorrent", args);
        if (!mk.waitForFinished(30000) || mk.exitCode() != 0)
            return false;
        meta = TorrentMetainfo::parseTorrentFile(readFile(torrentFile));
        return true;
    }

    // The first path whose bytes differ under `folder`, or empty when all match.
    QString firstDifference(const QString &folder) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (readFile(folder + "/" + it.key()) != it.value())
                return it.key();
        return {};
    }
};

// One child process, killed by its process id when stopped or destroyed.
class LocalPeer {
public:
    ~LocalPeer() { stop(); }
    quint16 port = 0;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray output() const { return m_output; }

    // opentracker on `trackerPort` for HTTP and UDP (the port the .torrent
    // names, from freeLocalPort), tracking only the content's hash.
    bool startTracker(const SeedContent &content, quint16 trackerPort)
    {
        port = trackerPort;
        writeFile(content.dir.filePath("whitelist"), content.meta.infoHash.hex().toLatin1() + "\n");
        const QString p = QString::number(port);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("opentracker",
                        {"-i", "127.0.0.1", "-p", p, "-P", p, "-d", content.dir.path(), "-w", "/whitelist"});
        if (!m_process.waitForStarted(5000))
            return false;
        // Ready once it answers on TCP.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && running()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // peers.py: "seed TORRENT DIR [--dht H:P]" or "dht-node"; it prints its port.
    bool startLibtorrent(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{qEnvironmentVariable("KESTRO_SOURCE_DIR", ".") + "/tests/torrent/peers.py"} + args);
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            if (clock.elapsed() > 20000 || !running())
                return false;
            m_process.waitForReadyRead(100);
        }
        port = quint16(QJsonDocument::fromJson(m_process.readLine()).object().value("port").toInt());
        return port != 0;
    }
    bool startLibtorrentSeed(const SeedContent &content, const QString &dhtNode = {})
    {
        QStringList args{"seed", content.torrentFile, content.source};
        if (!dhtNode.isEmpty())
            args << "--dht" << dhtNode;
        return startLibtorrent(args);
    }

    // uploadKBps > 0 slows the seed, so that a test can act mid-download.
    bool startTransmissionSeed(const SeedContent &content, const QString &configDir, int uploadKBps = 0)
    {
        port = freeLocalPort();
        QDir().mkpath(configDir);
        const QString settings = QString(R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
            "port-forwarding-enabled": false, "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1",
            "peer-port": %1, "utp-enabled": true, "encryption": 0, "rpc-enabled": false,
            "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false, "message-level": 1,
            "speed-limit-up": %2, "speed-limit-up-enabled": %3})")
                                     .arg(port)
                                     .arg(uploadKBps)
                                     .arg(uploadKBps > 0 ? "true" : "false");
        writeFile(configDir + "/settings.json", settings.toUtf8());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            "transmission-cli",
            {"-g", configDir, "-w", content.source, "-p", QString::number(port), "-et", "-M", content.torrentFile});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && running()) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
            if (m_output.contains("Seeding"))
                return true;
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace kestro::test
