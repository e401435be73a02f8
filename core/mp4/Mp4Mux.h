#pragma once

#include "core/mp4/Mp4Types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Mp4File;

// One movie fragment of an input: the moof at `start` and every box after it
// up to `end`.
struct MovieFragment {
    qint64 start = 0;
    qint64 moofSize = 0;
    qint64 end = 0;
    quint64 decodeTime = 0;
};

// One scanned fragmented input.
struct FragmentedInput {
    std::unique_ptr<Mp4File> file;
    QString name; // base name, for messages
    QByteArray fileTypeBox;
    QByteArray movieHeaderBox;
    QByteArray trackBox;
    std::optional<QByteArray> trackExtendsBox;
    quint32 movieTimescale = 0;
    quint32 mediaTimescale = 0;
    QList<MovieFragment> fragments;
    qint64 fragmentBytes = 0;

    FragmentedInput();
    ~FragmentedInput();
    FragmentedInput(FragmentedInput &&) noexcept;
    FragmentedInput &operator=(FragmentedInput &&) noexcept;
};

// Joins a fragmented video-only MP4 and a fragmented audio-only MP4 into one
// fragmented MP4 with both tracks (video 1, audio 2), fragments interleaved by
// decode time. Throws Mp4MuxException or Mp4FileError; on failure the output
// stays as far as it was written.
QCoro::Task<void> muxFragmentedMp4(QString videoPath, QString audioPath, QString outputPath,
                                   std::optional<std::chrono::microseconds> duration, Mp4CancelFn isCancelled,
                                   Mp4ProgressFn progress);

// Steps of the join, reachable for tests.
FragmentedInput openFragmentedInput(const QString &path);
void scanFragmentedFile(FragmentedInput &input);
quint64 fragmentDecodeTime(QByteArrayView moof, const QString &name);
QByteArray buildMuxMoov(const FragmentedInput &video, const FragmentedInput &audio,
                        std::optional<std::chrono::microseconds> duration);
QByteArray makeMehd(quint32 duration);
QByteArray makeTrex(const std::optional<QByteArray> &trackExtendsBox, quint32 trackId, const QString &name);
void patchFragmentHeader(QByteArray &moof, quint32 trackId, quint32 sequence, qint64 start, qint64 outputPosition,
                         const QString &name);
QString inputBaseName(const QString &path);

} // namespace kestro
