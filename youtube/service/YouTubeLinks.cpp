/*
 * Recognises and rewrites YouTube links, turns a stream manifest into a sorted format list, and
 * maps failures to messages for the user. manifestFormats converts each stream with formatOf and
 * sorts the result by compareYouTubeFormats; keepMuxedFormats reduces a list of that kind to the
 * muxed entries and at most one audio entry. The format ids made here are also a contract with
 * chooseStreams, which reads the bare tag and the "_video" form. Host names come from the current
 * ClipforgeConfig at each call.
 */
#include "youtube/service/YouTubeLinks.h"

#include "core/texts/Localisation.h"
#include "extractors/TimeLimit.h"
#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/StreamInfo.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace kestro {

using clipforge::ClipforgeConfig;
using clipforge::StreamInfo;

// Compares the whole host, so one that merely ends in the main domain is refused. Text without a
// scheme, such as a bare host name, parses without a host and is refused too.
bool isYouTubeLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    QString host = url.host().toLower();
    const qsizetype www = host.indexOf(QLatin1String("www."));
    if (www >= 0)
        host.remove(www, 4);
    const ClipforgeConfig &c = ClipforgeConfig::current();
    return host == c.mainDomain || host == c.shortLinkDomain || host == QStringLiteral("m.") + c.mainDomain
        || host == QStringLiteral("music.") + c.mainDomain;
}

QString rewriteShortsLink(const QString &link)
{
    const ClipforgeConfig &c = ClipforgeConfig::current();
    // The pattern is built at each call, so it follows the current configuration. Only the 11 id
    // characters are carried over; whatever follows them in the link, such as a query, is dropped.
    const QRegularExpression shorts(QRegularExpression::escape(c.mainDomain)
                                    + QStringLiteral("/shorts/([A-Za-z0-9_-]{11})"));
    const auto m = shorts.match(link);
    if (!m.hasMatch())
        return link;
    return c.origin() + QStringLiteral("/watch?v=") + m.captured(1);
}

// Millions keep one decimal and thousands are rounded to whole numbers: 1,500,000 gives "1.5M",
// 1,499 gives "1K" and 1,500 gives "2K", each followed by the suffix.
QString formatViewCount(qint64 count)
{
    const QString suffix = kestro::uiText("viewsSuffix");
    if (count >= 1'000'000)
        return QString::number(double(count) / 1'000'000, 'f', 1) + QStringLiteral("M ") + suffix;
    if (count < 1000)
        return QString::number(count) + QLatin1Char(' ') + suffix;
    return QString::number(qint64(std::llround(double(count) / 1000))) + QStringLiteral("K ") + suffix;
}

namespace {

// Lower ranks sort first: video with sound, then video alone, then the rest.
int formatRank(const MediaFormat &f)
{
    if (f.hasVideo() && f.hasAudio())
        return 0;
    return f.hasVideo() ? 1 : 2;
}

QString audioExt(const QString &container)
{
    if (container == QLatin1String("mp4"))
        return QStringLiteral("m4a");
    if (container == QLatin1String("webm"))
        return QStringLiteral("weba");
    return container;
}

MediaFormat formatOf(const StreamInfo &s)
{
    MediaFormat f;
    const QString tag = QString::number(s.tag);
    f.filesize = s.size.totalBytes;
    f.tbr = s.bitrate.kiloBitsPerSecond();
    f.stream_url = s.url.toString();
    if (s.isAudioOnly()) {
        // The suffix tells the kinds apart by id alone; a muxed stream keeps the bare tag.
        f.format_id = tag + QStringLiteral("_audio");
        f.ext = audioExt(s.container.name);
        f.vcodec = QStringLiteral("none");
        f.acodec = s.audioCodec;
        f.format_note = QStringLiteral("Audio ") + QString::number(std::llround(s.bitrate.kiloBitsPerSecond()))
            + QStringLiteral("kbps");
        // Returning here leaves height, width and fps unset for audio.
        return f;
    }
    f.format_id = s.isVideoOnly() ? tag + QStringLiteral("_video") : tag;
    f.ext = s.container.name;
    f.height = int(s.videoResolution.height);
    f.width = int(s.videoResolution.width);
    f.vcodec = s.videoCodec;
    f.acodec = s.isVideoOnly() ? QStringLiteral("none") : s.audioCodec;
    f.fps = double(s.framerate.framesPerSecond);
    return f;
}

} // namespace

