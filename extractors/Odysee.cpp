/*
 * Reads an Odysee video from the Open Graph tags of its embed page. When that page fails or holds
 * no video address that SocialResult accepts, the generic Open Graph extraction runs on the
 * original link instead. The link itself therefore stays unchanged next to the embed address, and
 * the fallback id is made from it too.
 */
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

QCoro::Task<MediaInfo> extractOdysee(ExtractionRun &run)
{
    const QString link = run.url();
    QString embed = link;
    const QString domain = QLatin1String(hosts::odysee) + QLatin1Char('/');
    // Puts the embed path right after the host: "host/@a/b" becomes "host/$/embed/@a/b". A link
    // without the host and its slash is fetched as it is.
    if (const qsizetype at = embed.indexOf(domain); at >= 0)
        embed.insert(at + domain.size(), QStringLiteral("$/embed/"));

    static const QRegularExpression ogVideo(QStringLiteral(R"re(<meta property="og:video" content="([^"]+)")re"));
    static const QRegularExpression ogVideoUrl(
        QStringLiteral(R"re(<meta property="og:video:url" content="([^"]+)")re"));
    static const QRegularExpression ogTitle(QStringLiteral(R"re(<meta property="og:title" content="([^"]+)")re"));
    static const QRegularExpression ogImage(QStringLiteral(R"re(<meta property="og:image" content="([^"]+)")re"));
    // Carries the result out of the try block. The generic extraction has to wait until after the
    // handler, because co_await is not allowed inside a catch.
    std::optional<MediaInfo> found;
    try {
        auto reading = siteGet(run, embed, {{"User-Agent", UserAgent::DESKTOP}}, 20);
        const PageAnswer page = co_await std::move(reading);
        auto video = SiteExtractor::firstMatch(page.body, ogVideo);
        if (!video)
            video = SiteExtractor::firstMatch(page.body, ogVideoUrl);
        if (video)
            video = decodeHtmlEntities(*video);
        SocialResult result;
        if (result.add(avFormat(QStringLiteral("odysee_video"), QStringLiteral("mp4")), video)) {
            auto thumbnail = SiteExtractor::firstMatch(page.body, ogImage);
            if (thumbnail)
                thumbnail = decodeHtmlEntities(*thumbnail);
            found = result.build(
                fallbackId(link), QStringLiteral("odysee"),
                decodeHtmlEntities(
                    SiteExtractor::firstMatch(page.body, ogTitle).value_or(QStringLiteral("Odysee Video"))),
                {.thumbnail = thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
        }
    } catch (const std::exception &) {
    }
    if (found)
        co_return *found;
    // Errors from here on reach the caller.
    auto generic = run.sites().extractOpenGraph(link, QStringLiteral("odysee"));
    co_return co_await std::move(generic);
}

} // namespace kestro
