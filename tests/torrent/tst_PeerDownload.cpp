// Downloads from real peers on 127.0.0.1: a fresh transmission-cli, aria2c
// or libtorrent seed per test, each started and stopped here by process id.
// The test binary doubles as the downloader child for the SIGKILL case.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>

#include "tests/torrent/LocalPeers.h"
#include "torrent/Metainfo.h"
#include "torrent/PeerWireDownload.h"

using namespace kestro;

namespace {

// The fixed seed makes every run produce the same bytes. Whole 32-bit words are filled first, then
// the loop adds the size % 4 bytes left over: 700001 bytes are 175000 words plus one single byte.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray out(size, '\0');
    QRandomGenerator gen(seed);
    // The second argument counts quint32 values, not bytes; passing size here would write past the
    // end of the buffer.
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// Creates missing parent folders first. A failed open or a short write gives false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing file reads as empty, just like an empty one. killedAndRestarted relies on this while
// it polls for a resume file that may not exist yet.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Content on disk plus its .torrent, made with mktorrent (no tracker).
struct Content {
    // Removed with everything in it when Content is destroyed. Declare Content before any Seed
    // that serves from it, so the seed is killed before its folder goes.
    QTemporaryDir dir;
    QString source; // folder holding the content as the seed sees it
    QString torrentFile;
    TorrentMetainfo meta;
    // The keys must equal the paths in the metainfo, "pack/" included, because fromSeed also uses
    // them as paths under the output folder and compares them with the deselected names.
    QMap<QString, QByteArray> files; // metainfo path -> bytes

    // files: relative paths under a folder "pack" (multi-file), or one name alone.
    bool make(const QList<QPair<QString, qint64>> &layout, int pieceLog2, bool multi)
    {
        source = dir.filePath("seed");
        quint32 seed = 1;
        for (const auto &[name, size] : layout) {
            const QString rel = multi ? "pack/" + name : name;
            // Each file gets its own generator seed, so bytes written into the wrong file show up
            // as a difference.
            files[rel] = randomBytes(size, seed++);
            if (!writeFile(source + "/" + rel, files[rel]))
                return false;
        }
        torrentFile = dir.filePath("t.torrent");
        QProcess mk;
        // mktorrent takes the piece length as a power of two: 18 means 262144 bytes. With multi
        // the folder "pack" is hashed, otherwise only the first layout entry.
        mk.start("mktorrent",
                 {"-l", QString::number(pieceLog2), "-o", torrentFile,
                  source + "/" + (multi ? QString("pack") : layout[0].first)});
        if (!mk.waitForFinished(30000) || mk.exitCode() != 0)
            return false;
        meta = TorrentMetainfo::parseTorrentFile(readFile(torrentFile));
        return true;
    }
};

// One seeding peer process, killed by its own process id at the end.
class Seed {
public:
    ~Seed() { stop(); }
    // Zero until one of the start methods picks a port; launch refuses to run with zero.
    quint16 port = 0;

    // An upload limit of 0 means unlimited. Two seeds of the same content need different work
    // folders, since the settings file lives under workDir.
    bool startTransmission(const Content &content, const QString &workDir, int uploadLimitKBps = 0)
    {
        port = test::freeLocalPort();
        const QString config = workDir + "/tr-config";
        QDir().mkpath(config);
        // The limit fills both speed fields: 1500 gives "speed-limit-up": 1500 with the switch
        // true, 0 leaves the switch false.
        const QString settings = QString(R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
            "port-forwarding-enabled": false, "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1",
            "peer-port": %1, "utp-enabled": true, "encryption": 0, "rpc-enabled": false,
            "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false,
            "speed-limit-up": %2, "speed-limit-up-enabled": %3, "message-level": 1})")
                                     .arg(port)
                                     .arg(uploadLimitKBps)
                                     .arg(uploadLimitKBps > 0 ? "true" : "false");
        if (!writeFile(config + "/settings.json", settings.toUtf8()))
            return false;
        // The working folder is the one that already holds the content, so the client finds the
        // data complete and goes on to seed. "Seeding" in its output is the sign launch waits for.
        return launch(
            "transmission-cli",
            {"-g", config, "-w", content.source, "-p", QString::number(port), "-et", "-M", content.torrentFile},
            "Seeding");
    }

