// Servers that misbehave the way real ones do, each case checked against the
// true bytes of the file: it arrives whole and exact, or the transfer fails
// and leaves nothing behind.
#include "core/engine/EngineErrors.h"
#include "core/engine/TransferRouter.h"
#include "core/texts/Localisation.h"
#include "tests/core/engine/TransferOutcome.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;
using namespace kestro::test;

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;

QByteArray truth(qint64 size)
{
    return FixtureServer::patternBytes(0, size);
}

FixtureResponse partial(qint64 from, qint64 size)
{
    FixtureResponse r;
    r.status = 206;
    r.headers = {{"Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(size - 1).arg(size).toLatin1()}};
    r.generatedSize = size - from;
    r.generator = [from](qint64 off, qint64 len) { return FixtureServer::patternBytes(from + off, len); };
    return r;
}

// A chunked answer of the file whose second chunk is broken by `fault`.
QByteArray brokenChunked(qint64 size, const QByteArray &fault)
{
    const QByteArray data = truth(size);
    QByteArray raw =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1000\r\n" + data.left(4096) + "\r\n";
    if (fault == "short")
        return raw + "2000\r\n" + data.mid(4096, 0x2000 - 96) + "\r\n0\r\n\r\n";
    return raw + fault + "\r\n" + data.mid(4096, 100) + "\r\n0\r\n\r\n";
}

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The gzip form of the bytes, from the zlib stream that qCompress makes.
QByteArray gzipped(const QByteArray &bytes)
{
    const QByteArray zlib = qCompress(bytes).mid(4); // past Qt's length prefix
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += zlib.mid(2, zlib.size() - 6); // the raw deflate data, without zlib's head and check
    const quint32 crc = crc32Of(bytes), length = quint32(bytes.size());
    for (const quint32 v : {crc, length})
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// The brotli form of the bytes, in stored meta-blocks (valid without compressing).
QByteArray brotliStored(const QByteArray &bytes)
{
    QByteArray out;
    quint64 bits = 0;
    int count = 0;
    const auto put = [&](quint64 value, int n) {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    const auto align = [&] {
        if (count > 0)
            put(0, 8 - count);
    };
    put(0, 1); // a window of 64 KiB
    for (qsizetype at = 0; at < bytes.size(); at += 65536) {
        const qsizetype n = std::min<qsizetype>(65536, bytes.size() - at);
        put(0, 1);               // not the last block
        put(0, 2);               // its length in four nibbles
        put(quint64(n - 1), 16); // the length less one
        put(1, 1);               // stored
        align();
        out += bytes.mid(at, n);
    }
    put(1, 1); // the last block,
    put(1, 1); // empty
    align();
    return out;
}

// A whole answer whose head is `head` (the Content-Length lines among it), the file after it.
FixtureResponse rawWhole(const FixtureRequest &req, const QByteArray &head, qint64 size)
{
    FixtureResponse r;
    r.raw = "HTTP/1.1 200 OK\r\n" + head + "\r\n";
    if (req.method != "HEAD")
        r.raw += truth(size);
    return r;
}

// The file at /f as the server of the named case serves it; returns its size.
qint64 serve(FixtureServer &server, const QString &kind)
{
    Route route;
    route.path = "/f";
    if (kind == "stream fills the disk") {
        route.generatedSize = 8 * kMiB;
        route.sendContentLength = false;
        route.acceptRanges = false;
    } else if (kind == "1 GiB announced") {
        route.generatedSize = kGiB;
    } else if (kind == "10 TiB announced") {
        route.generatedSize = 10 * 1024 * kGiB;
    } else if (kind.startsWith("chunk")) {
        // Whole and chunked from byte 0 (a Range from there included); ranges beyond
        // work, unless the server ignores them: then every answer is the broken whole.
        const bool rangesIgnored = kind.endsWith(", ranges ignored");
        const QString fault = rangesIgnored ? kind.left(kind.indexOf(',')) : kind;
        const QByteArray code = fault == "chunk size zz" ? "zz"
            : fault == "chunk size -10"                  ? "-10"
            : fault == "chunk size 18 hex"               ? "123456789abcdef012"
                                                         : "short";
        const qint64 size = 100000;
        route.method = "*";
        route.handler = [=](const FixtureRequest &req) {
            if (req.rangeStart.value_or(0) > 0 && !rangesIgnored)
                return partial(*req.rangeStart, size);
            FixtureResponse r;
            r.headers = {{"Transfer-Encoding", "chunked"}};
            if (req.method != "HEAD")
                r.raw = brokenChunked(size, code);
            return r;
        };
        server.addRoute(route);
        return size;
    } else if (kind == "206 from byte 1") {
        const qint64 size = 1000000;
        route.handler = [=](const FixtureRequest &req) {
            if (req.rangeStart == 0 && !req.rangeEnd)
                return partial(1, size);
            if (req.rangeStart)
                return partial(*req.rangeStart, size);
            FixtureResponse r;
            r.body = truth(size);
            return r;
        };
        server.addRoute(route);
        return size;
    } else if (kind == "206 longer than its range") {
        const qint64 size = 1000000;
        route.handler = [=](const FixtureRequest &req) {
            if (!req.rangeStart) {
                FixtureResponse r;
                r.body = truth(size);
                return r;
            }
            const qint64 from = *req.rangeStart;
            const QByteArray head = QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %1-%2/%3\r\n"
                                                   "Connection: close\r\n\r\n")
                                        .arg(from)
                                        .arg(size - 1)
                                        .arg(size)
                                        .toLatin1();
            FixtureResponse r;
            r.status = 206;
            r.raw = head + FixtureServer::patternBytes(from, size - from + 1024);
            return r;
        };
        server.addRoute(route);
        return size;
    } else if (kind.startsWith("Content-Length")) {
        const qint64 size = 100000;
        const QByteArray head = kind == "Content-Length twice, values differ"
            ? QByteArray("Content-Length: 100000\r\nContent-Length: 99990\r\n")
            : kind == "Content-Length twice, same value"
            ? QByteArray("Content-Length: 100000\r\nContent-Length: 100000\r\n")
            : kind == "Content-Length as a list" ? QByteArray("Content-Length: 100000, 99990\r\n")
                                                 : QByteArray("Content-Length: 186a0\r\n");
        route.method = "*";
        route.handler = [=](const FixtureRequest &req) { return rawWhole(req, head, size); };
        server.addRoute(route);
        return size;
    } else if (kind == "br whatever is asked") {
        const qint64 size = 300000;
        const QByteArray body = brotliStored(truth(size));
        route.handler = [=](const FixtureRequest &) {
            FixtureResponse r;
            r.headers = {{"Content-Encoding", "br"}, {"Content-Type", "application/octet-stream"}};
            r.body = body;
            return r;
        };
        server.addRoute(route);
        return size;
    } else if (kind == "gzip whatever is asked") {
        const qint64 size = 300000;
        const QByteArray body = gzipped(truth(size));
        route.handler = [=](const FixtureRequest &) {
            FixtureResponse r;
            r.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "application/octet-stream"}};
            r.body = body;
            return r;
        };
        server.addRoute(route);
        return size;
    } else if (kind == "503 beyond 4 connections") {
        // Slow enough that the extra connections are all refused before a range ends.
        route.generatedSize = 8 * kMiB;
        route.throttleBytesPerSecond = 512 * kKiB;
        server.limitConnections(4);
    } else if (kind == "resets beyond 4 connections") {
        route.generatedSize = 8 * kMiB;
        route.throttleBytesPerSecond = 4 * kMiB;
        server.limitConnections(4, true);
    } else if (kind == "HEAD says another size") {
        Route head;
        head.method = "HEAD";
        head.path = "/f";
        head.handler = [](const FixtureRequest &) {
            FixtureResponse r;
            r.headers = {{"Content-Length", QByteArray::number(5 * kMiB)}};
            return r;
        };
        server.addRoute(head);
        route.generatedSize = 3 * kMiB;
    } else if (kind == "503 with Retry-After at first") {
        route.generatedSize = kMiB;
        route.statusSequence = {503, 503, 503, 503}; // the probe's two requests, then the stream's two
        route.statusHeaders = {{"Retry-After", "1"}};
    } else if (kind == "stream cut in the middle") {
        route.generatedSize = kMiB;
        route.acceptRanges = false;
        route.resetAfterBytes = 300 * kKiB;
    } else if (kind == "ranges answered 404") {
        const qint64 size = 3 * kMiB;
        route.method = "*";
        route.handler = [=](const FixtureRequest &req) {
            if (req.method == "HEAD" || req.rangeEnd == 0) {
                FixtureResponse r = partial(0, size);
                if (req.method == "HEAD") {
                    r.status = 200;
                    r.headers = {{"Content-Length", QByteArray::number(size)}};
                    r.generatedSize = 0;
                } else {
                    r.headers = {{"Content-Range", QStringLiteral("bytes 0-0/%1").arg(size).toLatin1()}};
                    r.generatedSize = 1;
                }
                return r;
            }
            FixtureResponse r;
            r.status = 404;
            return r;
        };
        server.addRoute(route);
        return size;
    }
    const qint64 size = route.generatedSize;
    server.addRoute(route);
    return size;
}

} // namespace

class TestHostileServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }
    void hostileServer_data();
    void hostileServer();
    void noWaitingOutTheRetries_data();
    void noWaitingOutTheRetries();
};

void TestHostileServers::hostileServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("disk"); // bytes of a file system of its own; 0: the temporary folder
    // "file", "no space", "malformed", "fails", or "no wrong file" (whole and exact, or a failure that leaves nothing)
    QTest::addColumn<QString>("expected");

    // A transfer that fills the disk takes its useless bytes away, so the history can still be saved.
    QTest::newRow("stream fills the disk") << "stream fills the disk" << 1 << 2 * kMiB << "no space";
    // A size that cannot fit is found out before any byte is written.
    QTest::newRow("1 GiB announced") << "1 GiB announced" << 4 << 4 * kMiB << "no space";
    QTest::newRow("10 TiB announced") << "10 TiB announced" << 4 << 4 * kMiB << "no space";
    // A broken chunked body is no whole file.
    QTest::newRow("chunk size zz") << "chunk size zz" << 1 << 0ll << "file";
    QTest::newRow("chunk size -10") << "chunk size -10" << 1 << 0ll << "file";
    QTest::newRow("chunk size 18 hex") << "chunk size 18 hex" << 1 << 0ll << "file";
    QTest::newRow("chunk 96 bytes short") << "chunk 96 bytes short" << 1 << 0ll << "no wrong file";
    // With nowhere to get the rest, it is a failed transfer, never a short file.
    for (const char *fault : {"chunk size zz", "chunk size -10", "chunk size 18 hex", "chunk 96 bytes short"}) {
        const QString kind = QString::fromLatin1(fault) + ", ranges ignored";
        QTest::newRow(qPrintable(kind)) << kind << 1 << 0ll << "fails";
    }
    // A 206 must carry what was asked, and no more.
    QTest::newRow("206 from byte 1") << "206 from byte 1" << 1 << 0ll << "file";
    QTest::newRow("206 longer than its range") << "206 longer than its range" << 1 << 0ll << "fails";
    // Encoded bytes are decoded, never saved as the file.
    QTest::newRow("gzip whatever is asked") << "gzip whatever is asked" << 4 << 0ll << "file";
    QTest::newRow("br whatever is asked") << "br whatever is asked" << 4 << 0ll << "file";
    // A body whose end the head does not tell for sure is refused, never guessed at.
    QTest::newRow("Content-Length twice, values differ")
        << "Content-Length twice, values differ" << 4 << 0ll << "malformed";
    QTest::newRow("Content-Length as a list") << "Content-Length as a list" << 4 << 0ll << "malformed";
    QTest::newRow("Content-Length in hex") << "Content-Length in hex" << 4 << 0ll << "malformed";
    QTest::newRow("Content-Length twice, same value") << "Content-Length twice, same value" << 4 << 0ll << "file";
    // Common server limits.
    QTest::newRow("503 beyond 4 connections") << "503 beyond 4 connections" << 16 << 0ll << "file";
    QTest::newRow("resets beyond 4 connections") << "resets beyond 4 connections" << 8 << 0ll << "file";
    QTest::newRow("HEAD says another size") << "HEAD says another size" << 4 << 0ll << "file";
    QTest::newRow("503 with Retry-After at first") << "503 with Retry-After at first" << 4 << 0ll << "file";
    // A failure leaves nothing it made but what a resume needs.
    QTest::newRow("stream cut in the middle") << "stream cut in the middle" << 1 << 0ll << "fails";
    QTest::newRow("ranges answered 404") << "ranges answered 404" << 4 << 0ll << "fails";
}

