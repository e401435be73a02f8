// Pieces, storage and the resume file, on small torrents made in the test.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/stat.h>

#include "core/base/AsyncDisk.h"
#include "core/texts/Localisation.h"
#include "tests/support/CpuClock.h"
#include "torrent/PeerConnection.h"
#include "torrent/PieceManager.h"
#include "torrent/PiecePicker.h"

using namespace kestro;

// QTest keeps column values in QVariant, so addColumn<AppLang> and QFETCH compile only for a
// registered metatype. The macro specialises a Qt template and therefore has to stand outside
// every namespace, with the enum's name written in full.
Q_DECLARE_METATYPE(kestro::AppLang)

namespace {

// A torrent over random content; file i is "t/f<i>".
struct Fixture {
    TorrentMetainfo meta;
    QByteArray content;

    // Lays the files end to end as one byte stream and cuts that stream into pieces without regard
    // to file boundaries. Lengths {50000, 30000, 70000} give offsets 0, 50000 and 80000 and a
    // total of 150000, which at 32768 bytes a piece makes five pieces, the last of 18928 bytes.
    Fixture(qint64 pieceLength, const QList<qint64> &fileLengths)
    {
        meta.pieceLength = pieceLength;
        meta.name = "t";
        // A fixed, well-formed value, not a hash of this metainfo, so every Fixture has the same
        // one. The resume tests use its hex form as the id of the resume file.
        meta.infoHash = *InfoHash::fromHex(QString(40, 'a'));
        for (int i = 0; i < fileLengths.size(); ++i) {
            // The offset is the total so far, so the append must come before the total grows by
            // this file's length.
            meta.files.append({QString("t/f%1").arg(i), fileLengths[i], meta.totalLength});
            meta.totalLength += fileLengths[i];
        }
        content.resize(meta.totalLength);
        // The fixed seed gives the same bytes on every run, so a failing comparison can be
        // repeated.
        QRandomGenerator gen(7);
        for (auto &c : content)
            c = char(gen.bounded(256));
        // mid() stops at the end of the content, so the last hash covers just the bytes that are
        // left and not a padded piece.
        for (qint64 at = 0; at < meta.totalLength; at += pieceLength)
            meta.pieceHashes += QCryptographicHash::hash(content.mid(at, pieceLength), QCryptographicHash::Sha1);
    }

    // Cuts one file's bytes out of the stream, which is what that file must hold on disk once its
    // pieces are written.
    QByteArray fileBytes(int i) const { return content.mid(meta.files[i].offset, meta.files[i].length); }
    // Turns file indexes into the set of paths in which TorrentStorage and PieceManager take the
    // selection; a test should give both the same set.
    QSet<QString> paths(const QList<int> &indexes) const
    {
        QSet<QString> out;
        for (int i : indexes)
            out << meta.files[i].path;
        return out;
    }

    // Feeds every block of every wanted piece; returns the pieces completed.
    int feedAll(PieceManager &pm) const
    {
        // addBlock() yields true for the block that completes and verifies its piece, so adding up
        // the results counts pieces, not blocks. Pieces already had are passed over, which lets a
        // test call this after a resume or a failed hash and have it supply just what is missing.
        int done = 0;
        for (int p = 0; p < pm.pieceCount(); ++p) {
            if (!pm.isWanted(p) || pm.isHad(p))
                continue;
            for (int b = 0; b < pm.blockCount(p); ++b) {
                // Blocks are counted from the start of their piece, not of the torrent. With
                // pieces of 40000 bytes, block 1 of piece 1 starts at 40000 + 16384 = 56384, which
                // is no multiple of the block size.
                const qint64 at = p * meta.pieceLength + qint64(b) * PieceManager::kBlockSize;
                done += QCoro::waitFor(
                    pm.addBlock(p, qint64(b) * PieceManager::kBlockSize, content.mid(at, pm.blockSize(p, b))));
            }
        }
        return done;
    }
};

// A connection with no transport, fed as if its peer had sent a handshake,
// a bitfield of every piece and an unchoke.
std::unique_ptr<PeerConnection> unchokedPeer(const TorrentMetainfo &meta)
{
    // The same hash goes to the constructor and into the handshake, so that the two agree. It is
    // not the fixture's infoHash; from `meta` the connection gets nothing but the piece count.
    const QByteArray hash(20, 'h');
    auto c = std::make_unique<PeerConnection>("127.0.0.1", 1, *InfoHash::fromBytes(hash), QByteArray(20, 'i'),
                                              int(meta.pieceCount()));
    // The BitTorrent handshake in its fixed order: the length byte 19, the protocol name, eight
    // reserved bytes, the info hash and the peer id, 1 + 19 + 8 + 20 + 20 = 68 bytes.
    QByteArray handshake =
        char(19) + QByteArray("BitTorrent protocol") + QByteArray(8, '\0') + hash + QByteArray(20, 'p');
    // One bit per piece, rounded up to whole bytes: ten pieces need (10 + 7) / 8 = 2 bytes.
    const QByteArray bits((meta.pieceCount() + 7) / 8, '\xff');
    QByteArray bitfield(4, '\0');
    // The length prefix counts the message id as well as the bits, hence the + 1, and is
    // big-endian as the peer protocol demands. Without the id counted, the parser would take the
    // last byte of the bits for the start of the next message.
    qToBigEndian<uint32_t>(uint32_t(bits.size() + 1), bitfield.data());
    // Id 5 is the bitfield, which the protocol allows only straight after the handshake. The
    // closing five bytes are a whole message of their own: length 1, id 1, unchoke.
    c->onData(handshake + bitfield + char(5) + bits + QByteArray::fromHex("0000000101"));
    return c;
}

// A picker over the first file's pieces, and two unchoked peers that have them all.
struct TwoPeers {
    // The order of these members matters, since they are initialised from top to bottom: the
    // storage needs `fx` and `dir`, the piece manager points at the storage, the picker at the
    // piece manager. Destruction runs the other way, so nothing outlives what it points at. The
    // storage is not opened, as these tests ask for blocks but deliver none.
    Fixture fx;
    QTemporaryDir dir;
    TorrentStorage storage{fx.meta, dir.path()};
    PieceManager pm{fx.meta, &storage, fx.paths({0})};
    PiecePicker picker{&pm};
    std::unique_ptr<PeerConnection> first = unchokedPeer(fx.meta);
    std::unique_ptr<PeerConnection> second = unchokedPeer(fx.meta);