    bool startAria2(const Content &content)
    {
        port = test::freeLocalPort();
        // A ratio of 0.0 keeps aria2c seeding whatever it has uploaded. "SEED(" is part of its
        // progress summary, so the one-second summary interval decides how soon launch can see it.
        return launch("aria2c",
                      {"--no-conf", "--seed-ratio=0.0", "--check-integrity=true", "--bt-seed-unverified=false",
                       "--listen-port=" + QString::number(port), "--enable-dht=false", "--enable-dht6=false",
                       "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--interface=127.0.0.1",
                       "--disable-ipv6=true", "--summary-interval=1", "--console-log-level=warn", "-d", content.source,
                       content.torrentFile},
                      "SEED(");
    }

    QString address() const { return "127.0.0.1:" + QString::number(port); }

    void stop()
    {
        // A process that is not running has id 0, and kill(0, ...) would signal the whole process
        // group of the test. The check also lets stop be called twice or before any start.
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            // Waits until the process is really gone, so its port and files are released before
            // the test goes on.
            m_process.waitForFinished(5000);
        }
    }

private:
    // Returns true once readyWord has appeared in the output. It gives up when the process exits
    // or 30 seconds have passed, and then logs the end of the output.
    bool launch(const QString &program, const QStringList &args, const QByteArray &readyWord)
    {
        if (!port)
            return false;
        // Joins stdout and stderr, so the ready word is found on whichever stream the program
        // prints it.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && m_process.state() == QProcess::Running) {
            // The short wait lets the loop look at the clock and the process state again even when
            // nothing is printed.
            m_process.waitForReadyRead(100);
            // Output is gathered rather than searched chunk by chunk, because the ready word may
            // be split over two reads.
            output += m_process.readAll();
            if (output.contains(readyWord))
                return true;
        }
        qWarning() << program << "did not start seeding:" << output.right(500);
        return false;
    }

    QProcess m_process;
};

// Stops at the first tool not found on the PATH and names it in *missing, which is left untouched
// when all are there.
bool haveTools(const QStringList &tools, QString *missing)
{
    for (const QString &t : tools)
        if (QStandardPaths::findExecutable(t).isEmpty()) {
            *missing = t;
            return false;
        }
    return true;
}

// A macro because QSKIP returns from the function it stands in: inside a helper it would leave
// only the helper, and the test would run on.
#define REQUIRE_TOOLS(...)                                                                                             \
    do {                                                                                                               \
        QString missing;                                                                                               \
        if (!haveTools({__VA_ARGS__}, &missing))                                                                       \
            QSKIP(qPrintable(missing + " is not installed"));                                                          \
    } while (0)

QSet<QString> allPaths(const TorrentMetainfo &meta)
{
    QSet<QString> out;
    for (const auto &f : meta.files)
        out << f.path;
    return out;
}

int bitCount(const QByteArray &bytes)
{
    int n = 0;
    // The cast selects the 8-bit count, so a byte with its top bit set is not sign-extended into
    // extra ones. F0 01 counts as 5.
    for (char c : bytes)
        n += qPopulationCount(quint8(c));
    return n;
}

struct Outcome {
    bool ok = false;
    PeerWireDownload::Stats stats;
};

// Runs one download to its end while qWaitFor keeps the event loop turning. The stats are copied
// out because the downloader dies with this function.
Outcome download(const TorrentMetainfo &meta, const QString &out, const QSet<QString> &selected, const QString &peer,
                 PeerWireDownload::Options options, int limitMs = 60000)
{
    PeerWireDownload dl(meta, out, selected, {peer}, options);
    Outcome result;
    bool finished = false;
    dl.run().then([&](bool ok) {
        result.ok = ok;
        finished = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return finished; }, limitMs);
    result.stats = dl.stats();
    // On a timeout ok is still false, and this text replaces the error so that the caller's
    // QVERIFY2 prints the real reason.
    if (!inTime)
        result.stats.error = "not finished in time";
    return result;
}

} // namespace

