/*
 * Turns a stream manifest and a format selector into a download plan: either one stream address or
 * a video and audio pair to be joined. chooseStreams settles a target height first, from a stream
 * tag or from the label's text, and then tries a low muxed stream, a pair, and a muxed fallback,
 * in that order. The two pick functions accept only MP4 streams, so the halves of a pair fit one
 * MP4 file. Nothing is kept between calls except constant tables and patterns, and results are
 * copies that do not refer back to the manifest.
 */
#include "youtube/service/StreamChoice.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace kestro {

using clipforge::StreamInfo;
using clipforge::StreamManifest;

namespace {

// Tags ranked behind other audio, not banned: pickAudioForMux still takes one when no preferred
// stream is left.
const QSet<qint64> kAvoidedAudioTags{256, 258, 325, 327, 328, 380};

qint64 heightOf(const StreamInfo &s)
{
    return s.videoResolution.height;
}

YouTubeDownloadPlan muxedPlan(const StreamInfo &s)
{
    YouTubeDownloadPlan plan;
    plan.ext = s.container.name;
    plan.size = s.size.totalBytes;
    plan.height = int(heightOf(s));
    plan.url = s.url.toString();
    return plan;
}

// Tallest first; equal heights keep the manifest's order.
QList<StreamInfo> tallestFirst(QList<StreamInfo> streams)
{
    std::stable_sort(streams.begin(), streams.end(),
                     [](const StreamInfo &a, const StreamInfo &b) { return heightOf(a) > heightOf(b); });
    return streams;
}

QList<StreamInfo> notTallerThan(const QList<StreamInfo> &streams, int target)
{
    QList<StreamInfo> kept;
    for (const StreamInfo &s : streams)
        if (heightOf(s) <= target)
            kept.append(s);
    return kept;
}

// The highest bitrate, the earlier one on a tie.
const StreamInfo *highestBitrate(const QList<const StreamInfo *> &streams)
{
    // Stays null for an empty list, and the callers dereference the result at once, so they must
    // pass at least one stream.
    const StreamInfo *best = nullptr;
    for (const StreamInfo *s : streams)
        if (!best || s->bitrate.bitsPerSecond > best->bitrate.bitsPerSecond)
            best = s;
    return best;
}

std::optional<YouTubeDownloadPlan> audioPlan(const StreamManifest &manifest)
{
    QList<StreamInfo> audio = manifest.audioOnly();
    if (audio.isEmpty())
        return std::nullopt;
    std::stable_sort(audio.begin(), audio.end(), [](const StreamInfo &a, const StreamInfo &b) {
        return a.bitrate.bitsPerSecond > b.bitrate.bitsPerSecond;
    });
    // The list is sorted by bitrate by now, so the first MP4 found is the best MP4. It wins even
    // over a faster stream of another container: WebM at 160 kbps and MP4 at 128 kbps give the
    // MP4.
    auto mp4 = std::find_if(audio.begin(), audio.end(),
                            [](const StreamInfo &s) { return s.container.name == QLatin1String("mp4"); });
    // Refers into the local list, which must stay unchanged until the plan is filled.
    const StreamInfo &s = mp4 != audio.end() ? *mp4 : audio.first();
    YouTubeDownloadPlan plan;
    const QString &c = s.container.name;
    plan.ext = c == QLatin1String("mp4") ? QStringLiteral("m4a")
        : c == QLatin1String("webm")     ? QStringLiteral("weba")
                                         : c;
    plan.size = s.size.totalBytes;
    plan.url = s.url.toString();
    return plan;
}

} // namespace

// Serves as a fallback for tags the manifest does not list as video; 137, for example, gives 1080.
std::optional<int> itagHeight(qint64 tag)
{
    static const QList<QPair<int, QList<qint64>>> table{
        {144, {17, 160, 278, 330, 394}},
        {240, {133, 242, 331, 395}},
        {360, {18, 43, 134, 243, 332, 396}},
        {480, {59, 78, 135, 212, 244, 245, 246, 333, 397}},
        {720, {22, 136, 247, 298, 302, 334, 398}},
        {1080, {37, 137, 248, 299, 303, 335, 399}},
        {1440, {264, 271, 308, 336, 400}},
        {2160, {138, 266, 272, 313, 315, 337, 401}},
        {4320, {402, 571}},
    };
    for (const auto &[height, tags] : table)
        if (tags.contains(tag))
            return height;
    return std::nullopt;
}

int heightFromFormatLabel(const QString &text)
{
    // Has to come before the digit search: "4K" has no run of three digits and would otherwise end
    // up as 1080. "best_720" passes this test and gives 720 below.
    if (text.toLower().contains(QLatin1String("4k")))
        return 2160;
    static const QRegularExpression digits(QStringLiteral("(\\d{3,4})"));
    const auto m = digits.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 1080;
}

