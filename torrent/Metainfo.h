#pragma once

// A parsed torrent: .torrent files and info dictionaries fetched for magnet
// links both end here, with the info-hash taken over the exact source bytes.

#include "torrent/Bencode.h"
#include "torrent/InfoHash.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestro {

// One file of the content. Offsets are positions in the piece stream (the
// concatenation of every file in list order). Padding files of hybrid
// torrents are left out of the list, so the stream may have gaps between
// files: those bytes are zeros that belong to no file.
struct MetainfoFile {
    QString path; // relative, elements joined with "/", already cleaned
    qint64 length = 0;
    qint64 offset = 0;
};

struct TorrentMetainfo {
    InfoHash infoHash; // of the raw info dictionary
    QString name;      // display name as decoded
    qint64 pieceLength = 0;
    QByteArray pieceHashes; // 20 bytes per piece, concatenated
    qint64 totalLength = 0; // length of the piece stream (padding included)
    QList<MetainfoFile> files;
    QStringList trackers;
    bool isPrivate = false; // `private` 1: peers only from the trackers, never the DHT

    qsizetype pieceCount() const { return pieceHashes.size() / 20; }
    QByteArrayView pieceHash(qsizetype index) const { return QByteArrayView(pieceHashes).sliced(index * 20, 20); }
    // Bytes of the given piece (the last one may be shorter).
    qint64 pieceSize(qsizetype index) const;
    // Index of the first file that ends after `offset` of the stream (files
    // are ordered by offset), or the file count.
    qsizetype firstFileEndingAfter(qint64 offset) const;

    // Refusals are FormatError with a "bencode: " or "torrent: " message.
    static TorrentMetainfo parseTorrentFile(const QByteArray &bytes);
    // An info dictionary fetched from peers; "metadata: info is not a dict".
    static TorrentMetainfo fromInfoBytes(const QByteArray &bytes, const QStringList &trackers);
    static TorrentMetainfo fromInfo(const BValue &info, const QByteArray &rawInfo, const QStringList &trackers);
    // The bytes of the first top-level `info` value, or nothing.
    static std::optional<QByteArray> rawInfoSlice(const QByteArray &bytes);

    // Largest piece accepted; real torrents stay far below it.
    static constexpr qint64 maxPieceLength = 64 * 1024 * 1024;
    // Deepest file path, and the most path parts of all files together.
    static constexpr qsizetype maxPathDepth = 255;
    static constexpr qsizetype maxPathParts = 1000000;
};

bool bytesEqual(QByteArrayView a, QByteArrayView b);

// The longest file or folder name, in bytes of UTF-8, that file systems take.
constexpr qsizetype maxNameBytes = 255;

// One file or folder name from a torrent, made safe to create: no path
// separators, reserved or control characters, never "." or "..", at most
// maxNameBytes long (cut before its extension). Empty when nothing is left.
QString cleanPathElement(const QString &element);

} // namespace kestro
