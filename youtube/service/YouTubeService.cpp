/*
 * Turns a YouTube link into the description of its media, and a format selector into a download
 * plan, on top of the clipforge client library. Both paths get their manifest from
 * getStreamManifest, which starts at the client combination that worked last and lets an optional
 * validator refuse a result. Both also rely on probeTail, which asks for the end of a stream to
 * learn whether the server delivers it whole. Analysis uses one cached client tied to the current
 * cookie, while each download plan builds its own client and closes it. The remembered combination
 * is shared, so a success on one path sets where the other starts.
 */
#include "youtube/service/YouTubeService.h"

#include "core/base/AppError.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/TimeLimit.h"
#include "youtube/clipforge/ClientProfiles.h"
#include "youtube/clipforge/ClipforgeConfig.h"
#include "youtube/clipforge/VideoId.h"
#include "youtube/service/YouTubeLinks.h"

#include <QSet>
#include <algorithm>

namespace kestro {

using clipforge::ClipforgeClient;
using clipforge::StreamInfo;
using clipforge::StreamManifest;

namespace {

constexpr qint64 kTailBytes = 64 * 1024;

// Owns what the manifest request uses, so that it may outlive a time limit.
QCoro::Task<StreamManifest> manifestOf(std::shared_ptr<ClipforgeClient> client, QString videoId,
                                       QList<clipforge::ClientProfile> profiles)
{
    auto running = client->streams().getManifest(videoId, profiles);
    co_return co_await std::move(running);
}

// The client and id are taken by value, so the coroutine frame keeps both alive even when the
// caller stops waiting at its time limit.
QCoro::Task<clipforge::Video> detailsOf(std::shared_ptr<ClipforgeClient> client, QString videoId)
{
    auto running = client->videos().get(videoId);
    co_return co_await std::move(running);
}

// A QSet has no order, while the heights are promised ascending: {1080, 360, 720} becomes 360,
// 720, 1080.
QList<int> sortedDistinct(const QSet<int> &heights)
{
    QList<int> out(heights.begin(), heights.end());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

YouTubeService::YouTubeService(Services services) : m_services(std::move(services)) { }

YouTubeService::~YouTubeService()
{
    dispose();
}

// No store, no cookie and an empty cookie all become nullopt, so getClient sees no change between
// an absent cookie and an empty one.
std::optional<QString> YouTubeService::youTubeCookieHeader() const
{
    if (!m_services.cookies)
        return std::nullopt;
    auto cookie = m_services.cookies->cookieForUrl(clipforge::ClipforgeConfig::current().origin() + QLatin1Char('/'));
    if (!cookie || cookie->isEmpty())
        return std::nullopt;
    return cookie;
}

std::unique_ptr<ClipforgeClient> YouTubeService::buildClient(const std::optional<QString> &cookie) const
{
    std::unique_ptr<clipforge::ClipforgeHttpClient> http;
    if (cookie)
        http = std::make_unique<clipforge::CookieHttpClient>(*cookie, m_services.limits.http, m_services.hostMap);
    else
        http =
            std::make_unique<clipforge::ClipforgeHttpClient>(std::nullopt, m_services.limits.http, m_services.hostMap);
    return std::make_unique<ClipforgeClient>(std::move(http));
}

std::shared_ptr<ClipforgeClient> YouTubeService::getClient()
{
    // The cookie is read on each call, so a changed one takes effect with the next request for a
    // client. The null test on m_client is needed as well: before the first build m_clientCookie
    // is empty and would equal a missing cookie.
    const std::optional<QString> cookie = youTubeCookieHeader();
    if (m_client && cookie == m_clientCookie)
        return m_client;
    if (m_client)
        m_client->close();
    m_client = buildClient(cookie);
    m_clientCookie = cookie;
    return m_client;
}

void YouTubeService::dispose()
{
    if (m_client)
        m_client->close();
    m_client.reset();
    m_clientCookie.reset();
}

int YouTubeService::loadLastGoodCombo()
{
    if (!m_lastGoodCombo)
        m_lastGoodCombo = m_services.prefs && m_services.prefs()
            ? m_services.prefs()->integer(QLatin1String(kLastGoodComboKey)).value_or(0)
            : 0;
    // The raw value stays in the member and is clamped on each return, so a stored index beyond
    // the table still gives a usable one: with eight combinations, 12 gives 7 and -1 gives 0.
    const int last = int(clipforge::clientCombos().size()) - 1;
    return int(std::clamp<qint64>(*m_lastGoodCombo, 0, last));
}

void YouTubeService::saveLastGoodCombo(int index)
{
    // Compares with the raw value, not the clamped one. If 12 was stored and combination 7
    // succeeds, 7 is written and replaces the out-of-range entry.
    if (m_lastGoodCombo == index)
        return;
    m_lastGoodCombo = index;
    if (Preferences *prefs = m_services.prefs ? m_services.prefs() : nullptr)
        prefs->setInteger(QLatin1String(kLastGoodComboKey), index); // reaches the disk on the next turn
}

QCoro::Task<StreamManifest> YouTubeService::getStreamManifest(std::shared_ptr<ClipforgeClient> client, QString videoId,
                                                              Validator validator)
{
    const auto &combos = clipforge::clientCombos();
    const int n = int(combos.size());
    const int start = loadLastGoodCombo();
    std::exception_ptr lastError;
    bool truncated = false;
    bool nothingFits = false;
    for (int j = 0; j < n; ++j) {
        // Wraps round the table so that each combination gets one turn: with n = 8 and start = 6
        // the order is 6, 7, 0, 1 and on to 5.
        const int i = (start + j) % n;
        try {
            // The limit applies to each combination separately, so a slow one costs its own share
            // of time and the next still gets a full one.
            auto limited =
                withTimeLimit(manifestOf(client, videoId, combos[i]), int(m_services.limits.manifest.count()));
            StreamManifest manifest = co_await std::move(limited);
            if (validator) {
                auto validating = validator(manifest);
                const ManifestCheck check = co_await std::move(validating);
                if (check != ManifestCheck::accepted) {
                    (check == ManifestCheck::truncated ? truncated : nothingFits) = true;
                    continue;
                }
            }
            // Reached only once the validator, if there is one, has accepted; a combination that
            // answers with unusable streams is not remembered.
            saveLastGoodCombo(i);
            co_return manifest;
        } catch (...) {
            // Any failure, the validator's included, only moves the loop on; a later one replaces
            // it here.
            lastError = std::current_exception();
        }
    }
    // A refusal outranks an exception, whatever the order they came in: one truncated manifest
    // followed by seven timeouts still reports errQualityTruncated.
    if (truncated)
        throw AppError(kestro::uiText("errQualityTruncated"));
    if (nothingFits || !lastError)
        throw AppError(kestro::uiText("errQualityUnavailable"));
    std::rethrow_exception(lastError);
}

bool YouTubeService::isYouTubeLink(const QString &url) const
{
    return kestro::isYouTubeLink(url);
}

QCoro::Task<MediaInfo> YouTubeService::analyzeLink(QString url)
{
    try {
        // The task is awaited inside the try, because its exception surfaces at the co_await;
        // handing the task back unawaited would bypass the translation below.
        auto running = analyze(url);
        co_return co_await std::move(running);
    } catch (...) {
        throw analysisError(std::current_exception());
    }
}

QCoro::Task<MediaInfo> YouTubeService::analyze(QString url)
{
    const QString link = rewriteShortsLink(url);
    const std::optional<QString> id = clipforge::VideoId::parse(link);
    if (!id)
        throw AppError(kestro::uiText("errUnsupportedUrl"));
    auto client = getClient();

    // Both requests run side by side; a failure of the details drops the
    // manifest's outcome (a success may still update the remembered combination).
    auto manifestState = std::make_shared<detail::TimeLimitState<StreamManifest>>();
    // The outcome goes into shared state instead of being awaited here, so the run still has
    // somewhere to put it if the details fail and this coroutine ends first.
    auto manifestRun = detail::runInto<StreamManifest>(getStreamManifest(client, *id), manifestState);
    Q_UNUSED(manifestRun);
    auto detailsRun = withTimeLimit(detailsOf(client, *id), int(m_services.limits.details.count()));
    const clipforge::Video video = co_await std::move(detailsRun);
    // The manifest may have finished while the details were awaited; only an unfinished run is
    // waited for.
    if (!manifestState->done.isSet()) {
        auto waiting = manifestState->done.wait();
        co_await std::move(waiting);
    }
    if (manifestState->error)
        std::rethrow_exception(manifestState->error);
    const StreamManifest manifest = std::move(*manifestState->value);

    QList<MediaFormat> formats = manifestFormats(manifest);
    auto checking = checkAdaptiveStreams(manifest);
    const AdaptiveCheck check = co_await std::move(checking);
    if (check.truncated)
        formats = keepMuxedFormats(formats);

    MediaInfo info;
    info.id = *id;
    info.title = video.title;
    info.thumbnail = youTubeThumbnailUrl(*id);
    info.duration = int(video.durationSeconds);
    info.uploader = video.author;
    info.viewCount = formatViewCount(video.engagement.viewCount);
    info.formats = formats;
    info.isYouTube = true;
    info.availableHeights = check.heights;
    co_return info;
}

// One probe stands for all the separate streams: the tallest video-only mp4. With muxed 360, mp4
// 720 and 1080 and webm 2160, the 1080 stream is probed; a pass gives 360, 720, 1080, 2160, a
// failure only 360. Without a video-only mp4 nothing is probed and the muxed heights are returned.
QCoro::Task<YouTubeService::AdaptiveCheck> YouTubeService::checkAdaptiveStreams(StreamManifest manifest)
{
    QSet<int> muxedHeights;
    for (const StreamInfo &s : manifest.muxed())
        muxedHeights.insert(int(s.videoResolution.height));
    QList<StreamInfo> mp4Video;
    for (const StreamInfo &s : manifest.videoOnly())
        if (s.container.name == QLatin1String("mp4"))
            mp4Video.append(s);
    if (mp4Video.isEmpty())
        co_return AdaptiveCheck{false, sortedDistinct(muxedHeights)};
    // Stable, so among streams of equal height the one listed first in the manifest is probed.
    std::stable_sort(mp4Video.begin(), mp4Video.end(), [](const StreamInfo &a, const StreamInfo &b) {
        return a.videoResolution.height > b.videoResolution.height;
    });
    auto probing = probeTail(mp4Video.first().url.toString(), mp4Video.first().size.totalBytes);
    if (!co_await std::move(probing))
        co_return AdaptiveCheck{true, sortedDistinct(muxedHeights)};
    QSet<int> all = muxedHeights;
    for (const StreamInfo &s : manifest.videoOnly())
        all.insert(int(s.videoResolution.height));
    co_return AdaptiveCheck{false, sortedDistinct(all)};
}

QCoro::Task<bool> YouTubeService::probeTail(QString url, std::optional<qint64> size)
{
    // Without a known size no tail range can be computed, so the stream counts as whole.
    if (!size || *size < 1)
        co_return true;
    // The range end is inclusive, hence size - 1 below. A stream of 1,000,000 bytes is asked for
    // 934464-999999; one of 1,000 bytes, shorter than the tail, for 0-999.
    const qint64 from = std::max<qint64>(0, *size - kTailBytes);
    ExtractorHttp http(m_services.hostMap);
    bool passed = true;
    try {
        ExtractorHttp::Request request;
        request.url = QUrl(url);
        request.headers = {
            {"Range", QByteArray("bytes=") + QByteArray::number(from) + '-' + QByteArray::number(*size - 1)}};
        request.headTimeoutMs = int(m_services.limits.probeHead.count());
        auto sending = http.send(request);
        HttpAnswer answer = co_await std::move(sending);
        if (answer.status != 206) {
            // Decided by the head: a server that ignores Range is not read.
            answer.reply.abort();
            passed = false;
        } else {
            try {
                auto reading = ExtractorHttp::readBody(answer, *size - from, int(m_services.limits.probeBody.count()));
                co_await std::move(reading);
            } catch (const std::exception &) {
                // The status decided already.
            }
        }
    } catch (const std::exception &) {
        passed = true; // a probe that cannot be made does not cut the streams
    }
    http.close();
    co_return passed;
}

QCoro::Task<YouTubeDownloadPlan> YouTubeService::resolveDownload(QString selector, bool audioOnly, QString videoId)
{
    // A client of its own, so a cookie change or dispose(), which close the cached one, cannot
    // interrupt this request.
    std::shared_ptr<ClipforgeClient> client = buildClient(youTubeCookieHeader());
    // getStreamManifest returns only the manifest, so the validator leaves its chosen plan here
    // for the end of this method.
    auto stored = std::make_shared<std::optional<YouTubeDownloadPlan>>();
    Validator validator = [this, selector, audioOnly,
                           stored](const StreamManifest &manifest) -> QCoro::Task<ManifestCheck> {
        // The parameter is a reference, and a coroutine frame would keep only that reference; the
        // copy stays valid across the probes.
        const StreamManifest m = manifest;
        std::optional<YouTubeDownloadPlan> plan = chooseStreams(m, selector, audioOnly);
        if (!plan)
            co_return ManifestCheck::nothingFits;
        auto probing = probeTail(plan->url, plan->size);
        if (co_await std::move(probing)) {
            *stored = plan;
            co_return ManifestCheck::accepted;
        }
        std::optional<YouTubeDownloadPlan> muxed = bestMuxedPlan(m);
        // When the best muxed stream is the one that just failed, a second probe would ask the
        // same question.
        if (!muxed || muxed->url == plan->url)
            co_return ManifestCheck::truncated;
        auto probingMuxed = probeTail(muxed->url, muxed->size);
        if (!co_await std::move(probingMuxed))
            co_return ManifestCheck::truncated;
        // The audio then has to come out of the muxed file, so the plan asks for extraction to
        // m4a, and its size is that of the whole file to be fetched.
        if (audioOnly) {
            YouTubeDownloadPlan extract;
            extract.ext = QStringLiteral("m4a");
            extract.extractAudio = true;
            extract.size = muxed->size;
            extract.url = muxed->url;
            *stored = extract;
        } else {
            *stored = muxed;
        }
        co_return ManifestCheck::accepted;
    };
    // The exception is held back so that the client is closed on success and failure alike before
    // it goes on to the caller.
    std::exception_ptr failure;
    try {
        auto getting = getStreamManifest(client, videoId, validator);
        co_await std::move(getting);
    } catch (...) {
        failure = std::current_exception();
    }
    client->close();
    if (failure)
        std::rethrow_exception(failure);
    if (!*stored)
        throw AppError(kestro::uiText("errQualityUnavailable"));
    co_return **stored;
}

} // namespace kestro