    TwoPeers(qint64 pieceLength, const QList<qint64> &fileLengths) : fx(pieceLength, fileLengths) { }
};

// A file that cannot be opened reads as empty, so comparing with an empty array accepts a missing
// file as well as an empty one. A test that must tell the two apart has to ask QFile::exists().
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `piece` at the start of the torrent, then asks for a resume file the
// moment the write has completed; `outcome` 1 when both were done, -1 when the
// storage was gone.
QCoro::Task<void> writeThenSaveResume(TorrentStorage *storage, QByteArray piece, QSet<QString> files, QString id,
                                      QByteArray bitfield, int *outcome)
{
    // The strings and arrays are taken by value because the coroutine outlives the call that
    // starts it and needs its own copies in its frame. `storage` and `outcome` remain plain
    // pointers: `outcome` must live until the coroutine ends, and `storage` until the write has
    // come back.
    try {
        co_await storage->write(0, std::move(piece), std::move(files));
    } catch (const StorageError &) {
        *outcome = -1;
        // A StorageError here may mean that the storage has been destroyed, so the pointer must
        // not be used again and the save is left out.
        co_return;
    }
    co_await storage->writeResume(std::move(id), std::move(bitfield));
    *outcome = 1;
}

// The three small coroutines from here on let a test start an operation without waiting for it and
// watch a flag instead. The flag is set after the awaited call returns, so a false flag means the
// operation is still under way. The caller's variables are written through pointers and must
// outlive the coroutine.
QCoro::Task<void> readInto(TorrentStorage *storage, qint64 length, QByteArray *out, bool *done)
{
    *out = co_await storage->readAsync(0, length);
    *done = true;
}

QCoro::Task<void> closeStorage(TorrentStorage *storage, bool *done)
{
    co_await storage->close();
    *done = true;
}

QCoro::Task<void> saveResume(TorrentStorage *storage, QString id, QByteArray bitfield, bool *done)
{
    co_await storage->writeResume(std::move(id), std::move(bitfield));
    *done = true;
}

} // namespace

// QTest runs each slot as a test; a slot ending in `_data` fills the table for the slot of the
// same name, which then runs once per row. The class has no fields, and each test builds its own
// torrent in its own temporary folder, so the order of the slots does not matter. A new slot has
// to be declared here to be run.
class TestStorage : public QObject {
    Q_OBJECT
private slots:
    void blockLayout_data();
    void blockLayout();
    void selectedFiles_data();
    void selectedFiles();
    void rejectedBlocks_data();
    void rejectedBlocks();
    void hashMismatchAsksAgain();
    void writeFailureKeepsPieceMissing();
    void diskRefusalsAreTold_data();
    void diskRefusalsAreTold();
    void staleTailCut();
    void resumeBitfield_data();
    void resumeBitfield();
    void resumeClaimsChecked_data();
    void resumeClaimsChecked();
    void resumeFileReplaced();
    void resumeSavesKeepTheirOrder_data();
    void resumeSavesKeepTheirOrder();
    void closeWaitsForReads();
    void closeWaitsForResumeSaves();
    void requestExpiry_data();
    void requestExpiry();
    void chokeHandsBlocksOn();
    void connectionsTakePiecesOfTheirOwn_data();
    void connectionsTakePiecesOfTheirOwn();
    void requestsInFlightAreBounded();
    void endgameTakesWhatIsLetGo_data();
    void endgameTakesWhatIsLetGo();
    void endgameLookGoesOn();
    void manyPiecesAndFilesStartQuickly();
};

void TestStorage::blockLayout_data()
{
    QTest::addColumn<qint64>("pieceLength");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<qint64>("lastPiece");
    QTest::addColumn<int>("lastBlocks");
    QTest::addColumn<int>("lastBlock");
    // The only piece is also the last one, so its size is the torrent's 1000 bytes and not the
    // piece length.
    QTest::newRow("one piece under a block") << qint64(32768) << qint64(1000) << 1 << qint64(1000) << 1 << 1000;
    // 3 * 32768 + 20000 = 118304 bytes make three full pieces and one of 20000, which splits into
    // a block of 16384 and one of 3616.
    QTest::newRow("short last piece, shorter last block")
        << qint64(32768) << qint64(3 * 32768 + 20000) << 4 << qint64(20000) << 2 << 20000 - 16384;
    // 49152 / 16384 is exactly 3: there must be no empty fourth piece, and the last block is a
    // full one.
    QTest::newRow("exact multiple") << qint64(16384) << qint64(3 * 16384) << 3 << qint64(16384) << 1 << 16384;
    // Here every piece ends in a short block, not just the last piece: 40000 = 2 * 16384 + 7232.
    // Code that shortens only the torrent's final block would fail on piece 0.
    QTest::newRow("piece not a block multiple")
        << qint64(40000) << qint64(80000) << 2 << qint64(40000) << 3 << 40000 - 2 * 16384;
}

