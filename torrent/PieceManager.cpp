#include "torrent/PieceManager.h"

#include <QCryptographicHash>

namespace kestro {

PieceManager::PieceManager(const TorrentMetainfo &metainfo, TorrentStorage *storage, QSet<QString> selected)
    : m_meta(metainfo), m_storage(storage), m_selected(std::move(selected))
{
    const int n = int(m_meta.pieceCount());
    m_had.assign(n, false);
    m_buffers.resize(n);
    m_wanted.assign(n, false);
    m_received.resize(n);
    for (int i = 0; i < n; ++i) {
        m_received[i].assign(blockCount(i), false);
        for (const auto &file : m_meta.files) {
            if (m_selected.contains(file.path) && overlaps(i, file)) {
                m_wanted[i] = true;
                break;
            }
        }
        if (m_wanted[i])
            m_wantedBytes += pieceSize(i);
    }
}

int PieceManager::blockCount(int piece) const
{
    return int((pieceSize(piece) + BlockSize - 1) / BlockSize);
}

int PieceManager::blockSize(int piece, int block) const
{
    return int(std::min<qint64>(BlockSize, pieceSize(piece) - qint64(block) * BlockSize));
}

bool PieceManager::overlaps(int piece, const MetainfoFile &file) const
{
    const qint64 start = piece * m_meta.pieceLength;
    return file.offset < start + pieceSize(piece) && start < file.offset + file.length;
}

bool PieceManager::allWantedDone() const
{
    for (int i = 0; i < pieceCount(); ++i)
        if (m_wanted[i] && !m_had[i])
            return false;
    return true;
}

void PieceManager::markHad(int piece)
{
    m_had[piece] = true;
    m_verifiedBytes += pieceSize(piece);
    m_buffers[piece].reset();
    m_received[piece].assign(blockCount(piece), true);
}

QCoro::Task<int> PieceManager::applyResume(QByteArray bitfield)
{
    int taken = 0;
    for (int i = 0; i < pieceCount(); ++i) {
        if (!m_wanted[i])
            continue;
        if (i / 8 >= bitfield.size())
            break;
        if (!(uchar(bitfield[i / 8]) & (0x80 >> (i % 8))) || m_had[i])
            continue;
        // Trust the claim only while the files hold every byte of the piece;
        // a deleted or cut file is checked again by hash.
        bool complete = true;
        const qint64 start = i * m_meta.pieceLength;
        for (const auto &file : m_meta.files) {
            if (!m_selected.contains(file.path) || !overlaps(i, file))
                continue;
            const qint64 needed = std::min(start + pieceSize(i), file.offset + file.length) - file.offset;
            if (m_storage->sizeOnDisk(file.path) < needed)
                complete = false;
        }
        if (!complete) {
            const QByteArray bytes = co_await m_storage->read(start, pieceSize(i));
            if (!bytesEqual(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1), m_meta.pieceHash(i)))
                continue;
        }
        markHad(i);
        ++taken;
    }
    co_await finishCompleteFiles();
    co_return taken;
}

QByteArray PieceManager::haveBitfield() const
{
    QByteArray out((pieceCount() + 7) / 8, '\0');
    for (int i = 0; i < pieceCount(); ++i)
        if (m_had[i])
            out[i / 8] = char(uchar(out[i / 8]) | (0x80 >> (i % 8)));
    return out;
}

QCoro::Task<bool> PieceManager::addBlock(int piece, qint64 begin, QByteArray data)
{
    if (piece < 0 || piece >= pieceCount() || m_had[piece] || begin % BlockSize != 0)
        co_return false;
    const int block = int(begin / BlockSize);
    if (block >= blockCount(piece) || m_received[piece][block] || data.size() != blockSize(piece, block))
        co_return false;
    auto &buffer = m_buffers[piece];
    if (!buffer)
        buffer = QByteArray(pieceSize(piece), '\0');
    memcpy(buffer->data() + begin, data.constData(), size_t(data.size()));
    m_received[piece][block] = true;
    for (bool got : m_received[piece])
        if (!got)
            co_return false;

    if (!bytesEqual(QCryptographicHash::hash(*buffer, QCryptographicHash::Sha1), m_meta.pieceHash(piece))) {
        ++m_hashFailures;
        buffer.reset();
        m_received[piece].assign(blockCount(piece), false);
        co_return false;
    }
    const QByteArray bytes = *buffer;
    co_await m_storage->write(piece * m_meta.pieceLength, bytes, m_selected);
    markHad(piece);
    co_await finishCompleteFiles();
    co_return true;
}

QCoro::Task<void> PieceManager::finishCompleteFiles()
{
    for (const auto &file : m_meta.files) {
        if (!m_selected.contains(file.path) || m_finishedFiles.contains(file.path))
            continue;
        bool complete = true;
        if (file.length > 0 && m_meta.pieceLength > 0) {
            const int first = int(file.offset / m_meta.pieceLength);
            const int last = int((file.offset + file.length - 1) / m_meta.pieceLength);
            for (int i = first; i <= last && i < pieceCount() && complete; ++i)
                complete = m_had[i];
        }
        if (!complete)
            continue;
        co_await m_storage->setExactLength(file.path);
        m_finishedFiles.insert(file.path);
    }
}

} // namespace kestro
