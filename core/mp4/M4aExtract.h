#pragma once

#include "core/mp4/Mp4Box.h"
#include "core/mp4/Mp4Types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

class Mp4File;

// What readAudioTrack learns from the input and writeM4a writes out.
struct AudioTrackLayout {
    QByteArray movieHeaderBox;
    QByteArray trackBox; // the sound trak, its stbl rewritten for one chunk at offset 0
    QList<quint64> offsets;
    QList<quint32> sizes;
};

// Extracts the first sound track of a non-fragmented MP4 into an M4A file
// holding one chunk. Throws M4aExtractException or Mp4FileError; on failure the
// output stays as far as it was written.
QCoro::Task<void> extractAudioTrack(QString inputPath, QString outputPath, Mp4ProgressFn progress,
                                    Mp4CancelFn isCancelled);

// Steps of the extraction, reachable for tests.
AudioTrackLayout readAudioTrack(Mp4File &input);
QList<quint32> readSampleSizes(QByteArrayView buf, const BoxRef &stbl, qint64 fileLength);
QList<quint64> sampleOffsets(QByteArrayView buf, const BoxRef &stbl, const QList<quint32> &sizes);
QByteArray rewriteAudioSampleTable(const QByteArray &trackBox, quint32 sampleCount);
QByteArray buildM4aMoov(const AudioTrackLayout &layout, quint32 chunkOffset);
QByteArray m4aFileType();
QByteArray mdatHeader(quint64 payloadSize);
QCoro::Task<void> writeM4a(AudioTrackLayout layout, Mp4File &input, QString outputPath, Mp4ProgressFn progress,
                           Mp4CancelFn isCancelled);

} // namespace kestro
