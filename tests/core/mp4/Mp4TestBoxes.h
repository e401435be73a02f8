/*
 * Builds MP4 files in memory from nested byte arrays and takes finished files apart again. The
 * number helpers feed the box builders, whose results are joined into tracks, fragments and whole
 * fragmented files. Every builder returns its own bytes and shares no state, so a test can
 * combine, cut or reorder them freely. In the other direction, a file read back is split into
 * top-level boxes, whose positions then select the bytes to compare.
 */
#pragma once

// Small builders of MP4 boxes for the tests: just the fields our code reads,
// so each test shows the layout it is about.
#include "core/mp4/Mp4Box.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace kestro::test {

inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    writeUint32BE(b, 0, v);
    return b;
}

inline QByteArray u64(quint64 v)
{
    QByteArray b(8, '\0');
    writeUint64BE(b, 0, v);
    return b;
}

inline QByteArray box(const char *type, const QByteArray &payload = {})
{
    return buildBox(type, {payload});
}

// The version takes the top byte and the flags the lower 24 bits: version 0 with flags 0x020000
// gives the bytes 00 02 00 00. The mask keeps larger flags out of the version.
inline QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &payload = {})
{
    return box(type, u32(quint32(version) << 24 | (flags & 0xFFFFFF)) + payload);
}

// The brand needs at least four characters, as exactly four bytes are read from the pointer.
inline QByteArray ftyp(const char *brand = "isom")
{
    return box("ftyp", QByteArray(brand, 4) + u32(0x200) + QByteArray(brand, 4));
}

// The 76 zero bytes stand for the fields between the duration and the next track ID, which is 2
// because track 1 is the one in use.
inline QByteArray mvhd(quint32 timescale, quint32 duration)
{
    return fullBox("mvhd", 0, 0, u32(0) + u32(0) + u32(timescale) + u32(duration) + QByteArray(76, '\0') + u32(2));
}

// In version 1 the two times and the duration are 64 bits wide, but the timescale stays at 32.
inline QByteArray mvhdV1(quint32 timescale, quint64 duration)
{
    return fullBox("mvhd", 1, 0, u64(0) + u64(0) + u32(timescale) + u64(duration) + QByteArray(76, '\0') + u32(2));
}

inline QByteArray tkhd(quint32 trackId, quint32 duration)
{
    return fullBox("tkhd", 0, 3, u32(0) + u32(0) + u32(trackId) + u32(0) + u32(duration) + QByteArray(60, '\0'));
}

inline QByteArray mdhd(quint32 timescale)
{
    return fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(timescale) + u32(0) + u32(0));
}

inline QByteArray hdlr(const char *handler)
{
    return fullBox("hdlr", 0, 0, u32(0) + QByteArray(handler, 4) + QByteArray(12, '\0') + QByteArray(1, '\0'));
}

// With a fixedSize the box has no table: the count comes from fixedCount and sizes is ignored.
// With 0, the count is the length of sizes.
inline QByteArray stsz(quint32 fixedSize, const QList<quint32> &sizes, quint32 fixedCount = 0)
{
    QByteArray p = u32(fixedSize) + u32(fixedSize ? fixedCount : quint32(sizes.size()));
    if (!fixedSize)
        for (quint32 s : sizes)
            p += u32(s);
    return fullBox("stsz", 0, 0, p);
}

// Offsets are cut to 32 bits; larger ones need co64.
inline QByteArray stco(const QList<quint64> &offsets)
{
    QByteArray p = u32(quint32(offsets.size()));
    for (quint64 o : offsets)
        p += u32(quint32(o));
    return fullBox("stco", 0, 0, p);
}

inline QByteArray co64(const QList<quint64> &offsets)
{
    QByteArray p = u32(quint32(offsets.size()));
    for (quint64 o : offsets)
        p += u64(o);
    return fullBox("co64", 0, 0, p);
}

// (first_chunk, samples_per_chunk) pairs.
inline QByteArray stsc(const QList<std::pair<quint32, quint32>> &entries)
{
    QByteArray p = u32(quint32(entries.size()));
    for (auto [first, count] : entries)
        p += u32(first) + u32(count) + u32(1);
    return fullBox("stsc", 0, 0, p);
}

inline QByteArray trak(quint32 trackId, const char *handler, quint32 timescale, const QList<QByteArray> &stblChildren)
{
    return buildBox(
        "trak",
        {tkhd(trackId, 0),
         buildBox("mdia", {mdhd(timescale), hdlr(handler), buildBox("minf", {buildBox("stbl", stblChildren)})})});
}

// One fragment: moof { mfhd, traf { tfhd, tfdt, trun } } and an mdat of `data`;
// the trun's data offset is relative to the moof.
inline QByteArray fragment(quint32 sequence, quint64 decodeTime, const QByteArray &data)
{
    // Flag 0x020000 makes the moof the base for data offsets.
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(1));
    // 0x201 says that a data offset and a size per sample follow. The run has one sample, as long
    // as all of data.
    const QByteArray trun = fullBox("trun", 0, 0x201, u32(1) + u32(0) + u32(quint32(data.size())));
    const QByteArray moof = buildBox(
        "moof",
        {fullBox("mfhd", 0, 0, u32(sequence)), buildBox("traf", {tfhd, fullBox("tfdt", 1, 0, u64(decodeTime)), trun})});
    return moof + box("mdat", data);
}

// A fragmented file: ftyp, moov { mvhd, trak [, mvex { trex }] }, then `rest`.
inline QByteArray fragmentedFile(quint32 mediaTimescale, const QByteArray &rest, bool withTrex = true,
                                 const char *handler = "vide")
{
    QList<QByteArray> moov{mvhd(1000, 0), trak(1, handler, mediaTimescale, {})};
    // The trex gives track 1 a default sample duration of 512 units of the media timescale, which
    // the fragments rely on because their own boxes state none.
    if (withTrex)
        moov.append(buildBox("mvex", {fullBox("trex", 0, 0, u32(1) + u32(1) + u32(512) + u32(0) + u32(0))}));
    return ftyp() + buildBox("moov", moov) + rest;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString fixturePath(const QString &name)
{
    return qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/core/mp4/fixtures/") + name;
}

// The top-level boxes of a whole file (8-byte, 64-bit and to-end forms).
inline QList<BoxRef> topLevelBoxes(const QByteArray &file)
{
    QList<BoxRef> boxes;
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        // Up to 16 bytes are passed, enough for the 8-byte header and a 64-bit size. The remaining
        // length is needed for a box that runs to the end of the file.
        auto header = readBoxHeader(QByteArrayView(file).sliced(at, std::min<qsizetype>(16, file.size() - at)),
                                    quint64(file.size() - at));
        // A box cut short ends the walk, so the list holds just the whole boxes before it.
        if (!header || header->size > quint64(file.size() - at))
            break;
        boxes.append({header->type, at, at + qsizetype(header->size)});
        at += qsizetype(header->size);
    }
    return boxes;
}

inline QByteArray boxBytes(const QByteArray &buf, const BoxRef &ref)
{
    // Includes the box header. The buffer must be the one the positions were taken from.
    return buf.mid(ref.start, ref.size());
}

} // namespace kestro::test
