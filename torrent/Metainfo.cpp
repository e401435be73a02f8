/*
 * Turns a .torrent's bytes, or a bare info dictionary, into a TorrentMetainfo, or throws
 * FormatError. Both entries end in fromInfo, which is given the decoded tree for the fields and
 * the untouched bytes for the hash. It checks sizes and counts while it walks the files, cleans
 * the path parts, then gives clashing paths new names, and last matches the number of piece hashes
 * with the total length. Files are listed in the order of their offsets, which
 * firstFileEndingAfter relies on.
 */
#include "torrent/Metainfo.h"

#include "core/engine/HttpHeaders.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

namespace kestro {

namespace {

constexpr qint64 defaultPieceLength = 262144;

[[noreturn]] void refuse(const QString &message)
{
    throw FormatError(QStringLiteral("torrent: ") + message);
}

qint64 integerField(const BValue &v, qint64 fallback, const char *what)
{
    if (v.isNull())
        return fallback;
    if (!v.isInt())
        refuse(QStringLiteral("%1 is not an integer").arg(QLatin1String(what)));
    return v.toInt();
}

// The first top-level `info` value and how often the key occurs there.
struct InfoScan {
    std::optional<QByteArray> slice;
    int count = 0;
};

InfoScan scanInfo(const QByteArray &bytes)
{
    InfoScan scan;
    if (bytes.isEmpty() || bytes[0] != 'd')
        return scan;
    // Walks the top-level keys on the raw bytes. In "d4:infod4:name1:aee" the key ends at 7 and
    // its value at 18, so the slice is the 11 bytes between.
    qsizetype at = 1;
    while (at < bytes.size() && bytes[at] != 'e') {
        const BDecoded key = Bencode::readString(bytes, at);
        // Skipped, not decoded: the caller holds the decoded tree already.
        const qsizetype end = Bencode::skipValue(bytes, key.end);
        if (key.value.bytes() == QByteArrayView("info")) {
            if (!scan.slice)
                scan.slice = bytes.sliced(key.end, end - key.end);
            ++scan.count;
        }
        at = end;
    }
    return scan;
}

QString joinCleaned(const QString &name, const BList &elements)
{
    // Elements that clean to nothing are dropped: ".." and "a" under "t" give "t/a".
    QStringList parts{name};
    for (const BValue &e : elements) {
        const QString part = cleanPathElement(bencodeText(e));
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

// Where a name's extension begins (its size when it has none); a leading
// dot is part of the stem, and an "extension" too long to be one is not.
qsizetype extensionAt(const QString &name)
{
    // Only the last dot counts: "a.tar.gz" splits before ".gz". A space after the dot, as in "Vol.
    // 2", means there is no extension; counted with its dot, one has at most 16 characters.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.size() - dot > 16 || name.indexOf(QLatin1Char(' '), dot) >= 0)
        return name.size();
    return dot;
}

qsizetype utf8Size(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return n;
}

// The name cut to at most `maxBytes` of UTF-8 with its extension kept,
// never inside a character.
QString fitName(const QString &name, qsizetype maxBytes)
{
    if (utf8Size(name) <= maxBytes)
        return name;
    const qsizetype at = extensionAt(name);
    const QString extension = name.mid(at);
    QString stem = name.left(at);
    // For a limit of 10, "abcdefghij.txt" leaves 6 bytes of room beside ".txt" and becomes
    // "abcdef.txt".
    const qsizetype room = maxBytes - utf8Size(extension);
    while (!stem.isEmpty() && utf8Size(stem) > room)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + extension;
}

// "a.txt" -> "a (2).txt", within the length a name may have.
QString numbered(const QString &name, int n)
{
    // The suffix is plain ASCII, so its length is also its size in bytes. Room for it is made
    // before it is put in, so the cut never eats the number.
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    const QString fitted = fitName(name, maxNameBytes - suffix.size());
    const qsizetype cut = extensionAt(fitted);
    return fitted.left(cut) + suffix + fitted.mid(cut);
}

// Two files must never land on one path, and no file may sit where another
// file needs a folder. Names are kept per folder (a folder is its parent's
// number and its own name), so the work grows with the size of the paths,
// not with their depth times their length.
void makePathsDistinct(QList<MetainfoFile> &files)
{
    using Entry = QPair<int, QString>; // parent folder, name in it
    QHash<Entry, int> folders;         // -> folder number; 0 is the root
    std::vector<int> parents;
    std::vector<QString> names;
    parents.reserve(size_t(files.size()));
    names.reserve(size_t(files.size()));
    // All folders are gathered before any name is judged, so a file is renamed even when the
    // folder of its name is listed later. "t/x" beside "t/x/y" makes t folder 1 and x folder 2,
    // and the file becomes "t/x (2)".
    for (const MetainfoFile &f : files) {
        const QStringList parts = f.path.split(QLatin1Char('/'));
        int parent = 0;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            auto it = folders.find({parent, parts[i]});
            if (it == folders.end())
                it = folders.insert({parent, parts[i]}, int(folders.size()) + 1);
            parent = it.value();
        }
        parents.push_back(parent);
        names.push_back(parts.last());
    }
    QSet<Entry> used;
    QHash<Entry, int> nextNumber; // where numbering of a taken name goes on
    for (qsizetype k = 0; k < files.size(); ++k) {
        const int parent = parents[size_t(k)];
        const QString &name = names[size_t(k)];
        QString candidate = name;
        if (used.contains({parent, name}) || folders.contains({parent, name})) {
            // With three files "a.txt" in one folder, the first keeps its name, the second takes 2
            // and leaves 3 here, and the third starts there without trying 2 again.
            int &n = nextNumber[{parent, name}];
            n = std::max(n, 2);
            for (candidate = numbered(name, n);
                 used.contains({parent, candidate}) || folders.contains({parent, candidate});)
                candidate = numbered(name, ++n);
            ++n;
            files[k].path.chop(name.size());
            files[k].path += candidate;
        }
        used.insert({parent, candidate});
    }
}

} // namespace

qint64 TorrentMetainfo::pieceSize(qsizetype index) const
{
    // The last piece holds what is left: 600000 bytes in pieces of 262144 give piece 2 a size of
    // 75712. The index must be that of an existing piece, as a later one would come out at zero or
    // less.
    return std::min(pieceLength, totalLength - qint64(index) * pieceLength);
}

qsizetype TorrentMetainfo::firstFileEndingAfter(qint64 offset) const
{
    // A binary search, valid because fromInfo lists files whose ends never go back. An empty file
    // at the offset is passed over, as is a file that ends right there; past the last file the
    // answer is files.size().
    return std::partition_point(files.cbegin(), files.cend(),
                                [offset](const MetainfoFile &f) { return f.offset + f.length <= offset; })
        - files.cbegin();
}

std::optional<QByteArray> TorrentMetainfo::rawInfoSlice(const QByteArray &bytes)
{
    return scanInfo(bytes).slice;
}

TorrentMetainfo TorrentMetainfo::parseTorrentFile(const QByteArray &bytes)
{
    const BValue root = bencodeDecode(bytes);
    if (!root.isDict())
        refuse(QStringLiteral("root is not a dict"));
    if (!root["info"].isDict())
        refuse(QStringLiteral("missing info dict"));
    // The hash must cover the bytes as they came, and encoding the tree again might not give the
    // same ones.
    const InfoScan scan = scanInfo(bytes);
    if (!scan.slice)
        refuse(QStringLiteral("cannot locate info dict"));
    // The hash covers the first copy while a decoder keeps the last one.
    if (scan.count > 1)
        refuse(QStringLiteral("info appears more than once"));

    QStringList trackers;
    // Keeps the first mention of each address, so `announce` leads and the tiers follow as one
    // flat list.
    const auto addTracker = [&trackers](const BValue &v) {
        const QString url = bencodeText(v);
        if (!url.isEmpty() && !trackers.contains(url))
            trackers << url;
    };
    if (!root["announce"].isNull())
        addTracker(root["announce"]);
    for (const BValue &tier : root["announce-list"].list())
        for (const BValue &url : tier.list())
            addTracker(url);

    return fromInfo(root["info"], *scan.slice, trackers);
}

TorrentMetainfo TorrentMetainfo::fromInfoBytes(const QByteArray &bytes, const QStringList &trackers)
{
    const BValue info = bencodeDecode(bytes);
    if (!info.isDict())
        throw FormatError(QStringLiteral("metadata: info is not a dict"));
    return fromInfo(info, bytes, trackers);
}

TorrentMetainfo TorrentMetainfo::fromInfo(const BValue &info, const QByteArray &rawInfo, const QStringList &trackers)
{
    TorrentMetainfo m;
    m.infoHash = InfoHash::of(rawInfo);
    m.name = info["name"].isNull() ? QStringLiteral("torrent") : bencodeText(info["name"]);
    m.trackers = trackers;
    m.isPrivate = info["private"].isInt() && info["private"].toInt() == 1;

    m.pieceLength = integerField(info["piece length"], defaultPieceLength, "piece length");
    if (m.pieceLength <= 0 || m.pieceLength > maxPieceLength)
        refuse(QStringLiteral("piece length %1 is out of range").arg(m.pieceLength));

    const BValue &pieces = info["pieces"];
    QByteArray hashes;
    if (pieces.isBytes()) {
        hashes = pieces.toByteArray();
    } else {
        const QString text = bencodeText(pieces);
        hashes.reserve(text.size());
        for (QChar c : text)
            hashes += char(c.unicode() & 0xff);
    }
    // A cut-off hash list is a damaged file, not one piece fewer.
    if (!pieces.isNull() && hashes.size() % 20 != 0)
        refuse(QStringLiteral("the piece hashes are %1 bytes, not a multiple of 20").arg(hashes.size()));
    m.pieceHashes = hashes;

    // The cleaned name is the file's own name in a single-file torrent and the top folder in the
    // other kind; m.name keeps the raw text. A name such as ".." cleans to nothing, hence the
    // fallback.
    QString folder = cleanPathElement(m.name);
    if (folder.isEmpty())
        folder = QStringLiteral("torrent");

    if (!info["length"].isNull()) {
        const qint64 length = integerField(info["length"], 0, "file length");
        if (length < 0)
            refuse(QStringLiteral("negative file length"));
        m.files << MetainfoFile{folder, length, 0};
        m.totalLength = length;
    } else if (info["files"].isList()) {
        qint64 offset = 0;
        qsizetype pathParts = 0;
        for (const BValue &entry : info["files"].list()) {
            if (!entry.isDict())
                continue;
            const qint64 length = integerField(entry["length"], 0, "file length");
            if (length < 0)
                refuse(QStringLiteral("negative file length"));
            // Asked by subtraction, since the sum itself could overflow.
            if (length > std::numeric_limits<qint64>::max() - offset)
                refuse(QStringLiteral("total length is too large"));
            const BValue &path = entry["path"];
            if (!path.isNull() && !path.isList())
                refuse(QStringLiteral("file path is not a list"));
            if (path.list().size() > maxPathDepth)
                refuse(QStringLiteral("a file path has more than %1 parts").arg(maxPathDepth));
            pathParts += path.list().size();
            if (pathParts > maxPathParts)
                refuse(QStringLiteral("the file paths have more than %1 parts in all").arg(maxPathParts));
            // Padding files only align the next file to a piece boundary.
            const bool padding = bencodeText(entry["attr"]).contains(QLatin1Char('p'));
            // Padding is left out of the list but still moves the offset: after 100 bytes and
            // 16284 of padding the next file starts at 16384.
            if (!padding)
                m.files << MetainfoFile{joinCleaned(folder, path.list()), length, offset};
            offset += length;
        }
        m.totalLength = offset;
    } else if (info["meta version"].toInt() == 2 || info["file tree"].isDict()) {
        // Reached only without `length` and a `files` list, so a torrent that carries either
        // beside its v2 keys is read by them.
        refuse(QStringLiteral("v2-only torrents are not supported"));
    }
    if (m.files.isEmpty())
        refuse(QStringLiteral("no files"));
    makePathsDistinct(m.files);

    // Rounds up without adding to the total, which could overflow near the type's limit: 600000
    // over 262144 gives 2 + 1 = 3. An empty torrent needs no pieces.
    const qint64 needed = m.totalLength == 0 ? 0 : (m.totalLength - 1) / m.pieceLength + 1;
    if (m.pieceCount() != needed)
        refuse(QStringLiteral("%1 piece hashes for %2 pieces").arg(m.pieceCount()).arg(needed));
    return m;
}

QString cleanPathElement(const QString &element)
{
    static const QString reserved = QStringLiteral("<>:\"/\\|?*");
    // Each reserved or control character becomes one "_", so "a/b" stays a single part, "a_b".
    QString out = element;
    for (QChar &c : out)
        if (reserved.contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    // These two stand for a folder itself and its parent; joinCleaned drops the empty result and
    // fromInfo puts its own name in.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        return {};
    // File systems refuse longer names (255 bytes on ext4).
    return fitName(out, maxNameBytes);
}

bool bytesEqual(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && a == b;
}

} // namespace kestro
