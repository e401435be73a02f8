#pragma once

// Piece state of one torrent: which pieces are wanted and had, the buffers of
// pieces being received, SHA-1 checks, and the resume bitfield.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "torrent/Sha1.h"
#include "torrent/TorrentStorage.h"

namespace kestro {

class PieceManager {
public:
    static constexpr int kBlockSize = 16384;

    PieceManager(const TorrentMetainfo &metainfo, TorrentStorage *storage, QSet<QString> selected);

    int pieceCount() const { return int(m_meta.pieceCount()); }
    qint64 pieceSize(int piece) const { return m_meta.pieceSize(piece); }
    int blockCount(int piece) const;
    int blockSize(int piece, int block) const;

    bool isHad(int piece) const { return m_had[piece]; }
    bool isWanted(int piece) const { return m_wanted[piece]; }
    bool isBlockReceived(int piece, int block) const { return m_received[piece][block]; }
    int receivedCount(int piece) const { return m_receivedCount[piece]; }
    qint64 verifiedBytes() const { return m_verifiedBytes; }
    qint64 wantedBytes() const { return m_wantedBytes; }
    bool allWantedDone() const;
    // Bytes of verified pieces handed to the disk whose writes have not completed.
    qint64 bytesWaitingForDisk() const { return m_storage ? m_storage->bytesWriting() : 0; }

    // Takes over the pieces a resume file claims. A claimed piece whose
    // selected files are missing, too short, or changed since the resume file
    // was written is not trusted: it waits for checkClaims() to hash it from
    // the disk. Returns the number of pieces taken at once.
    int takeResume(const QByteArray &bitfield);
    // Without a resume file: every wanted piece whose bytes the selected
    // files already hold (another program's download, a moved folder) waits
    // for checkClaims(), so that only the pieces that fail are fetched and
    // written over. Returns the number of pieces to check.
    int claimFilesOnDisk();
    // Hashes the claims takeResume() did not trust for about `budget` on the
    // clock (always at least one read), taking the pieces that pass.
    // True once none is left. Reads the disk; throws nothing.
    bool checkClaims(std::chrono::microseconds budget);
    // The same, with reads that leave the event loop free while the disk
    // answers. Throws StorageError when the storage is destroyed meanwhile.
    QCoro::Task<bool> checkClaimsAsync(std::chrono::microseconds budget);
    bool hasClaimsToCheck() const { return m_checkNext < m_toCheck.size(); }
    // Bytes of the untrusted claims, and of them those hashed so far.
    qint64 claimBytes() const { return m_claimBytes; }
    qint64 checkedClaimBytes() const { return m_checkedClaimBytes; }
    // takeResume(), checkClaims() to the end, then finishCompleteFiles(), in one go.
    // Returns the number of pieces taken.
    QCoro::Task<int> applyResume(QByteArray bitfield);
    // Sets every selected file whose pieces are all had to its exact length. Throws StorageError.
    QCoro::Task<void> finishCompleteFiles();
    // The resume file's contents: one bit per piece had, most significant bit first.
    QByteArray haveBitfield() const;

    enum class BlockTaken {
        refused,
        stored,
        pieceComplete
    };
    // Copies the block into its piece's buffer; refused when it is out of
    // place, has the wrong length or is held already. A complete piece waits
    // for finishPiece().
    BlockTaken takeBlock(int piece, qint64 begin, QByteArrayView data);
    // Checks a piece whose blocks are all taken and writes it. True when it
    // passed and was written; a failed check starts the piece over. A failed
    // write propagates (StorageError) and the piece stays unhad.
    QCoro::Task<bool> finishPiece(int piece);
    // takeBlock() and, when that completed the piece, finishPiece().
    QCoro::Task<bool> addBlock(int piece, qint64 begin, QByteArray data);

    int hashFailures() const { return m_hashFailures; }

    // Called with a complete piece's bytes once checked, before it is written.
    std::function<void(int piece, const QByteArray &bytes, bool passed)> onChecked;

private:
    bool overlaps(int piece, const MetainfoFile &file) const;
    // Calls `f` with the index of each file the piece overlaps.
    template <typename F>
    void forFilesOf(int piece, F f) const;
    void markHad(int piece);
    // The selected files hold every byte of the piece (and, when asked, are
    // as the resume file saw them).
    bool filesHoldPiece(int piece, bool unchangedSinceResume) const;
    // Where the next read of the claim check starts (*at), and its length.
    qint64 nextClaimRead(qint64 *at) const;
    // Hashes the bytes read for it (shorter than `length`: the file was cut).
    void hashClaimRead(const QByteArray &bytes, qint64 length);
    // True, and the list emptied, once no claim is left to check.
    bool claimsChecked();
    // Piece buffers go back to a few spares: a fresh one per piece costs
    // more in page faults than its bytes cost to copy.
    void releaseBuffer(int piece);

    TorrentMetainfo m_meta;
    TorrentStorage *m_storage;
    QSet<QString> m_selected;
    std::vector<bool> m_had;
    std::vector<std::optional<QByteArray>> m_buffers;
    std::vector<QByteArray> m_spareBuffers;
    std::vector<std::vector<bool>> m_received;
    std::vector<int> m_receivedCount;
    std::vector<bool> m_wanted;
    qint64 m_verifiedBytes = 0;
    qint64 m_wantedBytes = 0;
    int m_wantedMissing = 0;
    std::vector<bool> m_selectedFile;       // by file index
    std::vector<int> m_missingOfFile;       // pieces of a selected file not had yet
    std::vector<qsizetype> m_completeFiles; // selected files complete, length not yet set
    int m_hashFailures = 0;
    // Claims of the resume file that are hashed before they are taken.
    std::vector<int> m_toCheck;
    size_t m_checkNext = 0;
    qint64 m_checkedInPiece = 0; // bytes of m_toCheck[m_checkNext] hashed so far
    qint64 m_claimBytes = 0;
    qint64 m_checkedClaimBytes = 0;
    Sha1Stream m_claimHash;
};

} // namespace kestro
