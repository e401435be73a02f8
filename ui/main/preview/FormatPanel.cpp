/*
 * Decides which presets and formats the preview offers, how a format's size and codec read, and
 * which moments a download can be scheduled for. The functions keep no state: they work on the
 * analysed page or on a moment passed in. The lists keep the order of their source, and the format
 * sheet relies on this when it sends back a row index.
 */
#include "ui/main/preview/FormatPanel.h"

#include "core/texts/Localisation.h"

#include <algorithm>
#include <cmath>

namespace kestro {

QList<QualityPreset> FormatPanel::qualityPresets()
{
    return {
        {kestro::uiText("bestQuality4K"), QStringLiteral("best_4k"), false, 2160},
        {QStringLiteral("1080p HD"), QStringLiteral("best_1080"), false, 1080},
        {QStringLiteral("720p HD"), QStringLiteral("best_720"), false, 720},
        {QStringLiteral("480p"), QStringLiteral("best_480"), false, 480},
        {QStringLiteral("360p"), QStringLiteral("best_360"), false, 360},
        {kestro::uiText("audioOnlyM4A"), QStringLiteral("audio_only"), true, std::nullopt},
    };
}

QList<QualityPreset> FormatPanel::offeredPresets(const std::optional<MediaInfo> &info)
{
    QList<QualityPreset> out;
    for (const QualityPreset &p : qualityPresets()) {
        // The order of the tests matters: the audio preset has no height, so it must pass before
        // *p.height is read.
        const bool offered =
            p.audioOnly || !info || !info->availableHeights || info->availableHeights->contains(*p.height);
        if (offered)
            out.append(p);
    }
    return out;
}

bool FormatPanel::presetChosen(const QualityPreset &preset, int preferredHeight, bool preferAudioOnly)
{
    if (preset.audioOnly)
        return preferAudioOnly;
    return !preferAudioOnly && preset.height == preferredHeight;
}

QList<MediaFormat> FormatPanel::shownFormats(const MediaInfo &info)
{
    return info.isYouTube ? QList<MediaFormat>() : info.formats;
}

std::optional<MediaFormat> FormatPanel::preselected(const QList<MediaFormat> &shown)
{
    if (shown.size() < 2)
        return std::nullopt;
    QList<MediaFormat> sorted = shown;
    std::stable_sort(sorted.begin(), sorted.end(), [](const MediaFormat &a, const MediaFormat &b) {
        // A missing height or bitrate counts as 0 and so sorts behind known ones.
        const int ha = a.height.value_or(0), hb = b.height.value_or(0);
        if (ha != hb)
            return ha > hb;
        return a.tbr.value_or(0) > b.tbr.value_or(0);
    });
    return sorted.first();
}

QList<MediaFormat> FormatPanel::tabFormats(const MediaInfo &info, int tab)
{
    QList<MediaFormat> out;
    for (const MediaFormat &f : info.formats) {
        // A tab other than 0 or 1 lists audio only. A format with neither stream appears in no
        // tab.
        const bool listed = tab == 0 ? f.hasVideo() && f.hasAudio()
            : tab == 1               ? f.hasVideo() && !f.hasAudio()
                                     : f.hasAudio() && !f.hasVideo();
        if (listed)
            out.append(f);
    }
    return out;
}

QString formatEstimatedSize(const MediaFormat &format)
{
    // The exact size wins over the approximate one.
    const std::optional<qint64> size = format.filesize ? format.filesize : format.filesize_approx;
    if (!size)
        return QStringLiteral("~");
    const double n = double(*size);
    constexpr double kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // Halves round up.
    const auto whole = [](double v) { return QString::number(qint64(std::floor(v + 0.5))); };
    // The comparison is strict and precedes the rounding: 1536 bytes read "2 KB", and a size one
    // byte under the gigabyte step reads "1024 MB".
    if (n > gib)
        return QString::number(n / gib, 'f', 1) + QStringLiteral(" GB");
    if (n > mib)
        return whole(n / mib) + QStringLiteral(" MB");
    if (n > kib)
        return whole(n / kib) + QStringLiteral(" KB");
    return QString::number(*size) + QStringLiteral(" B");
}

QString formatCodecText(const MediaFormat &format)
{
    // "avc1.64001f" becomes "avc1"; a codec without a dot stays whole.
    const auto beforeDot = [](const QString &codec) { return codec.section(QLatin1Char('.'), 0, 0); };
    if (format.hasAudio() && !format.hasVideo())
        return beforeDot(*format.acodec);
    if (format.hasVideo())
        return beforeDot(*format.vcodec);
    return format.ext.toUpper();
}

ScheduleBounds ScheduleBounds::at(const QDateTime &now)
{
    // Late in the evening the first offer falls on the next day: 23:30:45 gives tomorrow at 00:30,
    // while firstDate stays today.
    const QDateTime inAnHour = now.addSecs(3600);
    return {inAnHour.date(), now.date(), now.addSecs(30 * 24 * 3600).date(),
            QTime(inAnHour.time().hour(), inAnHour.time().minute())};
}

std::optional<QDateTime> scheduledMoment(QDate date, int hour, int minute, const QDateTime &now)
{
    const QDateTime moment(date, QTime(hour, minute, 0));
    // Seconds are 0, so the minute now running is already past: at 14:20:45 a choice of 14:20 is
    // refused and 14:21 passes.
    if (!moment.isValid() || moment < now)
        return std::nullopt;
    return moment;
}

} // namespace kestro
