/*
 * Collects the streams of one video by asking under several client profiles and merging the
 * answers. For each profile the watch page is loaded first, the player response is requested with
 * it, and then the DASH and HLS manifests it names are read; all three sources yield records that
 * buildStreamInfos filters and types. A profile's list is merged only after its first stream
 * passed a HEAD check. A profile's failure is logged and surfaces only if no profile gave a
 * stream, but a closed HTTP client ends the work at once.
 */
#include "youtube/clipforge/StreamsClient.h"

#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/ClipforgeLog.h"
#include "youtube/clipforge/PlayerClient.h"
#include "youtube/clipforge/WatchPage.h"

namespace kestro::clipforge {

namespace {

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// A stream address the downloads can fetch; anything else is skipped unfetched.
std::optional<QUrl> streamUrl(const QString &text)
{
    // StrictMode rejects malformed addresses instead of repairing them. The host test below also
    // drops texts that carry a scheme but no server.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void pictureOf(const StreamData &d, StreamInfo &s)
{
    s.framerate = Framerate{d.framerate().value_or(24)};
    s.videoQuality = qualityFromLabel(d.qualityLabel());
    const auto w = d.width();
    const auto h = d.height();
    // The record's own size counts only when both sides are present; otherwise the quality's
    // default steps in, so "720p" alone gives 1280x720. This needs videoQuality to be set first.
    s.videoResolution = w && h ? VideoResolution{*w, *h} : defaultResolution(s.videoQuality);
    if (s.videoResolution.width < 0 || s.videoResolution.height < 0)
        s.videoResolution = VideoResolution{0, 0}; // unknown, never a negative size
    // The label is rebuilt from the quality: "1080p60" becomes "1080p".
    s.qualityLabel = qualityLabel(s.videoQuality);
}

QString quotedId(const VideoId &id)
{
    return QStringLiteral("Video \"") + id.value() + QLatin1Char('"');
}

} // namespace

// The records and the id come by value, so the coroutine frame keeps them alive across
// suspensions; http is a reference and must outlive the task. An exception for one record ends the
// task, and the streams built so far are lost.
QCoro::Task<QList<StreamInfo>>
StreamsClient::buildStreamInfos(ClipforgeHttpClient &http, QList<std::shared_ptr<const StreamData>> records, VideoId id)
{
    QList<StreamInfo> out;
    for (const auto &record : records) {
        const StreamData &d = *record;
        StreamInfo s;
        s.videoId = id;
        s.tag = d.tag();
        const auto url = streamUrl(d.url());
        if (!url)
            continue;
        s.url = *url;
        auto size = d.contentLength();
        if (!size) {
            auto probing = http.getContentLength(*url);
            size = co_await std::move(probing);
        }
        // Catches zero, negative and still unknown sizes, so size holds a value from here on.
        if (size.value_or(0) < 1)
            continue;
        // An unknown container throws, as does a missing bitrate below. Both come after the skips,
        // so a record that is dropped anyway cannot fail the whole list.
        s.container = Container::parse(d.container());
        s.size = FileSize{*size};
        const auto bitrate = d.bitrate();
        if (!bitrate)
            throw FormatError(QStringLiteral("Stream %1 has no bitrate").arg(s.tag));
        s.bitrate = Bitrate{*bitrate};
        s.codec = d.codec();

        const auto audioCodec = d.audioCodec();
        const auto videoCodec = d.videoCodec();
        if (d.source() == StreamSource::hls) {
            // For HLS the record's flags choose the kind, not its codecs. Only the muxed kind
            // insists on both codecs; a video-only record without one gets an empty text.
            if (!d.isAudioOnly()) {
                pictureOf(d, s);
                if (!d.isVideoOnly()) {
                    if (!audioCodec || !videoCodec)
                        throw FormatError(QStringLiteral("HLS stream %1 lacks a codec").arg(s.tag));
                    s.kind = StreamInfo::Kind::hlsMuxed;
                    s.audioCodec = *audioCodec;
                    s.videoCodec = *videoCodec;
                } else {
                    s.kind = StreamInfo::Kind::hlsVideoOnly;
                    s.videoCodec = videoCodec.value_or(QString());
                    s.audioItag = d.audioItag();
                }
            } else {
                s.kind = StreamInfo::Kind::hlsAudioOnly;
                s.audioCodec.clear();
                s.qualityLabel.clear();
            }
        } else if (videoCodec && !videoCodec->isEmpty()) {
            pictureOf(d, s);
            s.videoCodec = *videoCodec;
            // Outside HLS the codecs choose the kind, and an empty codec counts as none. An
            // adaptive record with a video codec becomes videoOnly even if it names an audio codec
            // too, which is then dropped.
            if (audioCodec && !audioCodec->isEmpty() && d.source() != StreamSource::adaptive) {
                s.kind = StreamInfo::Kind::muxed;
                s.audioCodec = *audioCodec;
            } else {
                s.kind = StreamInfo::Kind::videoOnly;
                s.fragments = d.fragments().value_or(QList<Fragment>());
            }
        } else {
            if (!audioCodec || audioCodec->isEmpty())
                throw ClipforgeException(QStringLiteral("Could not extract stream codec"));
            const auto label = d.qualityLabel();
            if (!label)
                throw FormatError(QStringLiteral("Audio stream %1 has no quality label").arg(s.tag));
            s.kind = StreamInfo::Kind::audioOnly;
            s.audioCodec = *audioCodec;
            s.fragments = d.fragments().value_or(QList<Fragment>());
            s.qualityLabel = *label;
            s.audioTrack = d.audioTrack();
        }
        out.append(s);
    }
    co_return out;
}

QCoro::Task<QList<StreamInfo>> StreamsClient::streamsFor(VideoId id, ClientProfile profile)
{
    auto fetching = WatchPage::get(m_http, id.value());
    const WatchPage page = co_await std::move(fetching);
    auto asking = m_player.getPlayerResponse(id.value(), profile, page);
    const PlayerResponse answer = co_await std::move(asking);

    // The purchase cases come before the general isPlayable test, which could otherwise report
    // such a video merely as unplayable.
    if (const auto preview = answer.previewVideoId(); !isBlank(preview))
        throw VideoRequiresPurchaseException(
            QStringLiteral("Video `") + id.value()
                + QStringLiteral("` is unplayable because it requires purchase.\nStreams are not available for this "
                                 "video.\nThere is a preview video available: `")
                + *preview + QStringLiteral("`."),
            VideoId::parse(preview));
    if (const auto reason = answer.playabilityReason(); reason && reason->contains(QLatin1String("payment")))
        throw VideoRequiresPurchaseException(QStringLiteral("Video `") + id.value()
                                             + QStringLiteral("` is unplayable because it requires purchase."));
    if (!answer.isPlayable())
        throw VideoUnplayableException(
            messages::videoUnplayable(id.value(), answer.playabilityReason().value_or(QString())));

    auto building = buildStreamInfos(m_http, answer.streams(), id);
    QList<StreamInfo> streams = co_await std::move(building);
    // DASH streams follow the player's own and HLS streams come last. The merge keeps the first of
    // equal streams, so this order decides which copy survives.
    if (const auto dash = answer.dashManifestUrl(); !isBlank(dash)) {
        auto getting = m_player.getDashManifest(QUrl(*dash));
        const DashManifest manifest = co_await std::move(getting);
        auto more = buildStreamInfos(m_http, manifest.streams(), id);
        streams += co_await std::move(more);
    }
    if (const auto hls = answer.hlsManifestUrl(); !isBlank(hls)) {
        auto getting = m_player.getHlsManifest(QUrl(*hls));
        const HlsManifest manifest = co_await std::move(getting);
        auto more = buildStreamInfos(m_http, manifest.streamData(), id);
        streams += co_await std::move(more);
    }
    co_return streams;
}

QCoro::Task<StreamManifest> StreamsClient::getManifest(QString videoIdOrUrl, QList<ClientProfile> profiles)
{
    const VideoId id(videoIdOrUrl);
    QList<StreamInfo> merged;
    // Holds indexes, not pointers, since merged may move its elements when it grows. Different
    // streams may share a hash, hence the multi-hash.
    QMultiHash<size_t, qsizetype> seen; // identity hash -> index in merged
    std::exception_ptr lastError;

    for (const ClientProfile &profile : profiles) {
        const QString client = profile.clientName();
        qCDebug(logStreamsClient).noquote()
            << "Getting stream manifest for video" << id.value() << "with client:" << client;
        // A lambda coroutine reads its captures through the closure object, so that object must
        // live until the task ends; action stays in scope past the co_await below.
        std::function<QCoro::Task<void>()> action = [this, id, profile, &merged, &seen]() -> QCoro::Task<void> {
            auto collecting = streamsFor(id, profile);
            const QList<StreamInfo> streams = co_await std::move(collecting);
            if (streams.isEmpty())
                throw VideoUnavailableException(quotedId(id)
                                                + QStringLiteral(" does not contain any playable streams."));
            // One request on the first stream stands for the whole profile. The merge starts only
            // after this last suspension, so a refused attempt leaves merged untouched and a
            // repeat starts from the same state.
            auto probing = m_http.head(streams.first().url);
            const ClipforgeAnswer answer = co_await std::move(probing);
            if (answer.status == 403)
                throw ClipforgeException(QStringLiteral("Video ") + id.value()
                                         + QStringLiteral(" returned 403 (stream: ")
                                         + QString::number(streams.first().tag) + QLatin1Char(')'));
            for (const StreamInfo &s : streams) {
                const size_t h = s.identityHash();
                bool dup = false;
                // Equal keys lie next to each other in a QMultiHash, so the walk ends at the first
                // other key. The hash only narrows the search; sameStream decides.
                for (auto it = seen.constFind(h); it != seen.constEnd() && it.key() == h; ++it) {
                    if (merged[*it].sameStream(s)) {
                        dup = true;
                        break;
                    }
                }
                if (!dup) {
                    // The size before the append is the index the new stream gets, so these two
                    // lines must keep their order.
                    seen.insert(h, merged.size());
                    merged.append(s);
                }
            }
        };
        try {
            auto running = retryVoid(m_http, action);
            co_await std::move(running);
        } catch (const HttpClientClosedException &) {
            // Handlers are tried in order, so this one must stay above the general one, which
            // moves on to the next profile.
            throw;
        } catch (const std::exception &e) {
            lastError = std::current_exception();
            qCCritical(logStreamsClient).noquote()
                << "Failed to get stream manifest for video" << id.value()
                << "with client:" << client + QStringLiteral(". Reason:") << failureText(e) + QLatin1Char('\n');
        }
    }
    if (merged.isEmpty()) {
        if (lastError)
            std::rethrow_exception(lastError);
        throw VideoUnavailableException(quotedId(id) + QStringLiteral(" has no available streams"));
    }
    co_return StreamManifest(merged);
}

} // namespace kestro::clipforge