void TestStorage::blockLayout()
{
    QFETCH(qint64, pieceLength);
    QFETCH(qint64, total);
    QFETCH(int, pieces);
    QFETCH(qint64, lastPiece);
    QFETCH(int, lastBlocks);
    QFETCH(int, lastBlock);
    Fixture fx(pieceLength, {total});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0})));
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    QCOMPARE(pm.pieceCount(), pieces);
    QCOMPARE(pm.pieceSize(pieces - 1), lastPiece);
    QCOMPARE(pm.blockCount(pieces - 1), lastBlocks);
    QCOMPARE(pm.blockSize(pieces - 1, lastBlocks - 1), lastBlock);
    // Beyond the sizes, the whole path is run: blocks are joined, hashed and written. The storage
    // is still open when the file is read below, so a piece reported complete must already have
    // its bytes in the file.
    QCOMPARE(fx.feedAll(pm), pieces);
    QVERIFY(pm.allWantedDone());
    QCOMPARE(pm.verifiedBytes(), total);
    QCOMPARE(readFile(dir.filePath("t/f0")), fx.content);
}

// Files of 50000, 30000 and 70000 bytes with 32 KiB pieces: pieces 1 and 2
// span file boundaries.
void TestStorage::selectedFiles_data()
{
    // The pieces cover 0-32768, 32768-65536, 65536-98304, 98304-131072 and 131072-150000, and the
    // files begin at 0, 50000 and 80000. The first file thus needs pieces 0 and 1, the last one
    // pieces 2, 3 and 4. Leaving out the middle file spares no piece, since its bytes lie wholly
    // in pieces 1 and 2, which its neighbours need.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<bool>>("wanted");
    QTest::newRow("all") << QList<int>{0, 1, 2} << QList<bool>{true, true, true, true, true};
    QTest::newRow("middle left out") << QList<int>{0, 2} << QList<bool>{true, true, true, true, true};
    QTest::newRow("first only") << QList<int>{0} << QList<bool>{true, true, false, false, false};
    QTest::newRow("last only") << QList<int>{2} << QList<bool>{false, false, true, true, true};
}

void TestStorage::selectedFiles()
{
    QFETCH(QList<int>, selected);
    QFETCH(QList<bool>, wanted);
    Fixture fx(32768, {50000, 30000, 70000});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths(selected)));
    PieceManager pm(fx.meta, &storage, fx.paths(selected));
    QList<bool> gotWanted;
    for (int p = 0; p < pm.pieceCount(); ++p)
        gotWanted << pm.isWanted(p);
    QCOMPARE(gotWanted, wanted);
    // A piece on a boundary can be checked only as a whole, so the bytes of an unselected
    // neighbour are received too. The loop below makes sure that they do not turn up as a file at
    // the neighbour's path.
    fx.feedAll(pm);
    QVERIFY(pm.allWantedDone());
    QCoro::waitFor(storage.close());
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(fx.meta.files[i].path);
        if (selected.contains(i))
            QCOMPARE(readFile(path), fx.fileBytes(i));
        else
            QVERIFY2(!QFile::exists(path), qPrintable(path));
    }
}

void TestStorage::rejectedBlocks_data()
{
    QTest::addColumn<int>("piece");
    QTest::addColumn<qint64>("begin");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("completePieceZero");
    // The torrent has two pieces of two blocks each and a third of 1000 bytes. Each row breaks one
    // rule for a block: a known piece, an offset on a block boundary inside it, the exact length
    // for that place, and not received before.
    QTest::newRow("offset not a block multiple") << 0 << qint64(100) << 16384 << false;
    // 2 * 16384 = 32768 is where piece 0 ends, so this offset is the first one too far.
    QTest::newRow("block past the piece") << 0 << qint64(2 * 16384) << 16384 << false;
    QTest::newRow("short block") << 0 << qint64(16384) << 16000 << false;
    // Piece 2 holds a single block of 1000 bytes, so even a block of the usual size is wrong
    // there.
    QTest::newRow("long last block") << 2 << qint64(0) << 16384 << false;
    QTest::newRow("piece past the end") << 3 << qint64(0) << 16384 << false;
    QTest::newRow("negative piece") << -1 << qint64(0) << 16384 << false;
    QTest::newRow("block already received") << 1 << qint64(0) << 16384 << false;
    // With `completePieceZero` set the test first completes piece 0, so this block is refused
    // because its piece is done and not because of its shape.
    QTest::newRow("piece already had") << 0 << qint64(16384) << 16384 << true;
}

void TestStorage::rejectedBlocks()
{
    QFETCH(int, piece);
    QFETCH(qint64, begin);
    QFETCH(int, length);
    QFETCH(bool, completePieceZero);
    Fixture fx(32768, {2 * 32768 + 1000});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0})));
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    // One good block goes into piece 0 and one into piece 1. Neither completes its piece, and the
    // one in piece 1 is what the row for a repeated block collides with.
    QVERIFY(QCoro::waitFor(pm.addBlock(0, 0, fx.content.mid(0, 16384))) == false);
    QVERIFY(QCoro::waitFor(pm.addBlock(1, 0, fx.content.mid(32768, 16384))) == false);
    if (completePieceZero)
        QVERIFY(QCoro::waitFor(pm.addBlock(0, 16384, fx.content.mid(16384, 16384))));
    const qint64 before = pm.verifiedBytes();
    // The bytes are junk on purpose. Were the short block taken, for instance, it would fill piece
    // 0 and fail its hash, so the zero count of hash failures below shows that the block was
    // turned away before hashing.
    QVERIFY(!QCoro::waitFor(pm.addBlock(piece, begin, QByteArray(length, 'x'))));
    QCOMPARE(pm.verifiedBytes(), before);
    QCOMPARE(pm.hashFailures(), 0);
}

