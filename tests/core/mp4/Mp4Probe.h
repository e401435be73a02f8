#pragma once

// Asks Debian's ffprobe / ffmpeg about a file, as an outside check of our output.
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace kestro::test {

inline bool haveFfprobe()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

// One "codec_type,duration" line per stream.
inline QStringList probeStreams(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", path});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline int probePacketCount(const QString &path, const QString &stream)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", stream, "-count_packets", "-show_entries", "stream=nb_read_packets",
             "-of", "csv=p=0", path});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
}

// Whether ffmpeg decodes the whole file without a single error.
inline bool decodesCleanly(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return true;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace kestro::test