// Negative when a belongs before b, as sort comparisons expect. Within a rank the taller comes
// first: for 1080 against 720 the result is 720 - 1080 = -360. A missing height counts as 0, so
// audio formats without heights tie.
int compareYouTubeFormats(const MediaFormat &a, const MediaFormat &b)
{
    const int ra = formatRank(a), rb = formatRank(b);
    if (ra != rb)
        return ra - rb;
    return b.height.value_or(0) - a.height.value_or(0);
}

QList<MediaFormat> keepMuxedFormats(const QList<MediaFormat> &formats)
{
    QList<MediaFormat> kept;
    bool audioAlone = false;
    for (const MediaFormat &f : formats) {
        if (f.hasVideo() && f.hasAudio())
            kept.append(f);
        audioAlone = audioAlone || f.isAudioOnly();
    }
    // One entry stands for all audio-only formats, however many there are. It carries no address
    // or size, because it names a choice and not a particular stream.
    if (audioAlone) {
        MediaFormat pseudo;
        pseudo.format_id = QStringLiteral("audio_only");
        pseudo.ext = QStringLiteral("m4a");
        pseudo.vcodec = QStringLiteral("none");
        pseudo.acodec = QStringLiteral("mp4a.40.2");
        pseudo.format_note = kestro::uiText("audioOnlyM4A");
        kept.append(pseudo);
    }
    return kept;
}

QList<MediaFormat> manifestFormats(const clipforge::StreamManifest &manifest)
{
    QList<MediaFormat> formats;
    for (const auto &view : {manifest.muxed(), manifest.videoOnly(), manifest.audioOnly()})
        for (const StreamInfo &s : view)
            formats.append(formatOf(s));
    // Stability matters for ties, such as audio formats or equal heights, which keep the order of
    // the manifest.
    std::stable_sort(formats.begin(), formats.end(),
                     [](const MediaFormat &a, const MediaFormat &b) { return compareYouTubeFormats(a, b) < 0; });
    return formats;
}

QString youTubeThumbnailUrl(const QString &videoId)
{
    return QStringLiteral("https://") + ClipforgeConfig::current().imageHost + QStringLiteral("/vi/") + videoId
        + QStringLiteral("/maxresdefault.jpg");
}

// Handlers are tried from top to bottom, so the specific kinds must stay above AppError and
// std::exception. The pointer must hold an exception, since rethrowing a null one is undefined.
AppError analysisError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const clipforge::VideoRequiresPurchaseException &) {
        return AppError(kestro::uiText("errMembersOnly"));
    } catch (const clipforge::VideoUnplayableException &e) {
        // Lower-cased first, so that "Sign in" is found as well.
        const QString text = e.toString().toLower();
        if (text.contains(QLatin1String("bot")) || text.contains(QLatin1String("sign in")))
            return AppError(kestro::uiText("errLoginRequired"));
        return AppError(kestro::uiText("errVideoUnavailable"));
    } catch (const TimeLimitExceeded &) {
        return AppError(kestro::uiText("errConnectionFailed"));
    } catch (const AppError &e) {
        // Already carries its own message and is passed on as it is.
        return e;
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what()); // the library's kind name included
        if (text.contains(QLatin1String("private")))
            return AppError(kestro::uiText("errPrivateVideo"));
        // The whole word: "page", "message" or "storage" must not ask for a sign-in.
        static const QRegularExpression age(QStringLiteral("\\bage\\b"));
        if (age.match(text).hasMatch())
            return AppError(kestro::uiText("errLoginRequired"));
        // An unrecognised failure keeps its own text after the general message, so the detail is
        // not lost.
        return AppError(kestro::uiText("errReadVideoInfo") + QStringLiteral(": ") + text);
    } catch (...) {
        return AppError(kestro::uiText("errReadVideoInfo"));
    }
}

} // namespace kestro