void TestStorage::hashMismatchAsksAgain()
{
    Fixture fx(32768, {32768});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0})));
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    QVERIFY(!QCoro::waitFor(pm.addBlock(0, 0, fx.content.mid(0, 16384))));
    // The second block has the right shape and the wrong bytes, so it is accepted, fills the piece
    // and makes the hash fail.
    QVERIFY(!QCoro::waitFor(pm.addBlock(0, 16384, QByteArray(16384, 'z'))));
    QCOMPARE(pm.hashFailures(), 1);
    // The good first block is dropped too: the hash covers the whole piece and cannot tell which
    // block was bad. Keeping it could leave a bad block in place for good, and the piece would
    // never verify.
    QVERIFY(!pm.isBlockReceived(0, 0));
    QVERIFY(!pm.isHad(0));
    QCOMPARE(readFile(dir.filePath("t/f0")), QByteArray()); // nothing written
    QCOMPARE(fx.feedAll(pm), 1);
    QCOMPARE(readFile(dir.filePath("t/f0")), fx.content);
}

void TestStorage::writeFailureKeepsPieceMissing()
{
    Fixture fx(16384, {16384});
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("t"));
    // On Linux /dev/full can be opened, but each write to it fails for want of space. Opening the
    // storage therefore succeeds, and the error arises at the moment the verified piece is
    // written.
    QVERIFY(QFile::link("/dev/full", dir.filePath("t/f0")));
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0})));
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    // Turns the exception into text, so that an empty string means nothing was thrown. The lambda
    // has a name because a coroutine lambda reaches its captures through the lambda object, which
    // has to live until the task has finished.
    auto attempt = [&]() -> QCoro::Task<QString> {
        try {
            co_await pm.addBlock(0, 0, fx.content);
        } catch (const StorageError &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    QVERIFY(!QCoro::waitFor(attempt()).isEmpty());
    // The bytes passed their hash, yet the piece counts as had only once it is on disk. Booked
    // earlier, it would not be asked for again, and the file would keep a hole.
    QVERIFY(!pm.isHad(0));
    QCOMPARE(pm.verifiedBytes(), 0);
    QVERIFY(!pm.allWantedDone());
}

// The user's text of the first refusal while opening and writing `bytes` at 0.
QCoro::Task<QString> refusalOf(TorrentStorage &storage, QByteArray bytes, QSet<QString> selected)
{
    try {
        // Some faults show when the files are opened and others only when bytes are written, so
        // both steps share one try block. An empty result means that neither was refused.
        co_await storage.open(selected);
        co_await storage.write(0, bytes, selected);
    } catch (const StorageError &e) {
        co_return userMessage(e);
    }
    co_return QString();
}

// What the disk refuses reaches the user in their language, naming the path.
void TestStorage::diskRefusalsAreTold_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<AppLang>("lang");
    QTest::addColumn<QString>("shownPath"); // under the download folder
    QTest::addColumn<QString>("expected");  // {path}: the shown path, in full
    // An empty `shownPath` in the rows below stands for the download folder itself.
    QTest::newRow("a file where the folder goes") << "file-for-folder" << AppLang::en << "t"
                                                  << "The folder {path} cannot be created";
    // Linux file systems commonly allow 255 bytes in one name, so 300 letters are too many.
    QTest::newRow("a name too long") << "long-name" << AppLang::fr << "t/" + QString(300, 'n')
                                     << "Le nom {path} est trop long pour ce disque";
    QTest::newRow("a folder where the file goes") << "folder-for-file" << AppLang::ar << "t/f0"
                                                  << "تعذّرت كتابة {path} — رفض القرص البيانات";
    QTest::newRow("a full disk") << "full" << AppLang::en << ""
                                 << "Not enough space on the disk for this file";
    QTest::newRow("a read-only disk") << "read-only" << AppLang::en << ""
                                      << "The disk of {path} is read-only";
}

void TestStorage::diskRefusalsAreTold()
{
    QFETCH(QString, fault);
    QFETCH(AppLang, lang);
    QFETCH(QString, shownPath);
    QFETCH(QString, expected);
    setCurrentLang(lang);
    // The language is global to the process. The guard puts it back however the function ends,
    // since a failed QCOMPARE and a QSKIP both return early.
    const auto restoreLang = qScopeGuard([] { setCurrentLang(AppLang::ar); });
    Fixture fx(16384, {16384});
    // The path can be changed after the fixture is built, since neither the content nor the piece
    // hashes depend on it.
    if (fault == "long-name")
        fx.meta.files[0].path = shownPath;
    QTemporaryDir dir;
    QString folder = dir.path();
    bool mounted = false;
    if (fault == "file-for-folder") {
        QFile file(dir.filePath("t"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (fault == "folder-for-file") {
        QVERIFY(QDir(dir.path()).mkpath("t/f0"));
    } else if (fault == "full" || fault == "read-only") {
        // A disk of its own, smaller than the file, its room unknown to the start.
        folder = dir.filePath("disk");
        QVERIFY(QDir().mkpath(folder));
        // The file needs 16384 bytes and the disk has 8192, so the write cannot fit.
        const QString options = fault == "full" ? "size=8k" : "ro,size=8k";
        // Mounting usually needs root rights, so a refused mount skips the row and does not fail
        // it.
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", options, "tmpfs", folder}) == 0;
        if (!mounted)
            QSKIP("no disk of its own can be mounted here");
        // With the free space reported as unknown, the shortage is met by the write itself and the
        // text comes from the disk's own error. The override is global as well, so the guard below
        // has to take it away.
        TorrentStorage::setFreeSpace([](const QString &) { return qint64(-1); });
    }
    // Declared before the storage so that it runs after the storage is destroyed: a file system
    // with open files refuses to be unmounted. The temporary folder is declared earlier still and
    // is removed last, once nothing is mounted inside it.
    const auto unmount = qScopeGuard([&] {
        TorrentStorage::setFreeSpace({});
        if (mounted)
            QProcess::execute("umount", {folder});
    });
    TorrentStorage storage(fx.meta, folder);
    const QString shown = shownPath.isEmpty() ? folder : QDir(folder).filePath(shownPath);
    QCOMPARE(QCoro::waitFor(refusalOf(storage, fx.content, fx.paths({0}))), QString(expected).replace("{path}", shown));
}

void TestStorage::staleTailCut()
{
    // An older, longer file of the same name must not keep its tail.
    Fixture fx(16384, {20000, 5000});
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("t"));
    // The old file has 90000 bytes where the torrent has 20000. Writing the new bytes over its
    // start would leave 70000 old ones behind. Piece 1 runs from 16384 to 25000 and so crosses
    // into the second file, which is compared as well.
    QFile old(dir.filePath("t/f0"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(90000, 'o'));
    old.close();
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0, 1})));
    PieceManager pm(fx.meta, &storage, fx.paths({0, 1}));
    fx.feedAll(pm);
    QCoro::waitFor(storage.close());
    QCOMPARE(readFile(dir.filePath("t/f0")), fx.fileBytes(0));
    QCOMPARE(readFile(dir.filePath("t/f1")), fx.fileBytes(1));
}