class TestPeerDownload : public QObject {
    Q_OBJECT
private slots:
    void fromSeed_data();
    void fromSeed();
    void killedAndRestarted();
};

// Qt Test calls this before fromSeed and runs that once per row. The multi-file rows give 0
// mebibytes because their sizes are fixed in fromSeed.
void TestPeerDownload::fromSeed_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QStringList>("deselected");
    QTest::addColumn<int>("mebibytes"); // size of the single file
    // 256 KiB pieces; every content ends in a short last piece whose last
    // block is short too.
    QTest::newRow("transmission, tcp") << "transmission"
                                       << "tcp" << false << QStringList{} << 3;
    QTest::newRow("transmission, utp alone") << "transmission"
                                             << "utp" << false << QStringList{} << 3;
    // libtorrent's sender runs fast enough on loopback to lose datagrams, so
    // our resent requests must still be taken.
    QTest::newRow("libtorrent, utp alone") << "libtorrent"
                                           << "utp" << false << QStringList{} << 24;
    QTest::newRow("aria2, tcp") << "aria2"
                                << "tcp" << false << QStringList{} << 3;
    QTest::newRow("transmission, middle file left out") << "transmission"
                                                        << "both" << true << QStringList{"pack/b/middle.bin"} << 0;
    QTest::newRow("aria2, middle file left out") << "aria2"
                                                 << "tcp" << true << QStringList{"pack/b/middle.bin"} << 0;
}

void TestPeerDownload::fromSeed()
{
    QFETCH(QString, seed);
    QFETCH(QString, transport);
    QFETCH(bool, multi);
    QFETCH(QStringList, deselected);
    QFETCH(int, mebibytes);
    const QMap<QString, QString> program{
        {"aria2", "aria2c"}, {"transmission", "transmission-cli"}, {"libtorrent", "python3"}};
    REQUIRE_TOOLS("mktorrent", program[seed]);
    if (seed == "libtorrent" && !test::hasLibtorrent())
        QSKIP("python3-libtorrent is not installed");

    Content content;
    // Laid end to end in this order, the middle file covers bytes 700001 to 2000000. With
    // 262144-byte pieces it shares piece 2 with a.bin and piece 7 with c.bin, so leaving it out
    // still requires pieces that hold some of its bytes.
    const QList<QPair<QString, qint64>> layout = multi
        ? QList<QPair<QString, qint64>>{{"a.bin", 700001}, {"b/middle.bin", 1300000}, {"c.bin", 900123}}
        : QList<QPair<QString, qint64>>{{"one.bin", mebibytes * qint64(1048576) + 12345}};
    QVERIFY(content.make(layout, 18, multi));
    Seed peer;
    test::LocalPeer libtorrentPeer;
    if (seed == "libtorrent")
        QVERIFY(libtorrentPeer.startLibtorrent({"seed", content.torrentFile, content.source}));
    else
        QVERIFY(seed == "aria2" ? peer.startAria2(content) : peer.startTransmission(content, content.dir.path()));
    const QString address = seed == "libtorrent" ? libtorrentPeer.address() : peer.address();

    QSet<QString> selected = allPaths(content.meta);
    for (const QString &d : deselected)
        selected.remove(d);
    PeerWireDownload::Options options;
    // Each transport is on unless the row names the other one, so "both" enables the two together.
    options.tcp = transport != "utp";
    options.utp = transport != "tcp";
    const QString out = content.dir.filePath("out");
    const Outcome result = download(content.meta, out, selected, address, options);
    QVERIFY2(result.ok, qPrintable(result.stats.error));
    // The peer is a real client with good data, so a single failed hash points at our own assembly
    // of blocks.
    QCOMPARE(result.stats.hashFailures, 0);
    if (transport == "utp")
        QVERIFY(result.stats.utpConnections > 0);
    // A deselected file must not even exist, although parts of it arrive in the pieces it shares
    // with its neighbours.
    for (auto it = content.files.begin(); it != content.files.end(); ++it) {
        const QString path = out + "/" + it.key();
        if (deselected.contains(it.key()))
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        else
            QVERIFY2(readFile(path) == it.value(), qPrintable(path + " differs"));
    }
    // The resume file stays in the output folder after a complete download.
    QVERIFY(QFile::exists(out + "/." + content.meta.infoHash.hex() + ".resume"));
}

