/*
 * Finds the video of a Threads post by trying sources in order: the page's meta tags, fields in
 * its scripts, then a web view that sniffs the media address. The title goes through a similar
 * chain, and a missing title or thumbnail does not fail the extraction.
 */
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

// Script fields are matched with their slashes escaped or not: pages write "https:\/\/".

QCoro::Task<MediaInfo> extractThreads(ExtractionRun &run)
{
    const QString link = run.url();
    auto reading = siteGet(run, link, {{"User-Agent", UserAgent::CRAWLER}, {"Accept", "text/html"}}, 20);
    const PageAnswer answer = co_await std::move(reading);
    const QString &page = answer.body;
    // The lambda refers to the answer's body, which lives in this coroutine's frame and so stays
    // valid across the waits below.
    auto find = [&page](const char *pattern) { return SiteExtractor::firstMatch(page, QString::fromLatin1(pattern)); };

    std::optional<QString> video;
    for (const char *p : {R"re(<meta property="og:video:secure_url" content="([^"]+)")re",
                          R"re(<meta property="og:video" content="([^"]+)")re"}) {
        if ((video = find(p))) {
            video = decodeHtmlEntities(*video);
            break;
        }
    }
    // Here the value is a JSON string, so it is unescaped rather than entity-decoded. In the
    // second pattern a backslash and the character after it are taken as a pair, so an escaped
    // quote does not end the address.
    for (const char *p : {R"re("video_url":"(https:\\?/\\?/[^"]+)")re",
                          R"re("video_versions":\[\{"type":\d+,"url":"((?:[^"\\]|\\.)+)")re"}) {
        if (video)
            break;
        if ((video = find(p)))
            video = unescapeJsonString(*video);
    }
    // Tests for a usable web address, not just for a match: a relative address found above also
    // leads to the web view, whose answer replaces it.
    if (!webUrl(video)) {
        auto sniffing = run.webView().sniffMediaUrl(link, run.deadline());
        video = co_await std::move(sniffing);
    }
    SocialResult result;
    if (!result.add(avFormat(QStringLiteral("threads_video"), QStringLiteral("mp4")), video))
        failWith("errExtractionFailed", QStringLiteral(" (Threads)"));

    // A title that is missing, or that cleanTitle turns into none, moves on to the next tag.
    auto title = SiteExtractor::cleanTitle(find(R"re(<meta property="og:title" content="([^"]+)")re"));
    if (!title)
        title = SiteExtractor::cleanTitle(find(R"re(<meta property="og:description" content="([^"]+)")re"));
    if (!title)
        title = SiteExtractor::cleanTitle(find(R"re(<meta name="description" content="([^"]+)")re"));
    auto thumbnail = find(R"re(<meta property="og:image" content="([^"]+)")re");
    if (thumbnail)
        thumbnail = decodeHtmlEntities(*thumbnail);
    co_return result.build(fallbackId(link), QStringLiteral("threads"), title.value_or(QStringLiteral("Threads Post")),
                           {.thumbnail = thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