// Ten pieces, one file per piece; the resume bytes claim pieces, some of
// which are not wanted.
void TestStorage::resumeBitfield_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QByteArray>("resume");
    QTest::addColumn<QList<int>>("had");
    QTest::addColumn<QByteArray>("bitfield");
    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The highest bit of the first byte is piece 0. c0 is 11000000, pieces 0 and 1; 40 in the
    // second byte is 01000000, piece 8 + 1 = 9.
    QTest::newRow("0, 1 and 9") << all << QByteArray::fromHex("c040") << QList<int>{0, 1, 9}
                                << QByteArray::fromHex("c040");
    // ffc0 claims all ten pieces, but just 0 and 2 are wanted, so the bitfield handed out is
    // 10100000, or a0, and a zero byte.
    QTest::newRow("unwanted claims ignored")
        << QList<int>{0, 2} << QByteArray::fromHex("ffc0") << QList<int>{0, 2} << QByteArray::fromHex("a000");
    // One byte speaks for pieces 0 to 7; pieces 8 and 9 count as missing. The bitfield handed out
    // has its full two bytes all the same.
    QTest::newRow("short file covers its bytes only")
        << all << QByteArray::fromHex("81") << QList<int>{0, 7} << QByteArray::fromHex("8100");
    QTest::newRow("empty") << all << QByteArray() << QList<int>{} << QByteArray::fromHex("0000");
}

