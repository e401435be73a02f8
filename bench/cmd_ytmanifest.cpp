/*
 * Prints a YouTube video's streams, one per line, followed by its title, author, channel, duration
 * and counts. One HTTP client, which takes the host map, serves the clients for the player, the
 * streams and the video details. The manifest is fetched and printed before the details are asked
 * for, so if the second step fails, the stream lines are already out and an error line follows
 * them. The exit code is 0 on success, 1 when fetching fails and 2 for wrong arguments.
 */
#include "bench/BenchCommand.h"
#include "bench/HostMapArg.h"
#include "youtube/clipforge/ClientProfiles.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/PlayerClient.h"
#include "youtube/clipforge/StreamsClient.h"
#include "youtube/clipforge/Video.h"

#include <cstdio>

using namespace kestro;
using namespace kestro::clipforge;

namespace {

const char *kindName(StreamInfo::Kind kind)
{
    switch (kind) {
    case StreamInfo::Kind::muxed:
        return "muxed";
    case StreamInfo::Kind::hlsMuxed:
        return "hls-muxed";
    case StreamInfo::Kind::videoOnly:
        return "video";
    case StreamInfo::Kind::hlsVideoOnly:
        return "hls-video";
    case StreamInfo::Kind::audioOnly:
        return "audio";
    case StreamInfo::Kind::hlsAudioOnly:
        return "hls-audio";
    }
    // Reached only for a value outside the enumerators above. The switch has no default, so a
    // compiler that checks enum switches can point out a kind added later.
    return "?";
}

int usage()
{
    std::fprintf(stderr, "usage: kestro-bench yt-manifest [--host-map HOST=ADDR,...] VIDEO_ID|URL [--combo N]\n");
    return 2;
}

QCoro::Task<int> runYtManifest(QStringList args)
{
    HostMap hostMap;
    int combo = 0;
    QString video;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--host-map") && i + 1 < args.size()) {
            if (!bench::parseHostMap(args[++i], hostMap)) {
                std::fprintf(stderr, "bad host map: %s\n", qPrintable(args[i]));
                co_return 2;
            }
        } else if (args[i] == QLatin1String("--combo") && i + 1 < args.size()) {
            bool ok = false;
            combo = args[++i].toInt(&ok);
            // The number is used below as an index without another check, so it has to be in range
            // here: with four combos, 0 to 3 pass and 4 gives the usage text. Text that is no
            // number is caught by ok, as toInt would otherwise turn it into a valid 0.
            if (!ok || combo < 0 || combo >= clientCombos().size())
                co_return usage();
        } else if (video.isEmpty()) {
            video = args[i];
        } else {
            // Only one video is taken; a second positional argument is refused rather than
            // replacing the first.
            co_return usage();
        }
    }
    if (video.isEmpty())
        co_return usage();

    // Declared first and so destroyed last, as the three clients below are built on it.
    ClipforgeHttpClient http(std::nullopt, ClipforgeLimits{}, hostMap);
    PlayerClient player(http);
    StreamsClient streams(http, player);
    VideosClient videos(http);
    try {
        auto getting = streams.getManifest(video, clientCombos()[combo]);
        const StreamManifest manifest = co_await std::move(getting);
        for (const StreamInfo &s : manifest.streams()) {
            // A stream without a picture, or without a codecs parameter, gets "-", so that each
            // line keeps the same columns for scripts that split on spaces.
            const QString resolution = s.hasPicture() ? s.videoResolution.toString() : QStringLiteral("-");
            // Most qPrintable pointers here point into temporaries that live only until this
            // statement ends, so they can't be stored in variables ahead of the call.
            std::printf("%-9s %4lld %-5s %-28s %-10s %14s %12s%s%s\n", kindName(s.kind), static_cast<long long>(s.tag),
                        qPrintable(s.container.name),
                        qPrintable(s.codec.parameter(QStringLiteral("codecs")).value_or(QStringLiteral("-"))),
                        qPrintable(resolution), qPrintable(s.bitrate.toString()), qPrintable(s.size.toString()),
                        s.fragments.isEmpty() ? "" : " (segments)",
                        s.audioTrack ? qPrintable(QStringLiteral(" [") + s.audioTrack->displayName + QLatin1Char(']'))
                                     : "");
        }
        auto reading = videos.get(video);
        const Video details = co_await std::move(reading);
        std::printf("title: %s\nauthor: %s\nchannel: %s\nduration: %llds\nviews: %lld\nlikes: %lld\n",
                    qPrintable(details.title), qPrintable(details.author), qPrintable(details.channelId.value()),
                    static_cast<long long>(details.durationSeconds),
                    static_cast<long long>(details.engagement.viewCount),
                    static_cast<long long>(details.engagement.likeCount));
    } catch (const std::exception &e) {
        // Goes to stdout, unlike the messages about wrong arguments, and so lands after any stream
        // lines already printed.
        std::printf("error: %s\n", qPrintable(failureText(e)));
        co_return 1;
    }
    co_return 0;
}

bench::RegisterCommand reg("yt-manifest",
                           "yt-manifest [--host-map H] VIDEO_ID|URL [--combo N]   print a video's streams and details",
                           runYtManifest);

} // namespace
