/*
 * Resolves an Imgur link by building the address of an mp4 from its id and probing it with a HEAD
 * request. If the answer is a video, the result is built from that address alone; otherwise the
 * link goes to the Open Graph extraction.
 */
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

QCoro::Task<MediaInfo> extractImgur(ExtractionRun &run)
{
    const QString link = run.url();
    // The last path segment up to its first dot: "/gallery/abc12.jpg" gives "abc12". A path ending
    // in a slash gives an empty id.
    const QString id = QUrl(link).path().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    if (id.isEmpty())
        failWith("errUnsupportedUrl");
    const QString direct =
        QStringLiteral("https://%1/%2.mp4").arg(QLatin1String(hosts::imgurMedia), encodeUriComponent(id));
    bool isVideo = false;
    // An exception while probing leaves isVideo false, so a failed or timed-out probe leads to the
    // fallback instead of ending the extraction.
    try {
        ExtractorHttp http(run.config().hostMap);
        ExtractorHttp::Request request;
        request.method = "HEAD";
        request.url = QUrl(direct);
        request.headers = {{"User-Agent", UserAgent::DESKTOP}};
        request.headTimeoutMs = siteLimitMs(run, 8);
        auto probing = http.probe(std::move(request));
        const HttpAnswer answer = co_await std::move(probing);
        // A missing id is redirected to a "removed" picture that answers 200.
        isVideo = answer.status == 200
            && answer.header(QStringLiteral("content-type"))
                   .value_or(QString())
                   .trimmed()
                   .toLower()
                   .startsWith(QLatin1String("video/"));
    } catch (const std::exception &) {
    }
    if (isVideo) {
        SocialResult result;
        result.add(avFormat(QStringLiteral("imgur_video"), QStringLiteral("mp4")), direct);
        co_return result.build(id, QStringLiteral("imgur"), QStringLiteral("Imgur - ") + id);
    }
    auto generic = run.sites().extractOpenGraph(link, QStringLiteral("imgur"));
    co_return co_await std::move(generic);
}

} // namespace kestro