void TestStorage::resumeBitfield()
{
    QFETCH(QList<int>, selected);
    QFETCH(QByteArray, resume);
    QFETCH(QList<int>, had);
    QFETCH(QByteArray, bitfield);
    Fixture fx(16384, QList<qint64>(10, 16384));
    QTemporaryDir dir;
    {
        // Put the whole content on disk so that every claim is trusted.
        TorrentStorage storage(fx.meta, dir.path());
        // This first storage lives in a scope of its own and is gone before the one under test
        // opens the same files.
        QCoro::waitFor(storage.open(fx.paths({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
        QCoro::waitFor(storage.write(0, fx.content, fx.paths({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
    }
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths(selected)));
    PieceManager pm(fx.meta, &storage, fx.paths(selected));
    QCoro::waitFor(pm.applyResume(resume));
    QList<int> got;
    for (int p = 0; p < 10; ++p)
        if (pm.isHad(p))
            got << p;
    QCOMPARE(got, had);
    QCOMPARE(pm.verifiedBytes(), had.size() * 16384);
    QCOMPARE(pm.haveBitfield().toHex(), bitfield.toHex());
}

// A claimed piece whose file is gone or cut is hashed again, not trusted.
void TestStorage::resumeClaimsChecked_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QList<int>>("had");
    // Piece 1 covers 16384 to 32768: the last 3616 bytes of the first file and the first 12768 of
    // the second. Piece 2 is the rest of the second file. Damage to that file thus costs both
    // pieces, while piece 0 lies in the first file alone and is kept.
    QTest::newRow("intact") << "none" << QList<int>{0, 1, 2};
    QTest::newRow("second file deleted") << "delete" << QList<int>{0};
    QTest::newRow("second file cut short") << "truncate" << QList<int>{0};
    // The wanted bytes are all there, so every claim holds. Nothing is fed afterwards in this row,
    // so the surplus up to 40000 has to be cut without the help of a write.
    QTest::newRow("second file longer") << "extend" << QList<int>{0, 1, 2};
}

void TestStorage::resumeClaimsChecked()
{
    QFETCH(QString, damage);
    QFETCH(QList<int>, had);
    // Piece 1 spans both files; piece 2 lies in the second.
    Fixture fx(16384, {20000, 29152});
    const QSet<QString> both = fx.paths({0, 1});
    QTemporaryDir dir;
    {
        TorrentStorage storage(fx.meta, dir.path());
        QCoro::waitFor(storage.open(both));
        QCoro::waitFor(storage.write(0, fx.content, both));
    }
    QFile second(dir.filePath("t/f1"));
    if (damage == "delete")
        QVERIFY(second.remove());
    else if (damage == "truncate")
        QVERIFY(second.resize(100));
    else if (damage == "extend")
        QVERIFY(second.resize(40000));

    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(both));
    PieceManager pm(fx.meta, &storage, both);
    // e0 is 11100000: all three pieces are claimed, whatever was done to the file.
    QCoro::waitFor(pm.applyResume(QByteArray::fromHex("e0")));
    QList<int> got;
    for (int p = 0; p < pm.pieceCount(); ++p)
        if (pm.isHad(p))
            got << p;
    QCOMPARE(got, had);
    // Whatever was not trusted is fetched again and the files end up whole.
    fx.feedAll(pm);
    QCoro::waitFor(storage.close());
    QCOMPARE(readFile(dir.filePath("t/f0")), fx.fileBytes(0));
    QCOMPARE(readFile(dir.filePath("t/f1")), fx.fileBytes(1));
}

void TestStorage::resumeFileReplaced()
{
    Fixture fx(16384, {16384});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    const QString id = fx.meta.infoHash.hex();
    // A resume file that does not exist gives no value, which is an ordinary first start and not
    // an error. The storage has not been opened, so saving and reading resume data must work
    // without open().
    QVERIFY(!QCoro::waitFor(storage.readResume(id)).has_value());
    // The second save is shorter than the first on purpose: overwritten in place, the file would
    // still hold ff and read back as 80ff.
    QCoro::waitFor(storage.writeResume(id, QByteArray::fromHex("c0ff")));
    QCoro::waitFor(storage.writeResume(id, QByteArray::fromHex("80")));
    QCOMPARE(QCoro::waitFor(storage.readResume(id)).value_or("none").toHex(), QByteArray("80"));
    QCOMPARE(storage.resumePath(id), dir.filePath("." + id + ".resume"));
    // The resume file must be the only one in the folder, with no helper file left behind by the
    // saves. Its name begins with a dot, so it is listed only with QDir::Hidden.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"." + id + ".resume"});
}

void TestStorage::resumeSavesKeepTheirOrder_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("the later save lands last") << false;
    QTest::newRow("storage destroyed while both wait") << true;
}

// A save waits for the writes asked before it; one asked later, once they are
// done, must still land after it, or the resume file goes back to an older
// bitfield. Destroyed meanwhile, the storage ends every wait without a save.
void TestStorage::resumeSavesKeepTheirOrder()
{
    QFETCH(bool, destroyed);
    // The test needs a write that stays under way while the program goes on.
    if (!AsyncDisk::shared().usesRing())
        QSKIP("plain calls: each write and save is done before the next is asked");
    // More than a pipe holds: the piece's write waits in the kernel for the reader.
    constexpr qint64 pieceLength = 1 << 18;
    Fixture fx(pieceLength, {pieceLength});
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("t"));
    const QString fifo = dir.filePath("t/f0");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    auto storage = std::make_unique<TorrentStorage>(fx.meta, dir.path());
    const QSet<QString> files = fx.paths({0});
    QCoro::waitFor(storage->open(files));
    const QString id = fx.meta.infoHash.hex();
    // `later` and `earlier` refer to when the saves are asked for, not to the order of the calls
    // below. The first call asks for its save (80) only when its write has completed; the second
    // asks for its own (00) at once, while that write is still going on.
    int later = 0;
    bool earlierDone = false;
    writeThenSaveResume(storage.get(), fx.content, files, id, QByteArray::fromHex("80"), &later);
    // The write must count as under way as soon as the call returns, before the event loop has
    // run. The save asked next relies on that to know what it has to wait for.
    QCOMPARE(storage->bytesWriting(), pieceLength);
    saveResume(storage.get(), id, QByteArray::fromHex("00"), &earlierDone);
    QTest::qWait(20); // the earlier save has waited a while
    QVERIFY(!earlierDone);
    // Both coroutines are suspended inside the storage at this point. Each still has to be
    // resumed, or its flag would stay unset and the wait below would time out.
    if (destroyed)
        storage.reset();
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    // head takes exactly the piece's length out of the pipe, which lets the write finish. The row
    // with the destroyed storage needs this too, because the write may still be waiting in the
    // kernel.
    reader.start("head", {"-c", QString::number(pieceLength), fifo});
    QTRY_VERIFY_WITH_TIMEOUT(earlierDone && later != 0, 10000);
    reader.waitForFinished(10000);
    if (destroyed) {
        // The write ends with a StorageError and so asks for no save; the save already waiting
        // returns without writing a file.
        QCOMPARE(later, -1);
        QVERIFY(!QFile::exists(dir.filePath("." + id + ".resume")));
        return;
    }
    QCOMPARE(later, 1);
    // 80 is the bitfield of the later save. Reading 00 would mean that the earlier one had landed
    // on top of it.
    QCOMPARE(QCoro::waitFor(storage->readResume(id)).value_or("none").toHex(), QByteArray("80"));
}

// A read under way when the files are closed goes on to its next file; the
// close waits for it, and leaves no file open behind it.
void TestStorage::closeWaitsForReads()
{
    if (!AsyncDisk::shared().usesRing())
        QSKIP("plain calls: a read is done before the close is asked");
    Fixture fx(16384, {16384, 16384});
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("t"));
    const QString fifo = dir.filePath("t/f0");
    // The first file is an empty pipe, which holds the read up there; the second is a regular file
    // that the read reaches only afterwards.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QFile second(dir.filePath("t/f1"));
    QVERIFY(second.open(QIODevice::WriteOnly) && second.write(fx.fileBytes(1)) == 16384);
    second.close();
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0, 1})));
    QByteArray read;
    bool readDone = false, closed = false;
    readInto(&storage, fx.meta.totalLength, &read, &readDone); // waits in the pipe for the first file's bytes
    closeStorage(&storage, &closed);
    QTest::qWait(20);
    QVERIFY(!readDone);
    QFile writer(fifo);
    // Opening a pipe for writing alone blocks until somebody has it open for reading, so the
    // storage must still hold its end although the close has been asked for.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // 16384 bytes fit into the pipe's buffer, so this cannot block the thread whose event loop has
    // to finish the read. QFile buffers as well, hence the flush.
    QCOMPARE(writer.write(fx.fileBytes(0)), 16384);
    writer.flush();
    QTRY_VERIFY_WITH_TIMEOUT(readDone && closed, 10000);
    QCOMPARE(read, fx.content);
    // The second file is needed after the close was asked for. Had the read opened it behind the
    // back of a finished close, it would be counted here.
    QCOMPARE(storage.openFileCount(), 0);
}

