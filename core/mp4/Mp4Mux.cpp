/*
 * Joins a fragmented video file and a fragmented audio file into one fragmented MP4 without
 * touching the media data. Each input is first scanned into header boxes and a list of fragments,
 * a fragment being a moof and the boxes after it. Then writeMux writes the video's ftyp and a new
 * moov with video as track 1 and audio as track 2, and copies the fragments of both in order of
 * decode time. Each moof is patched in place, so its size stays the same, and `position` follows
 * the output length because absolute offsets in a moof depend on it.
 */
#include "core/mp4/Mp4Mux.h"

#include "core/mp4/Mp4Box.h"
#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4File.h"

namespace kestro {

namespace {

// Boxes held in memory (ftyp, moov, one moof) are small; a bigger one is damage,
// and refusing it keeps memory bounded whatever the file says.
constexpr quint64 kMaxHeaderBox = 64 * 1024 * 1024;
// Bytes copied within one fragment before the event loop gets a turn; writeMux also yields after
// each fragment.
constexpr qint64 kYieldEvery = 4 * 1024 * 1024;

[[noreturn]] void fail(const QString &message)
{
    throw Mp4MuxException(message);
}

[[noreturn]] void malformed(const char *type, const QString &name)
{
    fail(QStringLiteral("malformed %1 box in %2").arg(QLatin1String(type), name));
}

[[noreturn]] void cutShort(const QString &name)
{
    fail(QStringLiteral("the last fragment of %1 is cut short").arg(name));
}

QByteArray readWholeBox(Mp4File &file, qint64 at, const FileBoxHeader &header, const char *type, const QString &name)
{
    // The limit is checked before the read, so a false size cannot cause a large allocation.
    if (header.size > kMaxHeaderBox)
        malformed(type, name);
    QByteArray box = file.readAt(at, qint64(header.size));
    if (box.size() != qint64(header.size))
        cutShort(name);
    return box;
}

// Containers in memory are walked with the 8-byte header; a moov written with
// the 64-bit form is rebuilt so that its children can be found.
QByteArray normalisedContainer(const QByteArray &box, const FileBoxHeader &header)
{
    // The walk starts 8 bytes into a box. With a 16-byte header it would take the 64-bit size
    // field for the first child.
    if (header.headerLength == 8)
        return box;
    return buildBox(header.type, {box.mid(header.headerLength)});
}

quint32 readTimescale(QByteArrayView buf, const BoxRef &box, const char *type, const QString &name)
{
    // Both mvhd and mdhd start with two times, 8 bytes each in version 1 and 4 bytes otherwise.
    // From offset 12 that puts the timescale at 12 + 16 = 28 or 12 + 8 = 20.
    const qint64 at = boxVersion(buf, box).value_or(0) == 1 ? 28 : 20;
    if (!fieldFits(box, at, 4))
        malformed(type, name);
    return readUint32BE(buf, box.start + at);
}

void setDuration(QByteArray &buf, const BoxRef &box, qint64 v1Offset, qint64 v0Offset, quint64 value, const char *type,
                 const QString &name)
{
    // The version decides both the place and the width of the field, so the caller passes an
    // offset for each layout. The buffer keeps its length, and positions found earlier stay valid.
    if (boxVersion(buf, box).value_or(0) == 1) {
        if (!fieldFits(box, v1Offset, 8))
            malformed(type, name);
        writeUint64BE(buf, box.start + v1Offset, value);
    } else {
        if (!fieldFits(box, v0Offset, 4))
            malformed(type, name);
        writeUint32BE(buf, box.start + v0Offset, quint32(value));
    }
}

// The trak with its tkhd track_ID (and duration, when given) set.
QByteArray muxTrack(const FragmentedInput &input, quint32 trackId, std::optional<quint64> duration)
{
    // A copy, so the patches below leave the scanned input as it was.
    QByteArray trak = input.trackBox;
    auto tkhd = findChild(trak, wholeBox(trak), "tkhd");
    if (!tkhd)
        malformed("tkhd", input.name);
    const bool v1 = boxVersion(trak, *tkhd).value_or(0) == 1;
    if (!fieldFits(*tkhd, v1 ? 28 : 20, 4))
        malformed("tkhd", input.name);
    writeUint32BE(trak, tkhd->start + (v1 ? 28 : 20), trackId);
    if (duration)
        setDuration(trak, *tkhd, 36, 28, *duration, "tkhd", input.name);
    return trak;
}

// True when a's decode time in seconds is at most b's; a timescale of 0 counts as time 0.
bool startsNoLater(quint64 timeA, quint32 scaleA, quint64 timeB, quint32 scaleB)
{
    // Cross-multiplying compares the two times without division or rounding. A time of 90000 at
    // scale 90000 and one of 48000 at scale 48000 are both one second: the products are equal and
    // the answer is true. A product of 64 and 32 bits can need 96, hence the wide type.
    if (scaleA == 0 || timeA == 0)
        return true;
    if (scaleB == 0)
        return false;
    using Wide = unsigned __int128;
    return Wide(timeA) * scaleB <= Wide(timeB) * scaleA;
}

QCoro::Task<qint64> copyFragment(FragmentedInput &input, Mp4File &output, const MovieFragment &fragment,
                                 qint64 position, quint32 sequence, quint32 trackId)
{
    // The moof is read whole because it has to be changed, while the media after it passes through
    // the read window piece by piece. The returned count covers both, and the caller adds it to
    // the output position.
    QByteArray moof = input.file->readAt(fragment.start, fragment.moofSize);
    if (moof.size() != fragment.moofSize)
        cutShort(input.name);
    patchFragmentHeader(moof, trackId, sequence, fragment.start, position, input.name);
    output.write(moof);
    qint64 copied = 0;
    qint64 sinceYield = 0;
    for (qint64 at = fragment.start + fragment.moofSize; at < fragment.end;) {
        const QByteArrayView piece = input.file->peek(at, fragment.end - at);
        // The scan saw these bytes; a file that shrank since must not pass as joined.
        if (piece.isEmpty())
            cutShort(input.name);
        // The piece is a view into the read window and must be used up before the next peek.
        output.write(piece);
        at += piece.size();
        copied += piece.size();
        sinceYield += piece.size();
        if (sinceYield >= kYieldEvery) {
            sinceYield = 0;
            co_await yieldToEventLoop();
        }
    }
    co_return moof.size() + copied;
}

} // namespace

FragmentedInput::FragmentedInput() = default;
FragmentedInput::~FragmentedInput() = default;
FragmentedInput::FragmentedInput(FragmentedInput &&) noexcept = default;
FragmentedInput &FragmentedInput::operator=(FragmentedInput &&) noexcept = default;

QString inputBaseName(const QString &path)
{
    // With no separator both searches give -1, so cut + 1 is 0 and the whole path is the name.
    // Both kinds of slash count on each platform.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

quint64 fragmentDecodeTime(QByteArrayView moof, const QString &name)
{
    // The first traf that has a tfdt decides. Without one the time is 0, which sorts the fragment
    // as early as possible. The children are taken from offset 8, which is why the scan refuses a
    // moof with a longer header.
    for (const BoxRef &traf : childBoxes(moof, 8, moof.size())) {
        if (traf.type != "traf")
            continue;
        auto tfdt = findChild(moof, traf, "tfdt");
        if (!tfdt)
            continue;
        const bool v1 = boxVersion(moof, *tfdt).value_or(0) == 1;
        if (!fieldFits(*tfdt, 12, v1 ? 8 : 4))
            malformed("tfdt", name);
        return v1 ? readUint64BE(moof, tfdt->start + 12) : readUint32BE(moof, tfdt->start + 12);
    }
    return 0;
}

// Steps through the top-level boxes by their headers and loads only ftyp, moov and each moof, so
// media data is never read here. The checks that the file has the needed header boxes follow once
// the walk is over.
void scanFragmentedFile(FragmentedInput &input)
{
    Mp4File &file = *input.file;
    const qint64 length = file.length();
    QByteArray movieBox;
    qint64 d = 0;
    while (d + 8 <= length) {
        const QByteArray head = file.readAt(d, 16);
        // The bytes left also serve as the size of a box that runs to the end of the file.
        auto header = readBoxHeader(head, quint64(length - d));
        if (!header || header->size > quint64(length - d)) {
            // A box that runs past the end after the fragments began means the
            // download was cut: joining what is left would lose media silently.
            if (!input.fragments.isEmpty() && (header || head.size() < 16))
                cutShort(input.name);
            break;
        }
        const qint64 end = d + qint64(header->size);
        const QByteArray &type = header->type;
        if (type == "ftyp") {
            input.fileTypeBox = readWholeBox(file, d, *header, "ftyp", input.name);
        } else if (type == "moov") {
            movieBox = normalisedContainer(readWholeBox(file, d, *header, "moov", input.name), *header);
        } else if (type == "moof") {
            if (header->headerLength != 8)
                malformed("moof", input.name);
            const QByteArray moof = readWholeBox(file, d, *header, "moof", input.name);
            // The end is provisional and moves as further boxes follow. A moof at 1000 of 200
            // bytes ends at 1200, and an mdat of 5000 bytes after it moves the end to 6200.
            input.fragments.append({d, qint64(header->size), end, fragmentDecodeTime(moof, input.name)});
        } else if (type == "sidx" || type == "mfra") {
            // index boxes describe the input's layout, not ours
        } else if (!input.fragments.isEmpty()) {
            input.fragments.last().end = end;
        }
        d = end;
    }
    // A trailing piece of fewer than 8 bytes is a header cut short as well.
    if (!input.fragments.isEmpty() && d < length && d + 8 > length)
        cutShort(input.name);

    if (input.fileTypeBox.isEmpty() || movieBox.isEmpty())
        fail(QStringLiteral("no MP4 header in %1").arg(input.name));
    if (input.fragments.isEmpty())
        fail(QStringLiteral("%1 is not fragmented MP4").arg(input.name));
    const BoxRef movie = wholeBox(movieBox);
    auto trak = findChild(movieBox, movie, "trak");
    if (!trak)
        fail(QStringLiteral("no track in %1").arg(input.name));
    auto mvhd = findChild(movieBox, movie, "mvhd");
    if (!mvhd)
        fail(QStringLiteral("no movie header in %1").arg(input.name));
    // The first trak is the one used, and its mdhd is looked up below from the same trak, so the
    // media timescale belongs to the track that is copied.
    input.trackBox = movieBox.mid(trak->start, trak->size());
    input.movieHeaderBox = movieBox.mid(mvhd->start, mvhd->size());
    if (auto trex = findPath(movieBox, {"mvex", "trex"}))
        input.trackExtendsBox = movieBox.mid(trex->start, trex->size());
    input.movieTimescale = readTimescale(movieBox, *mvhd, "mvhd", input.name);
    if (auto mdhd = findPath(movieBox, *trak, {"mdia", "mdhd"}))
        input.mediaTimescale = readTimescale(movieBox, *mdhd, "mdhd", input.name);
    input.fragmentBytes = 0;
    for (const MovieFragment &fragment : input.fragments)
        input.fragmentBytes += fragment.end - fragment.start;
}

FragmentedInput openFragmentedInput(const QString &path)
{
    FragmentedInput input;
    input.name = inputBaseName(path);
    input.file = std::make_unique<Mp4File>();
    input.file->openForReading(path);
    scanFragmentedFile(input); // on failure the input, and so its file, is dropped
    return input;
}

// Version 0 of the box: header, version and flags up to offset 12, then a 32-bit duration.
QByteArray makeMehd(quint32 duration)
{
    QByteArray mehd(16, '\0');
    writeUint32BE(mehd, 0, 16);
    mehd.replace(4, 4, "mehd");
    writeUint32BE(mehd, 12, duration);
    return mehd;
}

QByteArray makeTrex(const std::optional<QByteArray> &trackExtendsBox, quint32 trackId, const QString &name)
{
    // The input's own trex is kept when there is one, since fragments may leave out values and
    // rely on its defaults. Only the track ID changes, to match the new trak.
    if (trackExtendsBox) {
        QByteArray trex = *trackExtendsBox;
        if (!fieldFits(wholeBox(trex), 12, 4))
            malformed("trex", name);
        writeUint32BE(trex, 12, trackId);
        return trex;
    }
    QByteArray trex(32, '\0');
    writeUint32BE(trex, 0, 32);
    trex.replace(4, 4, "trex");
    writeUint32BE(trex, 12, trackId);
    // The default sample description index counts from 1; the other defaults stay 0.
    writeUint32BE(trex, 16, 1);
    return trex;
}

// The movie header comes from the video, so the durations in mvhd, mehd and both tkhd boxes are
// counted in the video's movie timescale. Without a duration the scanned values stay and no mehd
// is written.
QByteArray buildMuxMoov(const FragmentedInput &video, const FragmentedInput &audio,
                        std::optional<std::chrono::microseconds> duration)
{
    std::optional<quint64> scaled;
    if (duration) {
        // Parts of a millisecond are dropped and a negative duration counts as 0. A duration of
        // 2.5 s at timescale 600 gives 2500 * 600 / 1000 = 1500.
        const quint64 ms = quint64(std::max<qint64>(0, duration->count() / 1000));
        scaled = ms * video.movieTimescale / 1000;
    }
    QByteArray mvhd = video.movieHeaderBox;
    const BoxRef header = wholeBox(mvhd);
    if (header.size() < 16) // next_track_ID must not overwrite the header
        malformed("mvhd", video.name);
    // next_track_ID is the last field of mvhd in both versions, so it is reached from the end. It
    // is 3 because tracks 1 and 2 are taken.
    writeUint32BE(mvhd, header.size() - 4, 3);
    if (scaled)
        setDuration(mvhd, header, 32, 24, *scaled, "mvhd", video.name);

    QList<QByteArray> mvex;
    if (scaled)
        mvex.append(makeMehd(quint32(*scaled)));
    mvex.append(makeTrex(video.trackExtendsBox, 1, video.name));
    mvex.append(makeTrex(audio.trackExtendsBox, 2, audio.name));
    return buildBox("moov", {mvhd, muxTrack(video, 1, scaled), muxTrack(audio, 2, scaled), buildBox("mvex", mvex)});
}

// Overwrites fields without inserting any, so offsets counted from the start of the moof still
// reach the same media. `start` is where the moof lay in the input and `outputPosition` where it
// goes in the output.
void patchFragmentHeader(QByteArray &moof, quint32 trackId, quint32 sequence, qint64 start, qint64 outputPosition,
                         const QString &name)
{
    for (const BoxRef &child : childBoxes(moof, 8, moof.size())) {
        if (child.type == "mfhd") {
            if (!fieldFits(child, 12, 4))
                malformed("mfhd", name);
            writeUint32BE(moof, child.start + 12, sequence);
        } else if (child.type == "traf") {
            for (const BoxRef &tfhd : childBoxes(moof, child.start + 8, child.end)) {
                if (tfhd.type != "tfhd")
                    continue;
                if (!fieldFits(tfhd, 12, 4))
                    malformed("tfhd", name);
                writeUint32BE(moof, tfhd.start + 12, trackId);
                // The lowest flag bit says that an absolute base data offset follows the track ID.
                // It counts from the start of the file and has to move with the fragment: a base
                // of 1000 in a moof moved from 1000 to 5000 becomes 5000. A move towards the start
                // works too, as unsigned addition wraps around.
                if (quint8(moof[tfhd.start + 11]) & 1) {
                    if (!fieldFits(tfhd, 16, 8))
                        malformed("tfhd", name);
                    const quint64 base = readUint64BE(moof, tfhd.start + 16);
                    writeUint64BE(moof, tfhd.start + 16, base + quint64(outputPosition - start));
                }
            }
        }
    }
}

namespace {

// Takes the inputs by reference, so the caller must keep them alive until the task has finished.
QCoro::Task<void> writeMux(FragmentedInput &video, FragmentedInput &audio, QString outputPath,
                           std::optional<std::chrono::microseconds> duration, Mp4CancelFn isCancelled,
                           Mp4ProgressFn progress)
{
    Mp4File output;
    output.openForWriting(outputPath);
    try {
        output.write(video.fileTypeBox);
        // write() returns the output length so far, which is the offset where the first fragment
        // will start.
        qint64 position = output.write(buildMuxMoov(video, audio, duration));
        const qint64 total = video.fragmentBytes + audio.fragmentBytes;
        qsizetype nextVideo = 0;
        qsizetype nextAudio = 0;
        quint32 sequence = 0;
        while (nextVideo < video.fragments.size() || nextAudio < audio.fragments.size()) {
            // Cancelling takes effect between fragments; one that has begun is copied to its end.
            if (isCancelled && isCancelled())
                fail(QStringLiteral("cancelled"));
            // Once one input runs out, the other supplies the rest. While both have fragments
            // left, the earlier decode time wins, and on a tie the video goes first.
            bool takeVideo = nextAudio >= audio.fragments.size();
            if (nextVideo < video.fragments.size() && nextAudio < audio.fragments.size()) {
                takeVideo = startsNoLater(video.fragments[nextVideo].decodeTime, video.mediaTimescale,
                                          audio.fragments[nextAudio].decodeTime, audio.mediaTimescale);
            }
            ++sequence;
            auto copying = takeVideo ? copyFragment(video, output, video.fragments[nextVideo++], position, sequence, 1)
                                     : copyFragment(audio, output, audio.fragments[nextAudio++], position, sequence, 2);
            position += co_await std::move(copying);
            if (progress)
                progress(position, total);
            co_await yieldToEventLoop();
        }
        // Closing inside the try block matters: the last buffered bytes are written here, and a
        // failure to do so must reach the caller.
        output.close();
    } catch (...) {
        output.closeQuietly();
        throw;
    }
}

} // namespace

QCoro::Task<void> muxFragmentedMp4(QString videoPath, QString audioPath, QString outputPath,
                                   std::optional<std::chrono::microseconds> duration, Mp4CancelFn isCancelled,
                                   Mp4ProgressFn progress)
{
    // Both inputs are opened and scanned before writeMux creates the output, so an input that is
    // refused leaves an existing output file untouched. They live in this coroutine's frame, which
    // outlasts the awaited task that refers to them.
    FragmentedInput video = openFragmentedInput(videoPath);
    FragmentedInput audio = openFragmentedInput(audioPath);
    // The task is made before the co_await: GCC 12 may destroy argument temporaries there twice.
    auto writing = writeMux(video, audio, outputPath, duration, std::move(isCancelled), std::move(progress));
    co_await std::move(writing);
}

} // namespace kestro
