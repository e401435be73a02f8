/*
 * Tracks each piece from wanted to had, and each selected file until its last piece is in. A piece
 * is had by an accepted resume claim, by a claim hashed from disk, or by download, and all three
 * go through markHad, which keeps the counters in step. For downloads takeBlock fills a buffer in
 * memory and finishPiece checks and writes it. Doubtful claims wait in a queue that checkClaims or
 * checkClaimsAsync works off in slices. Complete files are queued as well, until
 * finishCompleteFiles sets their length.
 */
#include "torrent/PieceManager.h"
#include "torrent/Sha1.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <algorithm>

namespace kestro {

PieceManager::PieceManager(const TorrentMetainfo &metainfo, TorrentStorage *storage, QSet<QString> selected)
    : m_meta(metainfo), m_storage(storage), m_selected(std::move(selected))
{
    const int n = int(m_meta.pieceCount());
    m_had.assign(n, false);
    m_buffers.resize(n);
    m_wanted.assign(n, false);
    m_received.resize(n);
    m_receivedCount.assign(n, 0);
    for (int i = 0; i < n; ++i)
        m_received[i].assign(blockCount(i), false);
    // Files and pieces are both ordered by offset: one walk over the files
    // visits each file's pieces.
    const qsizetype fileCount = m_meta.files.size();
    m_selectedFile.assign(size_t(fileCount), false);
    m_missingOfFile.assign(size_t(fileCount), 0);
    for (qsizetype f = 0; f < fileCount; ++f) {
        const MetainfoFile &file = m_meta.files[f];
        if (!m_selected.contains(file.path))
            continue;
        m_selectedFile[size_t(f)] = true;
        // No piece will ever complete an empty file, so it is queued as complete from the start.
        if (file.length == 0 || m_meta.pieceLength <= 0) {
            m_completeFiles.push_back(f);
            continue;
        }
        // With pieces of 100 bytes, a file at 250 of length 200 covers 250 to 449, so pieces 2 to
        // 4. The -1 keeps a file that ends on a piece boundary out of the next piece.
        const qint64 first = file.offset / m_meta.pieceLength;
        const qint64 last = std::min<qint64>((file.offset + file.length - 1) / m_meta.pieceLength, n - 1);
        for (qint64 i = first; i <= last; ++i) {
            if (!overlaps(int(i), file))
                continue;
            m_wanted[size_t(i)] = true;
            ++m_missingOfFile[size_t(f)];
        }
        if (m_missingOfFile[size_t(f)] == 0)
            m_completeFiles.push_back(f);
    }
    // Summed after the walk, because a piece shared by two selected files would be counted twice
    // inside it. The count per file, in contrast, includes the shared piece for both.
    for (int i = 0; i < n; ++i) {
        if (m_wanted[i]) {
            m_wantedBytes += pieceSize(i);
            ++m_wantedMissing;
        }
    }
}

// Starts at the first file that ends after the piece begins and stops at one that begins at or
// past its end, so the whole file list is not searched for each piece.
template <typename F>
void PieceManager::forFilesOf(int piece, F f) const
{
    const qint64 start = piece * m_meta.pieceLength;
    const qint64 end = start + pieceSize(piece);
    for (qsizetype k = m_meta.firstFileEndingAfter(start); k < m_meta.files.size() && m_meta.files[k].offset < end; ++k)
        if (overlaps(piece, m_meta.files[k]))
            f(k);
}

int PieceManager::blockCount(int piece) const
{
    // Rounds up: a piece of two and a half blocks has 3, and blockSize gives the last one half the
    // usual size.
    return int((pieceSize(piece) + kBlockSize - 1) / kBlockSize);
}

int PieceManager::blockSize(int piece, int block) const
{
    return int(std::min<qint64>(kBlockSize, pieceSize(piece) - qint64(block) * kBlockSize));
}

bool PieceManager::overlaps(int piece, const MetainfoFile &file) const
{
    const qint64 start = piece * m_meta.pieceLength;
    // Both ranges leave out their end, so a file that stops exactly where the piece starts does
    // not overlap it.
    return file.offset < start + pieceSize(piece) && start < file.offset + file.length;
}

bool PieceManager::allWantedDone() const
{
    return m_wantedMissing == 0;
}

void PieceManager::markHad(int piece)
{
    // Must run only once for a piece: the counters below go down unconditionally and would drift
    // on a second call.
    m_had[piece] = true;
    m_verifiedBytes += pieceSize(piece);
    if (m_wanted[piece])
        --m_wantedMissing;
    releaseBuffer(piece);
    m_received[piece].assign(blockCount(piece), true);
    m_receivedCount[piece] = blockCount(piece);
    forFilesOf(piece, [this](qsizetype f) {
        // The file is only queued here, as setting its length has to be awaited and this method
        // cannot wait.
        if (m_selectedFile[size_t(f)] && --m_missingOfFile[size_t(f)] == 0)
            m_completeFiles.push_back(f);
    });
}

int PieceManager::takeResume(const QByteArray &bitfield)
{
    int taken = 0;
    for (int i = 0; i < pieceCount(); ++i) {
        if (!m_wanted[i])
            continue;
        if (i / 8 >= bitfield.size())
            break;
        // The highest bit comes first: piece 10 is in byte 1 under mask 0x80 >> 2, which is 0x20.
        // Pieces beyond the end of a short bitfield count as unclaimed.
        if (!(uchar(bitfield[i / 8]) & (0x80 >> (i % 8))) || m_had[i])
            continue;
        // Trust the claim only while the files hold every byte of the piece
        // and are as the resume file saw them; a deleted, cut or changed
        // file is checked again by hash.
        if (!filesHoldPiece(i, true)) {
            m_toCheck.push_back(i);
            m_claimBytes += pieceSize(i);
            continue;
        }
        markHad(i);
        ++taken;
    }
    return taken;
}

bool PieceManager::filesHoldPiece(int piece, bool unchangedSinceResume) const
{
    bool complete = true;
    const qint64 start = piece * m_meta.pieceLength;
    forFilesOf(piece, [&](qsizetype f) {
        const MetainfoFile &file = m_meta.files[f];
        // Files not selected are passed over, so their absence does not spoil a piece they share.
        if (!m_selectedFile[size_t(f)])
            return;
        // How long the file must be to hold its part of the piece. For a piece from 200 to 300 and
        // a file at 250 of length 200, that is min(300, 450) - 250 = 50 bytes.
        const qint64 needed = std::min(start + pieceSize(piece), file.offset + file.length) - file.offset;
        if (m_storage->sizeOnDisk(file.path) < needed
            || (unchangedSinceResume && m_storage->changedSinceResume(file.path)))
            complete = false;
    });
    return complete;
}

int PieceManager::claimFilesOnDisk()
{
    int claimed = 0;
    for (int i = 0; i < pieceCount(); ++i) {
        // Length alone shows only that the piece may be there. Changes since the resume file don't
        // matter, because the hash decides on each piece queued here.
        if (!m_wanted[i] || m_had[i] || !filesHoldPiece(i, false))
            continue;
        m_toCheck.push_back(i);
        m_claimBytes += pieceSize(i);
        ++claimed;
    }
    return claimed;
}

namespace {
// Small reads, so that one slice stays short whatever the piece length.
constexpr qint64 kCheckReadSize = 256 << 10;
// 8 MiB, which is 32 reads of 256 KiB ahead of the current one.
constexpr qint64 kCheckReadAhead = 8 << 20;
} // namespace

// Gives the next read without moving on; hashClaimRead does that. A piece of 600 KiB is read as
// 256, 256 and 88 KiB. Needs a claim in the queue.
qint64 PieceManager::nextClaimRead(qint64 *at) const
{
    const int piece = m_toCheck[m_checkNext];
    *at = piece * m_meta.pieceLength + m_checkedInPiece;
    return std::min(kCheckReadSize, pieceSize(piece) - m_checkedInPiece);
}

void PieceManager::hashClaimRead(const QByteArray &bytes, qint64 length)
{
    const int piece = m_toCheck[m_checkNext];
    const qint64 size = pieceSize(piece);
    m_claimHash.add(bytes);
    m_checkedInPiece += length;
    m_checkedClaimBytes += length;
    const bool cut = bytes.size() < length;
    if (cut || m_checkedInPiece >= size) {
        // A short read ends the piece early. Its unread rest counts as checked, so that progress
        // still adds up to m_claimBytes.
        if (cut)
            m_checkedClaimBytes += size - m_checkedInPiece;
        const QByteArray digest = m_claimHash.result();
        // The m_had test matters because a piece can be queued twice, or arrive from a peer while
        // its claim waits.
        if (!cut && bytesEqual(digest, m_meta.pieceHash(piece)) && !m_had[piece])
            markHad(piece);
        ++m_checkNext;
        m_checkedInPiece = 0;
    }
}

bool PieceManager::claimsChecked()
{
    if (hasClaimsToCheck())
        return false;
    // Checked claims stay in the list behind m_checkNext until all are done, then both start
    // afresh.
    m_toCheck.clear();
    m_checkNext = 0;
    return true;
}

// Does one slice and returns true once no claims are left; until then call it again. The position
// and the running hash are members, so a slice may stop in the middle of a piece.
bool PieceManager::checkClaims(std::chrono::microseconds budget)
{
    QElapsedTimer clock;
    clock.start();
    while (hasClaimsToCheck()) {
        qint64 at = 0;
        const qint64 length = nextClaimRead(&at);
        // The system reads ahead while this slice hashes.
        m_storage->prefetch(at + kCheckReadAhead, length);
        hashClaimRead(m_storage->read(at, length), length);
        // Tested after the read, so even a budget of zero gets one read done.
        if (clock.nsecsElapsed() / 1000 >= budget.count())
            break;
    }
    return claimsChecked();
}

// Only one check may run at a time: another one started during the wait would take the same
// position and hash the same bytes again.
QCoro::Task<bool> PieceManager::checkClaimsAsync(std::chrono::microseconds budget)
{
    QElapsedTimer clock;
    clock.start();
    while (hasClaimsToCheck()) {
        qint64 at = 0;
        const qint64 length = nextClaimRead(&at);
        m_storage->prefetch(at + kCheckReadAhead, length);
        // Throws when the storage (and with it this) is gone meanwhile.
        const QByteArray bytes = co_await m_storage->readAsync(at, length);
        hashClaimRead(bytes, length);
        if (clock.nsecsElapsed() / 1000 >= budget.count())
            break;
    }
    co_return claimsChecked();
}

QCoro::Task<int> PieceManager::applyResume(QByteArray bitfield)
{
    // Counted before and after, since takeResume returns only the claims accepted without hashing.
    // The unlimited budget below clears the queue in one call.
    const int before = int(std::count(m_had.begin(), m_had.end(), true));
    takeResume(bitfield);
    checkClaims(std::chrono::microseconds::max());
    co_await finishCompleteFiles();
    co_return int(std::count(m_had.begin(), m_had.end(), true)) - before;
}

QByteArray PieceManager::haveBitfield() const
{
    // Ten pieces take 2 bytes; piece 9 sets 0x40 in the second, and the unused low bits stay zero.
    // takeResume reads the same order.
    QByteArray out((pieceCount() + 7) / 8, '\0');
    for (int i = 0; i < pieceCount(); ++i)
        if (m_had[i])
            out[i / 8] = char(uchar(out[i / 8]) | (0x80 >> (i % 8)));
    return out;
}

PieceManager::BlockTaken PieceManager::takeBlock(int piece, qint64 begin, QByteArrayView data)
{
    // A block must belong to a piece still missing, start on a block boundary, be new and have the
    // exact size of its place. A refused one changes nothing.
    if (piece < 0 || piece >= pieceCount() || m_had[piece] || begin % kBlockSize != 0)
        return BlockTaken::refused;
    const int block = int(begin / kBlockSize);
    if (block >= blockCount(piece) || m_received[piece][block] || data.size() != blockSize(piece, block))
        return BlockTaken::refused;
    auto &buffer = m_buffers[piece];
    if (!buffer) {
        // A spare is used only when its size matches, so a shorter last piece gets a buffer of its
        // own.
        if (!m_spareBuffers.empty() && m_spareBuffers.back().size() == pieceSize(piece)) {
            buffer = std::move(m_spareBuffers.back());
            m_spareBuffers.pop_back();
        } else {
            buffer = QByteArray(pieceSize(piece), Qt::Uninitialized); // every byte is written before it is read
        }
    }
    memcpy(buffer->data() + begin, data.constData(), size_t(data.size()));
    m_received[piece][block] = true;
    // Repeats are refused above, so pieceComplete is returned once each time a piece fills up.
    return ++m_receivedCount[piece] < blockCount(piece) ? BlockTaken::stored : BlockTaken::pieceComplete;
}

void PieceManager::releaseBuffer(int piece)
{
    auto &buffer = m_buffers[piece];
    if (!buffer)
        return;
    // Enough for the pieces finishing at about the same time.
    constexpr size_t maxSpares = 8;
    // Only buffers of full piece length are kept, as the others would fit hardly any piece.
    if (m_spareBuffers.size() < maxSpares && buffer->size() == m_meta.pieceLength)
        m_spareBuffers.push_back(std::move(*buffer));
    buffer.reset();
}

QCoro::Task<bool> PieceManager::finishPiece(int piece)
{
    if (piece < 0 || piece >= pieceCount() || m_had[piece] || !m_buffers[piece]
        || m_receivedCount[piece] < blockCount(piece))
        co_return false;
    // The buffer stays in place until the write is over. All its blocks are marked received, so
    // takeBlock refuses repeats and leaves the bytes alone.
    const QByteArray &buffer = *m_buffers[piece];
    const bool passed = bytesEqual(sha1(buffer), m_meta.pieceHash(piece));
    // Called for good and bad pieces alike, and before the buffer is released, because the
    // receiver is handed the bytes.
    if (onChecked)
        onChecked(piece, buffer, passed);
    if (!passed) {
        // One bad block spoils the whole hash, so the piece starts over with no blocks.
        ++m_hashFailures;
        releaseBuffer(piece);
        m_received[piece].assign(blockCount(piece), false);
        m_receivedCount[piece] = 0;
        co_return false;
    }
    {
        auto writing = m_storage->write(piece * m_meta.pieceLength, buffer, m_selected);
        co_await writing;
    }
    // Marked only after the write has returned. If it throws, the piece stays missing with its
    // blocks still in memory.
    markHad(piece);
    co_await finishCompleteFiles();
    co_return true;
}

QCoro::Task<bool> PieceManager::addBlock(int piece, qint64 begin, QByteArray data)
{
    // False here means only that the piece is not complete; the block may well have been stored.
    if (takeBlock(piece, begin, data) != BlockTaken::pieceComplete)
        co_return false;
    auto finishing = finishPiece(piece);
    co_return co_await finishing;
}

QCoro::Task<void> PieceManager::finishCompleteFiles()
{
    while (!m_completeFiles.empty()) {
        const qsizetype f = m_completeFiles.back();
        // Taken off before the wait, so that another piece finishing meanwhile does not handle the
        // same file.
        m_completeFiles.pop_back();
        try {
            co_await m_storage->setExactLength(m_meta.files[f].path);
        } catch (...) {
            m_completeFiles.push_back(f); // tried again after the next piece
            throw;
        }
    }
}

} // namespace kestro