void TestHostileServers::hostileServer()
{
    QFETCH(QString, kind);
    QFETCH(int, connections);
    QFETCH(qint64, disk);
    QFETCH(QString, expected);
    if (kind.startsWith("br") && !http::canDecode("br"))
        QSKIP("this libcurl does not decode brotli");

    FixtureServer server;
    QVERIFY(server.listen());
    const qint64 size = serve(server, kind);
    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.retryDelayMs = [](int) { return 5; };
    timings.stallTimeoutMs = 5000;
    // Each connection opens once the one before it has its answer, as on a real network.
    timings.workerStaggerMs = 60;
    engine.setTimings(timings);
    TransferRouter router(engine);

    QTemporaryDir root;
    const QString folder = root.filePath("downloads");
    std::optional<SmallDisk> small;
    if (disk > 0) {
        small.emplace(folder, disk);
        if (!small->mounted())
            QSKIP("no small file system can be mounted here");
    }
    QDir().mkpath(folder);
    const QString path = folder + "/f.bin";

    const auto out = runToEnd(
        router.download(
            {.url = server.url("/f").toString(), .path = path, .taskId = "task_1", .connections = connections}),
        60000);
    QVERIFY(out->done);

    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (expected == "no wrong file")
        expected = out->failed ? "fails" : "file";
    if (expected == "file") {
        QVERIFY2(!out->failed, qPrintable(out->error));
        QCOMPARE(left, QStringList{"f.bin"});
        const QByteArray got = readFile(path);
        QCOMPARE(got.size(), size);
        QVERIFY(got == truth(size));
        return;
    }
    QVERIFY(out->failed);
    if (expected == "no space") {
        QCOMPARE(out->error, kestro::uiText("errNotEnoughSpace"));
        QVERIFY2(small->freeBytes() > disk / 2, "the disk is left full");
    }
    if (expected == "malformed")
        QCOMPARE(out->error, kestro::uiText("errMalformedAnswer"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    if (kind.endsWith("announced"))
        QVERIFY(server.bodyBytesSent("/f") < kMiB); // found out before the bytes came
}

namespace {

// A ranged answer as the server of the named case breaks it; a plain GET gets the whole file.
FixtureResponse brokenRange(const QString &kind, const FixtureRequest &req, qint64 size)
{
    if (!req.rangeStart)
        return rawWhole(req, "Content-Length: " + QByteArray::number(size) + "\r\n", size);
    const qint64 from = *req.rangeStart;
    const qint64 to = std::min(req.rangeEnd.value_or(size - 1), size - 1);
    if (kind == "206 shifted by 1000 bytes")
        return partial(std::min(from + 1000, size - 1), size);
    const qint64 length = to - from + 1;
    const QByteArray head = QStringLiteral("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %1-%2/%3\r\n"
                                           "Content-Length: %4\r\n\r\n")
                                .arg(from)
                                .arg(to)
                                .arg(size)
                                .arg(kind == "206 with a length 100 over its range" ? length + 100 : length)
                                .toLatin1();
    FixtureResponse r;
    r.status = 206;
    r.raw = head; // closed after its head
    if (kind == "206 with a length 100 over its range")
        r.raw += FixtureServer::patternBytes(from, length + 100);
    return r;
}

} // namespace

void TestHostileServers::noWaitingOutTheRetries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("expected"); // "file" or "fails"
    // Kept connections that a server leaves with bytes beyond each answer are not tried again.
    QTest::newRow("5000 bytes beyond each answer") << "5000 bytes beyond each answer" << 2 << "file";
    // Answers shorter than asked: the rest is asked for at once, on the same connection.
    QTest::newRow("206 capped at 64 KiB") << "206 capped at 64 KiB" << 4 << "file";
    // Ranged answers this server cannot get right: one stream at once.
    QTest::newRow("206 shifted by 1000 bytes") << "206 shifted by 1000 bytes" << 4 << "file";
    QTest::newRow("206 with a length 100 over its range") << "206 with a length 100 over its range" << 4 << "file";
    QTest::newRow("ranged answers closed after their head") << "ranged answers closed after their head" << 4 << "fails";
    // A range that falls silent a little before its end is taken over, the last one too.
    QTest::newRow("a range 1000 bytes short, then held") << "a range 1000 bytes short, then held" << 4 << "file";
    // A trickle that will end soon is let finish.
    QTest::newRow("50 bytes at 40 B/s") << "50 bytes at 40 B/s" << 1 << "file";
}

void TestHostileServers::noWaitingOutTheRetries()
{
    QFETCH(QString, kind);
    QFETCH(int, connections);
    QFETCH(QString, expected);

    FixtureServer server;
    QVERIFY(server.listen());
    Route route;
    route.path = "/f";
    qint64 size = 3 * kMiB;
    route.generatedSize = size;
    HttpDownloadEngine engine;
    EngineTimings timings;
    timings.retryDelayMs = [](int) { return 2000; }; // a retry waited out shows
    timings.workerStaggerMs = 60;
    timings.handBackAfterMs = 1000;
    std::optional<qint64> maxChunk;
    if (kind == "5000 bytes beyond each answer") {
        route.excessBytes = 5000;
        maxChunk = 128 * kKiB; // each connection carries several ranges
    } else if (kind == "206 capped at 64 KiB") {
        route.maxAnswerBytes = 64 * kKiB;
    } else if (kind == "a range 1000 bytes short, then held") {
        route.stallAfterBytes = 3 * kMiB / 4 - 1000; // of a quarter of the file
        route.stallTimes = 1;
    } else if (kind == "50 bytes at 40 B/s") {
        size = 50;
        route.generatedSize = size;
        route.throttleBytesPerSecond = 40;
        timings.stallTimeoutMs = 1000; // the floor's window
    } else {
        route.method = "*";
        route.handler = [=](const FixtureRequest &req) {
            if (req.method == "HEAD") {
                FixtureResponse r;
                r.headers = {{"Content-Length", QByteArray::number(size)}};
                return r;
            }
            return brokenRange(kind, req, size);
        };
    }
    server.addRoute(route);
    engine.setTimings(timings);
    TransferRouter router(engine);

    QTemporaryDir root;
    const QString path = root.filePath("f.bin");
    QElapsedTimer clock;
    clock.start();
    const auto out = runToEnd(router.download({.url = server.url("/f").toString(),
                                               .path = path,
                                               .taskId = "task_1",
                                               .connections = connections,
                                               .maxChunkSize = maxChunk}),
                              30000);
    QVERIFY(out->done);
    // A second for the transfer itself at most, and one pause where a ranged try must fail first.
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    const QStringList left = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
    if (expected == "file") {
        QVERIFY2(!out->failed, qPrintable(out->error));
        QCOMPARE(left, QStringList{"f.bin"});
        QVERIFY(readFile(path) == truth(size));
    } else {
        QVERIFY(out->failed);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }
}

QTEST_GUILESS_MAIN(TestHostileServers)
#include "tst_HostileServers.moc"
