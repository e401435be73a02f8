#pragma once

#include "core/records/MediaInfo.h"
#include "core/records/QualityPreset.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>
#include <optional>

namespace kestro {

// The decisions of the preview card's format panel, the format picker sheet
// and the schedule pickers.
struct FormatPanel {
    // Best up to 4K, 1080p, 720p, 480p, 360p, audio only.
    static QList<QualityPreset> qualityPresets();
    // The audio preset always; a height preset when nothing was analysed,
    // the page lists no heights, or its heights hold the preset's.
    static QList<QualityPreset> offeredPresets(const std::optional<MediaInfo> &info);
    static bool presetChosen(const QualityPreset &preset, int preferredHeight, bool preferAudioOnly);

    // The formats offered as chips: none for a YouTube page.
    static QList<MediaFormat> shownFormats(const MediaInfo &info);
    // With two or more shown formats, the highest, then the fastest; the
    // earlier of equal ones. None otherwise.
    static std::optional<MediaFormat> preselected(const QList<MediaFormat> &shown);

    // The sheet's tabs: 0 video and audio, 1 video only, 2 audio only.
    static QList<MediaFormat> tabFormats(const MediaInfo &info, int tab);
};

// "~" without a size; else bytes in steps of 1024 with exclusive thresholds:
// "1024 B", "2 KB", "5 MB", "3.0 GB" (megabytes without a decimal).
QString formatEstimatedSize(const MediaFormat &format);
// The codec before its first "." (audio's for an audio-only format, else
// video's); the container in capitals for a format with neither.
QString formatCodecText(const MediaFormat &format);

// What the schedule pickers offer, from the moment the flow starts.
struct ScheduleBounds {
    QDate initialDate; // the date an hour from now
    QDate firstDate;   // today
    QDate lastDate;    // 30 days of 24 hours from now
    QTime initialTime; // an hour from now, to the minute

    static ScheduleBounds at(const QDateTime &now);
};

// The chosen date and time (seconds 0) when it is not earlier than `now`.
std::optional<QDateTime> scheduledMoment(QDate date, int hour, int minute, const QDateTime &now);

} // namespace kestro