// A download killed half-way with SIGKILL and started again ends
// byte-identical and fetches only what the resume file did not claim.
void TestPeerDownload::killedAndRestarted()
{
    REQUIRE_TOOLS("mktorrent", "transmission-cli");
    Content content;
    // 6292233 bytes make 24 full pieces and a last one of 777 bytes: 25 pieces, a bitfield of 4
    // bytes, and a kill once 8 pieces are claimed.
    QVERIFY(content.make({{"big.bin", 6 * 1048576 + 777}}, 18, false));
    const QString out = content.dir.filePath("out");
    const QString resume = out + "/." + content.meta.infoHash.hex() + ".resume";
    const int pieces = int(content.meta.pieceCount());
    {
        // The enclosing block ends this seed before the second run, which then has only the fast
        // one to fetch from.
        Seed slow;
        // At this limit the whole file takes about four seconds, which leaves time to kill the
        // child between a third and the end.
        QVERIFY(slow.startTransmission(content, content.dir.path() + "/slow", 1500));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--child-download", content.torrentFile, slow.address(), out});
        QVERIFY(child.waitForStarted(5000));
        // The bitfield leads the resume file; the files' sizes and times follow it.
        QVERIFY(
            QTest::qWaitFor([&] { return bitCount(readFile(resume).left((pieces + 7) / 8)) >= pieces / 3; }, 30000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
    // Read after the child is gone and before the second run, which may rewrite the file.
    const QByteArray claimed = readFile(resume).left((pieces + 7) / 8);
    const int had = bitCount(claimed);
    // With nothing left to fetch, the checks below would prove nothing about resuming.
    QVERIFY2(had < pieces, "the download finished before it was killed");

    qint64 missingBytes = 0;
    // The highest bit of each byte is the lowest piece: piece 10 is byte 1, mask 0x20. pieceSize
    // matters because the last piece is short.
    for (int i = 0; i < pieces; ++i)
        if (!(uchar(claimed[i / 8]) & (0x80 >> (i % 8))))
            missingBytes += content.meta.pieceSize(i);

    Seed fast;
    QVERIFY(fast.startTransmission(content, content.dir.path() + "/fast"));
    // The same output folder as the killed child, so this run picks up its resume file and partial
    // content.
    const Outcome result = download(content.meta, out, allPaths(content.meta), fast.address(), {});
    QVERIFY2(result.ok, qPrintable(result.stats.error));
    QCOMPARE(result.stats.piecesFromResume, had);
    QCOMPARE(result.stats.piecesVerified, pieces - had);
    // An exact match: refetching a claimed piece, or receiving any block twice, would make this
    // larger.
    QCOMPARE(result.stats.blockBytes, missingBytes);
    QVERIFY(readFile(out + "/big.bin") == content.files["big.bin"]);
}

// The downloader child: --child-download TORRENT HOST:PORT DIR. It saves the
// resume file often so that the kill finds a fresh one.
static int childDownload(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const TorrentMetainfo meta = TorrentMetainfo::parseTorrentFile(readFile(argv[2]));
    PeerWireDownload::Options options;
    options.resumeIntervalMs = 100;
    PeerWireDownload dl(meta, argv[4], allPaths(meta), {argv[3]}, options);
    // The result becomes the exit code, 0 or 1. In the kill test the child should never get this
    // far.
    dl.run().then([](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    return app.exec();
}

int main(int argc, char **argv)
{
    // Decided before any QCoreApplication exists, since a process may hold only one and
    // childDownload creates its own. It also keeps the child's arguments away from qExec.
    if (argc == 5 && QByteArray(argv[1]) == "--child-download")
        return childDownload(argc, argv);
    QCoreApplication app(argc, argv);
    TestPeerDownload test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PeerDownload.moc"