// Height outranks codec, and codec outranks bitrate. With a target of 1080, an MP4 of 1080 without
// avc1 beats an avc1 stream of 720; an avc1 stream among those of 1080 would win whatever its
// bitrate.
std::optional<StreamInfo> pickVideoForMux(const StreamManifest &manifest, int target)
{
    QList<StreamInfo> candidates;
    qint64 tallest = -1;
    for (const StreamInfo &s : manifest.videoOnly()) {
        if (s.container.name == QLatin1String("mp4") && heightOf(s) <= target) {
            candidates.append(s);
            tallest = std::max(tallest, heightOf(s));
        }
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // These hold pointers into candidates, so that list must not change from here on. The tallest
    // height came from the same list, which leaves at least one entry in top.
    QList<const StreamInfo *> top, avc;
    for (const StreamInfo &s : candidates) {
        if (heightOf(s) != tallest)
            continue;
        top.append(&s);
        if (s.videoCodec.contains(QLatin1String("avc1")))
            avc.append(&s);
    }
    return *highestBitrate(avc.isEmpty() ? top : avc);
}

std::optional<StreamInfo> pickAudioForMux(const StreamManifest &manifest)
{
    // Kept in a named list because the pointers collected below refer to its elements.
    const QList<StreamInfo> audio = manifest.audioOnly();
    QList<const StreamInfo *> candidates, preferred;
    for (const StreamInfo &s : audio) {
        if (s.container.name != QLatin1String("mp4") || !s.audioCodec.contains(QLatin1String("mp4a")))
            continue;
        candidates.append(&s);
        // Streams up to 200 kbps come first, so 128 kbps is chosen over 256 kbps; the faster one
        // is taken only when nothing is preferred.
        if (!kAvoidedAudioTags.contains(s.tag) && s.bitrate.kiloBitsPerSecond() <= 200)
            preferred.append(&s);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    return *highestBitrate(preferred.isEmpty() ? candidates : preferred);
}

std::optional<YouTubeDownloadPlan> bestMuxedPlan(const StreamManifest &manifest)
{
    const QList<StreamInfo> muxed = tallestFirst(manifest.muxed());
    if (muxed.isEmpty())
        return std::nullopt;
    return muxedPlan(muxed.first());
}

std::optional<YouTubeDownloadPlan> chooseStreams(const StreamManifest &manifest, const QString &selector,
                                                 bool audioOnly)
{
    // With the flag set, the selector is not looked at.
    if (audioOnly)
        return audioPlan(manifest);

    const QList<StreamInfo> muxed = manifest.muxed();
    int target = 1080;
    // Matches the ids formatOf gives to muxed and video-only streams, such as "22" or "137_video".
    // Bare digits are read as a tag, not as a height; "best_720" does not match and goes to the
    // label reading.
    static const QRegularExpression byTag(QStringLiteral("^(\\d+)(_video)?$"));
    if (const auto m = byTag.match(selector); m.hasMatch()) {
        const qint64 tag = m.captured(1).toLongLong();
        for (const StreamInfo &s : muxed)
            if (s.tag == tag)
                return muxedPlan(s);
        const QList<StreamInfo> video = manifest.videoOnly();
        // A video-only tag contributes just its height. The pair is picked afresh below, so asking
        // for a WebM stream of 1080 can end in an MP4 stream of that height.
        auto it = std::find_if(video.begin(), video.end(), [tag](const StreamInfo &s) { return s.tag == tag; });
        if (it != video.end())
            target = int(heightOf(*it));
        else
            target = itagHeight(tag).value_or(1080);
    } else {
        target = heightFromFormatLabel(selector);
    }

    // For small targets a muxed stream is preferred, as it needs no joining. If none is low
    // enough, the pair is tried as for larger targets.
    if (target <= 360) {
        const QList<StreamInfo> low = tallestFirst(notTallerThan(muxed, target));
        if (!low.isEmpty())
            return muxedPlan(low.first());
    }
    // Both halves are required; with either one missing, control falls through to the muxed
    // streams.
    if (auto v = pickVideoForMux(manifest, target)) {
        if (auto a = pickAudioForMux(manifest)) {
            YouTubeDownloadPlan plan;
            plan.audioSize = a->size.totalBytes;
            plan.audioUrl = a->url.toString();
            plan.ext = QStringLiteral("mp4");
            plan.size = v->size.totalBytes;
            plan.height = int(heightOf(*v));
            plan.url = v->url.toString();
            return plan;
        }
    }
    QList<StreamInfo> fallback = tallestFirst(notTallerThan(muxed, target));
    // As a last resort the target is given up: with a target of 240, no pair and one muxed stream
    // of 360, the plan is for 360.
    if (fallback.isEmpty())
        fallback = tallestFirst(muxed);
    if (fallback.isEmpty())
        return std::nullopt;
    return muxedPlan(fallback.first());
}

} // namespace kestro