// A session that finishes saves its resume file while the program may already
// be closing it: the close waits, so that the next start reads the last save.
void TestStorage::closeWaitsForResumeSaves()
{
    Fixture fx(16384, {16384});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    QCoro::waitFor(storage.open(fx.paths({0})));
    const QString id = fx.meta.infoHash.hex();
    bool saved = false, closed = false;
    // The save is asked first and the close second, neither of them awaited, so the close finds a
    // save that may still be under way.
    saveResume(&storage, id, QByteArray::fromHex("80"), &saved);
    closeStorage(&storage, &closed);
    // Only `closed` is waited for. `saved` is checked right after it without a wait, which shows
    // that the close did not finish ahead of the save.
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
    QVERIFY(saved);
    QFile resume(storage.resumePath(id));
    QVERIFY(resume.open(QIODevice::ReadOnly));
    // The raw file is compared by its beginning only, which leaves room for bytes after the
    // bitfield.
    QVERIFY(resume.readAll().startsWith(QByteArray::fromHex("80")));
}

void TestStorage::requestExpiry_data()
{
    // The two rows stand on either side of the limit: a request aged exactly 120 s has expired,
    // one aged 119 s has not.
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("askedAgain");
    QTest::newRow("119 s") << qint64(119000) << false;
    QTest::newRow("120 s") << qint64(120000) << true;
}

void TestStorage::requestExpiry()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, askedAgain);
    Fixture fx(32768, {3 * 32768});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    // The picker reads its time through a lambda that refers to this variable, so the test can age
    // the requests without sleeping. It is declared before the picker because it has to outlive
    // it.
    qint64 now = 1000;
    PiecePicker picker(&pm, [&] { return now; });
    auto peer = unchokedPeer(fx.meta);
    QVERIFY(!peer->peerChoking());
    picker.fillRequests(peer.get());
    // 3 * 32768 / 16384 = 6 blocks, fewer than the connection would take, so nothing is left to
    // hand out until a request expires.
    QCOMPARE(peer->outstanding(), 6); // every block of the torrent
    QVERIFY(!picker.nextBlock(peer->peerPieces()));
    now += ageMs;
    const auto next = picker.nextBlock(peer->peerPieces());
    QCOMPARE(next.has_value(), askedAgain);
    if (next)
        QCOMPARE(*next, std::make_pair(0, 0));
}

void TestStorage::chokeHandsBlocksOn()
{
    // Ten pieces of four blocks each. The first connection takes pieces 0 to 3, the second goes on
    // with 4 to 7, and two pieces remain free.
    TwoPeers rig(16384 * 4, {40 * 16384});
    PiecePicker &picker = rig.picker;
    PeerConnection *first = rig.first.get(), *second = rig.second.get();
    picker.fillRequests(first);
    QCOMPARE(first->outstanding(), PeerConnection::kMinRequestDepth);
    QVERIFY(picker.isRequested(0, 0) && picker.isRequested(3, 3) && !picker.isRequested(4, 0));
    picker.fillRequests(second);
    QVERIFY(picker.isRequested(7, 3)); // the second works further on
    picker.releaseRequests(first);
    QVERIFY(!picker.isRequested(0, 0));
    // The released block comes before the untouched pieces 8 and 9, so a piece already begun by
    // others is not left behind.
    QCOMPARE(picker.nextBlock(second->peerPieces()), std::make_optional(std::make_pair(0, 0)));
}

// A second connection starts a piece of its own while there is one: pieces
// shared by every connection were each held in memory until their slowest block.
void TestStorage::connectionsTakePiecesOfTheirOwn_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("secondPiece"); // where the second connection begins
    QTest::addColumn<int>("secondBlock");
    // A piece has 64 blocks, more than one connection asks for at first, so piece 0 still has free
    // blocks when the second one comes. It must start at piece 1 all the same.
    QTest::newRow("a piece for each") << 2 << 1 << 0;
    // With no other piece to start, the second connection joins in just behind the blocks of the
    // first.
    QTest::newRow("one piece, shared") << 1 << 0 << PeerConnection::kMinRequestDepth;
}

void TestStorage::connectionsTakePiecesOfTheirOwn()
{
    QFETCH(int, pieces);
    QFETCH(int, secondPiece);
    QFETCH(int, secondBlock);
    constexpr int blocks = 64;
    TwoPeers rig(16384 * blocks, {qint64(pieces) * blocks * 16384});
    PiecePicker &picker = rig.picker;
    PeerConnection *first = rig.first.get(), *second = rig.second.get();
    picker.fillRequests(first);
    picker.fillRequests(second);
    QCOMPARE(second->outstanding(), PeerConnection::kMinRequestDepth);
    // hasRequested() takes an offset in bytes, not a block number, hence the factor of 16384.
    QVERIFY(second->hasRequested(secondPiece, qint64(secondBlock) * 16384));
    QVERIFY(!second->hasRequested(0, 0));
}

// However many connections ask, the blocks in flight stay within the budget,
// and every connection still holds a few.
void TestStorage::requestsInFlightAreBounded()
{
    // 24 * 64 = 1536 blocks are on offer, so that the budget and not a lack of blocks is what
    // stops the requests.
    Fixture fx(16384 * 64, {qint64(24) * 64 * 16384});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    PiecePicker picker(&pm);
    std::vector<std::unique_ptr<PeerConnection>> peers;
    constexpr qint64 budget = PiecePicker::kMaxBytesInFlight / PieceManager::kBlockSize;
    // Enough connections to use up the budget at full depth, and ten more that come when it is
    // spent.
    const int count = int(budget / PeerConnection::kMinRequestDepth) + 10;
    for (int i = 0; i < count; ++i) {
        peers.push_back(unchokedPeer(fx.meta));
        picker.fillRequests(peers.back().get());
    }
    // The ten late connections get their least share on top of the budget, so the bound can be
    // passed by that much. The sum is exact as long as the budget is a whole number of full
    // depths.
    QCOMPARE(picker.requestCount(), int(budget) + 10 * PiecePicker::kLeastInFlight);
    QCOMPARE(peers.front()->outstanding(), PeerConnection::kMinRequestDepth);
    QCOMPARE(peers.back()->outstanding(), PiecePicker::kLeastInFlight);
}

