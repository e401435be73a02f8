#pragma once

#include "core/mp4/Mp4Box.h"
#include "core/mp4/Mp4Types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

class Mp4File;

// Sample sizes as the file states them: one size for every sample, or a
// table, so that memory follows the table's bytes, not the count it claims.
class SampleSizes {
public:
    static SampleSizes fixed(quint32 size, qsizetype count);
    static SampleSizes table(QList<quint32> sizes);
    qsizetype count() const { return m_count; }
    quint32 at(qsizetype i) const { return m_table.isEmpty() ? m_fixed : m_table[i]; }
    quint64 total() const;

private:
    quint32 m_fixed = 0;
    qsizetype m_count = 0;
    QList<quint32> m_table;
};

// Consecutive samples that lie back to back in the input from `offset` on
// (one chunk of the input's table, or its first samples).
struct SampleRun {
    quint64 offset = 0;
    quint32 count = 0;
    bool operator==(const SampleRun &) const = default;
};

// What readAudioTrack learns from the input and writeM4a writes out.
struct AudioTrackLayout {
    QByteArray movieHeaderBox;
    QByteArray trackBox; // the sound trak, its stbl rewritten for one chunk at offset 0
    SampleSizes sizes;
    QList<SampleRun> runs; // in sample order, every sample once
};

// Extracts the first sound track of a non-fragmented MP4 into an M4A file
// holding one chunk. Throws M4aExtractException or Mp4FileError; on failure the
// output stays as far as it was written.
QCoro::Task<void> extractAudioTrack(QString inputPath, QString outputPath, Mp4ProgressFn progress,
                                    Mp4CancelFn isCancelled);

// Steps of the extraction, reachable for tests.
AudioTrackLayout readAudioTrack(Mp4File &input);
// The moov is read whole; a bigger one than this is refused.
constexpr qint64 kMaxMovieBox = 64 * 1024 * 1024;
SampleSizes readSampleSizes(QByteArrayView buf, const BoxRef &stbl, qint64 fileLength);
// Walks the chunk map once: its cost follows the entries, chunks and samples
// that are there, not the ranges the entries name.
QList<SampleRun> sampleRuns(QByteArrayView buf, const BoxRef &stbl, const SampleSizes &sizes);
QByteArray rewriteAudioSampleTable(const QByteArray &trackBox, quint32 sampleCount);
QByteArray buildM4aMoov(const AudioTrackLayout &layout, quint32 chunkOffset);
QByteArray m4aFileType();
QByteArray mdatHeader(quint64 payloadSize);
QCoro::Task<void> writeM4a(AudioTrackLayout layout, Mp4File &input, QString outputPath, Mp4ProgressFn progress,
                           Mp4CancelFn isCancelled);

} // namespace kestro
