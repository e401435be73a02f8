#include "core/mp4/M4aExtract.h"

#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4File.h"

namespace kestro {

namespace {

// Let the event loop run after this much sample data.
constexpr qint64 kYieldEvery = 4 * 1024 * 1024;

[[noreturn]] void fail(const QString &message)
{
    throw M4aExtractException(message);
}

[[noreturn]] void malformed(const QByteArray &type)
{
    fail(QStringLiteral("malformed %1 box").arg(QString::fromLatin1(type)));
}

const QList<QByteArray> kStblPath{"mdia", "minf", "stbl"};

bool isSoundTrack(QByteArrayView buf, const BoxRef &trak)
{
    auto hdlr = findPath(buf, trak, {"mdia", "hdlr"});
    return hdlr && fieldFits(*hdlr, 16, 4) && buf.sliced(hdlr->start + 16, 4) == "soun";
}

// Finds the moov of the file and returns it rebuilt with the 8-byte header.
QByteArray readMovieBox(Mp4File &input)
{
    const qint64 length = input.length();
    qint64 n = 0;
    while (n + 8 <= length) {
        const QByteArray head = input.readAt(n, 16);
        auto header = readBoxHeader(head, quint64(length - n));
        if (!header)
            break;
        if (header->type == "moov") {
            // The payload is held in memory and rebuilt with a 32-bit size.
            if (header->size > quint64(length - n) || header->size - header->headerLength > quint64(kMaxMovieBox))
                malformed("moov");
            const QByteArray payload =
                input.readAt(n + header->headerLength, qint64(header->size) - header->headerLength);
            if (payload.size() != qint64(header->size) - header->headerLength)
                malformed("moov");
            return buildBox("moov", {payload});
        }
        if (header->size > quint64(length - n))
            break;
        n += qint64(header->size);
    }
    fail(QStringLiteral("no moov box"));
}

} // namespace

SampleSizes SampleSizes::fixed(quint32 size, qsizetype count)
{
    SampleSizes sizes;
    sizes.m_fixed = size;
    sizes.m_count = count;
    return sizes;
}

SampleSizes SampleSizes::table(QList<quint32> table)
{
    SampleSizes sizes;
    sizes.m_count = table.size();
    sizes.m_table = std::move(table);
    return sizes;
}

quint64 SampleSizes::total() const
{
    if (m_table.isEmpty())
        return quint64(m_fixed) * quint64(m_count);
    quint64 sum = 0;
    for (quint32 size : m_table)
        sum += size;
    return sum;
}

SampleSizes readSampleSizes(QByteArrayView buf, const BoxRef &stbl, qint64 fileLength)
{
    auto stsz = findChild(buf, stbl, "stsz");
    if (!stsz)
        fail(QStringLiteral("no stsz"));
    if (!fieldFits(*stsz, 12, 8))
        malformed("stsz");
    const quint32 sampleSize = readUint32BE(buf, stsz->start + 12);
    const quint32 count = readUint32BE(buf, stsz->start + 16);
    if (sampleSize != 0) {
        // Every sample lies in the file.
        if (quint64(sampleSize) * count > quint64(fileLength))
            malformed("stsz");
        return SampleSizes::fixed(sampleSize, count);
    }
    if (!fieldFits(*stsz, 20, qint64(count) * 4))
        malformed("stsz");
    QList<quint32> sizes;
    sizes.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        sizes.append(readUint32BE(buf, stsz->start + 20 + qsizetype(i) * 4));
    return SampleSizes::table(std::move(sizes));
}

QList<SampleRun> sampleRuns(QByteArrayView buf, const BoxRef &stbl, const SampleSizes &sizes)
{
    // Chunk offsets are read where they stand in the moov.
    qsizetype tableAt = 0;
    int entryBytes = 0;
    quint32 chunkCount = 0;
    if (auto co64 = findChild(buf, stbl, "co64")) {
        if (!fieldFits(*co64, 12, 4))
            malformed("co64");
        chunkCount = readUint32BE(buf, co64->start + 12);
        if (!fieldFits(*co64, 16, qint64(chunkCount) * 8))
            malformed("co64");
        tableAt = co64->start + 16;
        entryBytes = 8;
    } else if (auto stco = findChild(buf, stbl, "stco")) {
        if (!fieldFits(*stco, 12, 4))
            malformed("stco");
        chunkCount = readUint32BE(buf, stco->start + 12);
        if (!fieldFits(*stco, 16, qint64(chunkCount) * 4))
            malformed("stco");
        tableAt = stco->start + 16;
        entryBytes = 4;
    } else {
        fail(QStringLiteral("no chunk offset table"));
    }
    auto chunkOffset = [&](quint64 chunk) {
        const qsizetype at = tableAt + qsizetype(chunk - 1) * entryBytes;
        return entryBytes == 8 ? readUint64BE(buf, at) : quint64(readUint32BE(buf, at));
    };

    auto stsc = findChild(buf, stbl, "stsc");
    if (!stsc)
        fail(QStringLiteral("no stsc"));
    if (!fieldFits(*stsc, 12, 4))
        malformed("stsc");
    const quint32 entries = readUint32BE(buf, stsc->start + 12);
    if (!fieldFits(*stsc, 16, qint64(entries) * 12))
        malformed("stsc");
    auto firstChunk = [&](quint32 k) { return quint64(readUint32BE(buf, stsc->start + 16 + qsizetype(k) * 12)); };
    auto samplesPerChunk = [&](quint32 k) { return readUint32BE(buf, stsc->start + 16 + qsizetype(k) * 12 + 4); };

    const qsizetype total = sizes.count();
    qsizetype placed = 0;
    QList<SampleRun> runs;
    for (quint32 k = 0; k < entries && placed < total; ++k) {
        const quint64 first = firstChunk(k);
        if (first == 0) // chunks are counted from 1
            malformed("stsc");
        const quint32 perChunk = samplesPerChunk(k);
        // An entry of empty chunks places nothing: its range is not walked.
        if (perChunk == 0)
            continue;
        const quint64 last = std::min<quint64>(k + 1 < entries ? firstChunk(k + 1) - 1 : chunkCount, chunkCount);
        // Every chunk walked places at least one sample.
        for (quint64 chunk = first; chunk <= last && placed < total; ++chunk) {
            const auto n = quint32(std::min<qsizetype>(perChunk, total - placed));
            runs.append({chunkOffset(chunk), n});
            placed += n;
        }
    }
    if (placed != total)
        fail(QStringLiteral("sample tables disagree: %1 offsets, %2 sizes").arg(placed).arg(total));
    return runs;
}

QByteArray rewriteAudioSampleTable(const QByteArray &trackBox, quint32 sampleCount)
{
    auto stbl = findPath(trackBox, kStblPath);
    if (!stbl)
        fail(QStringLiteral("no stbl to rewrite"));
    QList<QByteArray> children;
    for (const BoxRef &child : childBoxes(trackBox, stbl->start + 8, stbl->end)) {
        static const QList<QByteArray> dropped{"stsc", "stco", "co64", "sgpd", "sbgp"};
        if (!dropped.contains(child.type))
            children.append(trackBox.mid(child.start, child.size()));
    }
    QByteArray stsc(28, '\0');
    writeUint32BE(stsc, 0, 28);
    stsc.replace(4, 4, "stsc");
    writeUint32BE(stsc, 12, 1);
    writeUint32BE(stsc, 16, 1);
    writeUint32BE(stsc, 20, sampleCount);
    writeUint32BE(stsc, 24, 1);
    QByteArray stco(20, '\0');
    writeUint32BE(stco, 0, 20);
    stco.replace(4, 4, "stco");
    writeUint32BE(stco, 12, 1);
    children << stsc << stco;
    return replaceOnPath(trackBox, kStblPath, buildBox("stbl", children));
}

AudioTrackLayout readAudioTrack(Mp4File &input)
{
    const QByteArray moov = readMovieBox(input);
    const BoxRef movie = wholeBox(moov);
    auto mvhd = findChild(moov, movie, "mvhd");
    if (!mvhd)
        fail(QStringLiteral("no mvhd"));
    std::optional<BoxRef> trak;
    for (const BoxRef &child : childBoxes(moov, 8, moov.size())) {
        if (child.type == "trak" && isSoundTrack(moov, child)) {
            trak = child;
            break;
        }
    }
    if (!trak)
        fail(QStringLiteral("this file has no audio track"));
    auto stbl = findPath(moov, *trak, kStblPath);
    if (!stbl)
        fail(QStringLiteral("no stbl"));

    AudioTrackLayout layout;
    layout.movieHeaderBox = moov.mid(mvhd->start, mvhd->size());
    layout.sizes = readSampleSizes(moov, *stbl, input.length());
    layout.runs = sampleRuns(moov, *stbl, layout.sizes);
    layout.trackBox = rewriteAudioSampleTable(moov.mid(trak->start, trak->size()), quint32(layout.sizes.count()));
    return layout;
}

QByteArray buildM4aMoov(const AudioTrackLayout &layout, quint32 chunkOffset)
{
    QByteArray track = layout.trackBox;
    auto stbl = findPath(track, kStblPath);
    if (!stbl)
        fail(QStringLiteral("no stbl in the audio trak"));
    auto stco = findChild(track, *stbl, "stco");
    if (!stco || !fieldFits(*stco, 16, 4))
        fail(QStringLiteral("the audio trak has no chunk table"));
    writeUint32BE(track, stco->start + 16, chunkOffset);
    return buildBox("moov", {layout.movieHeaderBox, track});
}

QByteArray m4aFileType()
{
    QByteArray ftyp(8, '\0');
    writeUint32BE(ftyp, 0, 32);
    ftyp.replace(4, 4, "ftyp");
    ftyp.append("M4A ");
    ftyp.append("\0\0\x02\0", 4);
    ftyp.append("M4A mp42isommp41");
    return ftyp;
}

QByteArray mdatHeader(quint64 payloadSize)
{
    if (payloadSize + 8 > 0xFFFFFFF0u) {
        QByteArray header(16, '\0');
        writeUint32BE(header, 0, 1);
        header.replace(4, 4, "mdat");
        writeUint64BE(header, 8, payloadSize + 16);
        return header;
    }
    QByteArray header(8, '\0');
    writeUint32BE(header, 0, quint32(payloadSize + 8));
    header.replace(4, 4, "mdat");
    return header;
}

QCoro::Task<void> writeM4a(AudioTrackLayout layout, Mp4File &input, QString outputPath, Mp4ProgressFn progress,
                           Mp4CancelFn isCancelled)
{
    const QByteArray ftyp = m4aFileType();
    const quint64 total = layout.sizes.total();
    const QByteArray mdat = mdatHeader(total);
    // The moov length does not depend on the offset's value, so one trial build tells it.
    const qsizetype moovLength = buildM4aMoov(layout, 0).size();
    const QByteArray moov = buildM4aMoov(layout, quint32(ftyp.size() + moovLength + mdat.size()));
    if (moov.size() != moovLength)
        fail(QStringLiteral("moov size moved between passes"));

    Mp4File output;
    output.openForWriting(outputPath);
    try {
        output.write(ftyp);
        output.write(moov);
        output.write(mdat);
        qint64 done = 0;
        qint64 sinceYield = 0;
        qsizetype i = 0;
        for (const SampleRun &run : std::as_const(layout.runs)) {
            quint64 offset = run.offset;
            for (quint32 r = 0; r < run.count; ++r, ++i) {
                if (isCancelled && isCancelled())
                    fail(QStringLiteral("cancelled"));
                const quint32 size = layout.sizes.at(i);
                if (offset > quint64(input.length()) || size > quint64(input.length()) - offset)
                    fail(QStringLiteral("the file ends inside a sample"));
                qint64 copied = 0;
                while (copied < size) {
                    const QByteArrayView piece = input.peek(qint64(offset) + copied, size - copied);
                    if (piece.isEmpty())
                        fail(QStringLiteral("the file ends inside a sample"));
                    output.write(piece);
                    copied += piece.size();
                }
                offset += size;
                done += size;
                if (progress)
                    progress(done, qint64(total));
                sinceYield += size;
                if (sinceYield >= kYieldEvery || (i & 4095) == 4095) {
                    sinceYield = 0;
                    co_await yieldToEventLoop();
                }
            }
        }
        output.close();
    } catch (...) {
        output.closeQuietly();
        throw;
    }
}

QCoro::Task<void> extractAudioTrack(QString inputPath, QString outputPath, Mp4ProgressFn progress,
                                    Mp4CancelFn isCancelled)
{
    Mp4File input;
    input.openForReading(inputPath);
    AudioTrackLayout layout = readAudioTrack(input);
    // The task is made before the co_await: GCC 12 may destroy argument temporaries there twice.
    auto writing = writeM4a(std::move(layout), input, outputPath, std::move(progress), std::move(isCancelled));
    co_await std::move(writing);
}

} // namespace kestro