// In the end game a connection that found nothing left to ask for takes a
// block as soon as its only owner lets go of it.
void TestStorage::endgameTakesWhatIsLetGo_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("owner closed") << "closed";
    QTest::newRow("request lost") << "lost";
    QTest::newRow("request expired") << "expired";
}

void TestStorage::endgameTakesWhatIsLetGo()
{
    QFETCH(QString, how);
    Fixture fx(16384 * 4, {4 * 16384});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    PiecePicker picker(&pm);
    auto first = unchokedPeer(fx.meta);
    auto second = unchokedPeer(fx.meta);
    // The torrent is a single piece of four blocks and the first connection takes them all. With
    // every missing block asked for, the end game begins.
    picker.fillRequests(first.get());
    QVERIFY(picker.isEndgame());
    picker.fillRequests(second.get());
    QCOMPARE(second->outstanding(), 0); // every block has its one owner
    if (how == "closed")
        picker.releaseRequests(first.get());
    else if (how == "lost")
        picker.releaseRequest(first.get(), 0, 0);
    else
        picker.expire(0);
    // The second connection went away empty-handed before. It has to find the block on a fresh
    // look, so the earlier empty result must not be remembered as final.
    picker.fillRequests(second.get());
    QVERIFY(second->hasRequested(0, 0));
}

// A seed took every block and went quiet; forty seeds with deep pipelines
// come in the end game, and each asks for blocks nobody live holds. Finding
// each must not look again at those it passed over for the one before: a
// look from the start for each request held the loop for tens of
// milliseconds at the end of a fast download.
void TestStorage::endgameLookGoesOn()
{
    // 60 * 16 = 960 blocks in all.
    constexpr int pieces = 60, blocks = 16, depth = PeerConnection::kMaxRequestDepth, seeds = 40;
    Fixture fx(blocks * PieceManager::kBlockSize, {pieces * blocks * PieceManager::kBlockSize});
    QTemporaryDir dir;
    TorrentStorage storage(fx.meta, dir.path());
    PieceManager pm(fx.meta, &storage, fx.paths({0}));
    PiecePicker picker(&pm);
    constexpr qint64 slowMs = 20;
    picker.setSlowOwnerMs(slowMs);
    auto quiet = unchokedPeer(fx.meta);
    // The depth has to be set before the first fillRequests(), so that this one connection takes
    // all 960 blocks.
    quiet->setFirstRequestDepth(pieces * blocks);
    picker.fillRequests(quiet.get());
    QCOMPARE(quiet->outstanding(), pieces * blocks);
    QVERIFY(picker.isEndgame());
    // Sleeps past the 20 ms set above, so that the quiet connection counts as slow and its blocks
    // may be asked for a second time.
    QTest::qSleep(slowMs + 10);
    std::vector<std::unique_ptr<PeerConnection>> peers;
    for (int i = 0; i < seeds; ++i) {
        peers.push_back(unchokedPeer(fx.meta));
        peers.back()->setFirstRequestDepth(depth);
    }
    // Started after the connections are built, so that only the picking is timed.
    test::CpuClock clock;
    for (const auto &peer : peers)
        picker.fillRequests(peer.get());
    const qint64 spent = clock.elapsed();
    // The quiet seed's blocks are shared out, each to one of them.
    QCOMPARE(peers[0]->outstanding(), depth);
    int asked = 0;
    for (const auto &peer : peers)
        asked += peer->outstanding();
    // At least as many requests as there are blocks, enough to cover each of them once more.
    QVERIFY(asked >= pieces * blocks);
    const QString what = QString("%1 ms for %2 requests").arg(spent).arg(asked);
    qInfo("%s", qPrintable(what));
    QVERIFY2(spent < 15, qPrintable(what));
}

// One-byte pieces over thousands of files: the piece state is built, and
// each verified piece is booked, without a walk over all pieces or files.
void TestStorage::manyPiecesAndFilesStartQuickly()
{
    TorrentMetainfo meta;
    meta.pieceLength = 1;
    meta.infoHash = *InfoHash::fromHex(QString(40, 'b'));
    // 20000 files of five one-byte pieces make 100000 pieces.
    const int files = 20000, perFile = 5;
    for (int i = 0; i < files; ++i)
        meta.files.append({QString("t/f%1").arg(i), perFile, qint64(i) * perFile});
    meta.totalLength = qint64(files) * perFile;
    // Every byte is zero, so every piece has the same hash.
    meta.pieceHashes =
        QCryptographicHash::hash(QByteArray(1, '\0'), QCryptographicHash::Sha1).repeated(int(meta.totalLength));
    QTemporaryDir dir;
    TorrentStorage storage(meta, dir.path());
    test::CpuClock clock;
    QSet<QString> selected;
    // Every other file is taken, so wanted and unwanted pieces alternate in runs of five and the
    // selection is no single range. That leaves 10000 files and 50000 bytes.
    for (int i = 0; i < files; i += 2)
        selected << meta.files[i].path;
    PieceManager pm(meta, &storage, selected);
    QCOMPARE(pm.wantedBytes(), qint64(files / 2) * perFile);
    int completed = 0;
    // A piece of one byte has one block, so each call completes a piece and goes through hashing,
    // writing and booking.
    for (int p = 0; p < pm.pieceCount(); ++p)
        if (pm.isWanted(p))
            completed += QCoro::waitFor(pm.addBlock(p, 0, QByteArray(1, '\0')));
    QCOMPARE(completed, files / 2 * perFile);
    QVERIFY(pm.allWantedDone());
    // The time covers building the selection and the piece state as well as 50000 completed
    // pieces. A walk over all 100000 pieces for each of them would be five thousand million steps,
    // far beyond a second.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed()) + " ms"));
}

// Makes a main() with a QCoreApplication: the tests need its event loop for waiting on coroutines
// and timers, but no display. The moc file is included below because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStorage)
#include "tst_Storage.moc"
