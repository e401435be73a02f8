// Our torrent code against Debian's BitTorrent tools, all on 127.0.0.1:
// torrents made by mktorrent and transmission-create read as
// transmission-show reads them, opentracker hands out a libtorrent seed over
// HTTP and UDP, and a DHT lookup through a local libtorrent node finds it.

#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/torrent/LocalPeers.h"
#include "torrent/DhtLookup.h"
#include "torrent/Metainfo.h"
#include "torrent/TrackerClient.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

using namespace kestro;
using kestro::test::runTask;
using kestro::test::waitUntil;

namespace {

using FileList = QList<QPair<QString, qint64>>; // path under the root, size

const QString kPython = QStringLiteral("/usr/bin/python3");

// Without KESTRO_SOURCE_DIR the path is relative to the working directory, so the test then has to
// run from the source root.
QString peersScript()
{
    return qEnvironmentVariable("KESTRO_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/tests/torrent/peers.py");
}

// Asks the same interpreter that runs peers.py, so a module installed for another Python does not
// count. An interpreter that cannot start also gives false.
bool hasLibtorrent()
{
    QProcess p;
    p.start(kPython, {"-c", "import libtorrent"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A helper program the test starts and stops itself, by its process id.
class Child {
public:
    // A failed QVERIFY returns from the test function early; stopping here keeps the helper from
    // outliving the test.
    ~Child() { stop(); }

    bool start(const QString &program, const QStringList &args)
    {
        // Keeps stderr out of the line that readPort() parses and leaves it for errors() to
        // report.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args);
        return m_process.waitForStarted(5000);
    }
    // peers.py prints {"port": N} once it listens.
    int readPort(int timeoutMs = 15000)
    {
        // One deadline covers the whole wait, however many partial reads it takes. A full line
        // already buffered is read even if the process has since exited; otherwise an exit or a
        // timeout gives 0.
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return 0;
            // At least 1 ms, in case the deadline runs out between the check above and this call;
            // the next pass then returns 0.
            m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        // A line that is not JSON, or has no "port", also gives 0, so callers need only test for a
        // positive port.
        return QJsonDocument::fromJson(m_process.readLine()).object().value("port").toInt();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray errors() { return m_process.readAllStandardError(); }
    void stop()
    {
        // The wait after the kill lets the process really end before QProcess is destroyed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

struct ToolResult {
    bool ok = false;
    QString output;
};

// Runs a tool to its end, for 30 seconds at most. Standard output is returned even when ok is
// false, so a caller that ignores ok must check what it parsed.
ToolResult run(const QString &program, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    const bool finished = p.waitForFinished(30000);
    if (!finished)
        p.kill();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return {finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            QString::fromUtf8(p.readAllStandardOutput())};
}

// Opening for writing creates the file even when size is 0, which the "empty" row needs. A failed
// open is not reported here and shows only in what the tools make of the folder.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(kestro::test::FixtureServer::patternBytes(0, size, quint32(size)));
}

struct ShowOutput {
    QString name;
    QString hash;
    // Stays -1 if the line is absent, which no real piece count equals.
    int pieceCount = -1;
    QStringList files;
};

// Reads the text in two modes: labelled lines up to the "FILES" heading, then one path per line
// until the end. The switch is one way, so a file path that looks like "Name: x" cannot replace
// the name.
ShowOutput parseShow(const QString &text)
{
    ShowOutput out;
    bool inFiles = false;
    // Two spaces, the path, then a size in brackets: "  a.txt (100 B)" gives "a.txt". The greedy
    // group runs to the last size, so a path with brackets of its own stays whole.
    static const QRegularExpression fileLine(QStringLiteral("^  (.*) \\([0-9.]+ [kMGT]?B\\)$"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("FILES")) {
            inFiles = true;
            continue;
        }
        if (inFiles) {
            const QRegularExpressionMatch m = fileLine.match(line);
            if (m.hasMatch())
                out.files << m.captured(1);
            continue;
        }
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Name: ")))
            out.name = t.mid(6);
        else if (t.startsWith(QLatin1String("Hash: ")))
            out.hash = t.mid(6);
        else if (t.startsWith(QLatin1String("Piece Count: ")))
            out.pieceCount = t.mid(13).toInt();
    }
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestRealPeers : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row, failed ones too. The routers are
    // static state that dhtFindsTheSeed() changes, so they must be put back for whatever runs
    // next.
    void cleanup() { DhtLookup::setBootstrapRouters(DhtLookup::defaultBootstrapRouters()); }
    void sameAsTransmissionShow_data();
    void sameAsTransmissionShow();
    void opentrackerHandsOutTheSeed_data();
    void opentrackerHandsOutTheSeed();
    void dhtFindsTheSeed();

private:
    // Makes a two-file torrent of data under dir for the seeding tests.
    QString makeSeedTorrent(const QTemporaryDir &dir, const QStringList &trackers);
};

void TestRealPeers::sameAsTransmissionShow_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("pieceKiB");
    QTest::addColumn<QString>("root");   // file or folder given to the tool
    QTest::addColumn<FileList>("files"); // empty path: the root is the file
    QTest::newRow("mktorrent, single, 256 KiB")
        << "mktorrent" << 256 << QStringLiteral("🎵 song ü.bin") << FileList{{"", 600000}};
    // The "ﬁ" is a single ligature character that compatibility normalisation would split into two
    // letters, so the path has to come through unchanged. The zero-length file must still be
    // listed.
    QTest::newRow("mktorrent, multi, 32 KiB")
        << "mktorrent" << 32 << QStringLiteral("Ålbum 日本")
        << FileList{{"a.txt", 100}, {QStringLiteral("sub/ﬁle ü.bin"), 70000}, {"empty", 0}};
    // 3 MiB + 5 and 1 byte make 3145734 bytes: three full pieces and a fourth of only 6 bytes.
    QTest::newRow("mktorrent, multi, 1 MiB")
        << "mktorrent" << 1024 << QStringLiteral("Ψ big") << FileList{{"x/1.bin", 3 * 1024 * 1024 + 5}, {"x/2.bin", 1}};
    // Exactly three pieces of 65536 bytes, with no short one at the end.
    QTest::newRow("transmission, single, 64 KiB")
        << "transmission-create" << 64 << QStringLiteral("видео.mkv") << FileList{{"", 65536 * 3}};
    QTest::newRow("transmission, multi, 16 KiB") << "transmission-create" << 16 << QStringLiteral("Dossier été")
                                                 << FileList{{QStringLiteral("日本/語.txt"), 40000}, {"b", 16384}};
}

void TestRealPeers::sameAsTransmissionShow()
{
    QFETCH(QString, tool);
    QFETCH(int, pieceKiB);
    QFETCH(QString, root);
    QFETCH(FileList, files);
    if (QStandardPaths::findExecutable(tool).isEmpty() || QStandardPaths::findExecutable("transmission-show").isEmpty())
        QSKIP(qPrintable(tool + " or transmission-show is not installed"));

    QTemporaryDir dir;
    QStringList expectedPaths;
    QHash<QString, qint64> expectedSizes;
    for (const auto &[path, size] : files) {
        const QString full = path.isEmpty() ? root : root + "/" + path;
        writeFile(dir.filePath(full), size);
        expectedPaths << full;
        expectedSizes.insert(full, size);
    }
    const QString out = dir.filePath("made.torrent");
    QStringList args;
    // mktorrent takes the piece length as a power of two, transmission-create in KiB. For 256 KiB,
    // log2 is 8, so -l is 18 and 2^18 = 262144 bytes.
    if (tool == "mktorrent")
        args << "-l" << QString::number(10 + qRound(std::log2(pieceKiB))) << "-a"
             << "http://127.0.0.1:1/announce"
             << "-o" << out << root;
    else
        args << "-s" << QString::number(pieceKiB) << "-t"
             << "http://127.0.0.1:1/announce"
             << "-o" << out << root;
    // Run inside the temporary folder, because root is given as a relative name.
    QVERIFY(run(tool, args, dir.path()).ok);
    const ShowOutput show = parseShow(run("transmission-show", {out}).output);
    QVERIFY2(!show.hash.isEmpty(), "transmission-show gave no hash");

    const TorrentMetainfo m = TorrentMetainfo::parseTorrentFile(readAll(out));
    QCOMPARE(m.infoHash.hex(), show.hash);
    QCOMPARE(m.name, show.name);
    QCOMPARE(m.pieceLength, qint64(pieceKiB) * 1024);
    QCOMPARE(m.pieceCount(), show.pieceCount);
    QStringList ours;
    for (const MetainfoFile &f : m.files) {
        ours << f.path;
        // The -1 makes an unexpected path fail; the usual default of 0 would pass for an empty
        // file.
        QCOMPARE(f.length, expectedSizes.value(f.path, -1));
    }
    QStringList theirs = show.files;
    // Only the set of paths is compared, so all three lists are sorted first.
    ours.sort();
    theirs.sort();
    expectedPaths.sort();
    QCOMPARE(ours, theirs);
    QCOMPARE(ours, expectedPaths);
    QCOMPARE(m.trackers, QStringList{"http://127.0.0.1:1/announce"});
}

// Puts the data under data/seeded, so the seed is given "data" as its save folder. 50000 + 12345
// bytes at 2^15 per piece make two pieces. With no trackers the torrent gets no announce address;
// an empty result means mktorrent failed.
QString TestRealPeers::makeSeedTorrent(const QTemporaryDir &dir, const QStringList &trackers)
{
    writeFile(dir.filePath("data/seeded/a.bin"), 50000);
    writeFile(dir.filePath("data/seeded/b.bin"), 12345);
    const QString out = dir.filePath("seed.torrent");
    QStringList args{"-l", "15", "-o", out};
    for (const QString &t : trackers)
        args << "-a" << t;
    args << dir.filePath("data/seeded");
    if (!run("mktorrent", args).ok)
        return {};
    return out;
}

void TestRealPeers::opentrackerHandsOutTheSeed_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("http") << "http";
    QTest::newRow("udp") << "udp";
}

void TestRealPeers::opentrackerHandsOutTheSeed()
{
    QFETCH(QString, scheme);
    if (QStandardPaths::findExecutable("opentracker").isEmpty()
        || QStandardPaths::findExecutable("mktorrent").isEmpty())
        QSKIP("opentracker or mktorrent is not installed");
    if (!hasLibtorrent())
        QSKIP("python3-libtorrent is not installed");

    QTemporaryDir dir;
    // QTemporaryDir lets only its owner in. Others get read and enter rights so that a tracker
    // running as another user can reach the whitelist.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                              | QFileDevice::ExeGroup);
    const quint16 port = test::freeLocalPort();
    QVERIFY(port != 0);
    const QString tracker = QStringLiteral("%1://127.0.0.1:%2/announce").arg(scheme).arg(port);
    const QString torrentPath = makeSeedTorrent(dir, {tracker});
    QVERIFY(!torrentPath.isEmpty());
    const TorrentMetainfo meta = TorrentMetainfo::parseTorrentFile(readAll(torrentPath));

    // Debian's opentracker only serves listed torrents; the list path is
    // inside the folder it changes its root to.
    QFile list(dir.filePath("whitelist"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(meta.infoHash.hex().toLatin1() + "\n");
    // Closed before the tracker starts, so the hash is on disk when the list is read.
    list.close();
    Child opentracker;
    const QString p = QString::number(port);
    QVERIFY(
        opentracker.start("opentracker", {"-i", "127.0.0.1", "-p", p, "-P", p, "-d", dir.path(), "-w", "/whitelist"}));

    Child seed;
    QVERIFY(seed.start(kPython, {peersScript(), "seed", torrentPath, dir.filePath("data")}));
    const int seedPort = seed.readPort();
    QVERIFY2(seedPort > 0, seed.errors().constData());
    const QString seedAddress = QStringLiteral("127.0.0.1:%1").arg(seedPort);

    TrackerClient client;
    // Short timeouts leave room for several announces within the 20 second deadline below.
    client.timeouts.udp = std::chrono::milliseconds(1000);
    client.timeouts.http = std::chrono::milliseconds(2000);
    // A peer id is 20 bytes: 8 of prefix and 12 of filler.
    const QByteArray peerId = "-KD0001-" + QByteArray(12, 'x');
    QStringList peers;
    // The seed announces on its own schedule (about once a second here).
    QDeadlineTimer deadline(20000);
    while (!peers.contains(seedAddress) && !deadline.hasExpired()) {
        // start() shows only that the process was launched. If it has ended since, the test is
        // skipped with its error output instead of failing.
        if (!opentracker.running())
            QSKIP(qPrintable("opentracker did not start: " + QString::fromUtf8(opentracker.errors())));
        peers = runTask(client.announce(meta.infoHash, meta.totalLength, peerId, tracker));
        if (!peers.contains(seedAddress))
            QTest::qWait(300);
    }
    QVERIFY2(peers.contains(seedAddress), qPrintable(peers.join(' ') + " lacks " + seedAddress));
}

void TestRealPeers::dhtFindsTheSeed()
{
    if (QStandardPaths::findExecutable("mktorrent").isEmpty())
        QSKIP("mktorrent is not installed");
    if (!hasLibtorrent())
        QSKIP("python3-libtorrent is not installed");
    QTemporaryDir dir;
    const QString torrentPath = makeSeedTorrent(dir, {});
    QVERIFY(!torrentPath.isEmpty());
    const TorrentMetainfo meta = TorrentMetainfo::parseTorrentFile(readAll(torrentPath));

    // The node comes first because its port is an argument of the seed.
    Child node;
    QVERIFY(node.start(kPython, {peersScript(), "dht-node"}));
    const int nodePort = node.readPort();
    QVERIFY2(nodePort > 0, node.errors().constData());
    Child seed;
    QVERIFY(seed.start(kPython,
                       {peersScript(), "seed", torrentPath, dir.filePath("data"), "--dht",
                        QStringLiteral("127.0.0.1:%1").arg(nodePort)}));
    const int seedPort = seed.readPort();
    QVERIFY2(seedPort > 0, seed.errors().constData());
    const QString seedAddress = QStringLiteral("127.0.0.1:%1").arg(seedPort);

    // Until the seed has announced to the node, a lookup finds nothing:
    // look again until it does.
    DhtLookup::setBootstrapRouters({{QStringLiteral("127.0.0.1"), quint16(nodePort)}});
    QStringList found;
    QDeadlineTimer deadline(30000);
    while (!found.contains(seedAddress) && !deadline.hasExpired()) {
        // Each pass makes a new lookup, which is destroyed before the list its callback fills.
        // Results add up over the passes.
        DhtLookup lookup(meta.infoHash, [&](const QStringList &peers) { found << peers; });
        lookup.setRoundInterval(std::chrono::milliseconds(200));
        lookup.start();
        // Ends as soon as the seed turns up, or after 2 seconds, enough for several rounds 200 ms
        // apart.
        waitUntil([&] { return found.contains(seedAddress); }, 2000);
    }
    QVERIFY2(found.contains(seedAddress), qPrintable(found.join(' ') + " lacks " + seedAddress));
}

QTEST_GUILESS_MAIN(TestRealPeers)
#include "tst_RealPeers.moc"
