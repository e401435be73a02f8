/*
 * Turns the link of an Instagram post into a MediaInfo with one mp4 format. Three pages are asked
 * for, the embed page and the link itself as a phone and as a crawler, and read in that order
 * until one gives a video address that webUrl() accepts; after them the web view is tried. A Post
 * gathers the findings: the video is replaced from step to step, while a title, description or
 * thumbnail once found is kept.
 */
#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

// Script fields are matched with their slashes escaped or not: pages write "https:\/\/".

namespace {

constexpr const char *kWww = "www.instagram.com";

// The order of the patterns decides, not the order in the page: an earlier pattern wins even when
// a later one would match further up.
std::optional<QString> first(const QString &page, std::initializer_list<const char *> patterns)
{
    for (const char *p : patterns) {
        if (auto hit = SiteExtractor::firstMatch(page, QString::fromLatin1(p)))
            return hit;
    }
    return std::nullopt;
}

// For values out of script JSON; none passes through, so first() can be wrapped directly.
std::optional<QString> unescaped(const std::optional<QString> &text)
{
    return text ? std::optional(unescapeJsonString(*text)) : std::nullopt;
}

std::optional<QString> ampFixed(const std::optional<QString> &text)
{
    return text ? std::optional(QString(*text).replace(QLatin1String("&amp;"), QLatin1String("&"))) : std::nullopt;
}

struct Post {
    std::optional<QString> video;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> thumbnail;

    // The meta tags fill what is still missing.
    void fillFromMeta(const QString &page)
    {
        if (!thumbnail)
            thumbnail = ampFixed(first(page, {R"re(<meta property="og:image" content="([^"]+)")re"}));
        if (!title)
            title = first(page, {R"re(<meta property="og:title" content="([^"]+)")re"});
        if (!description)
            description = first(page, {R"re(<meta property="og:description" content="([^"]+)")re"});
    }
};

// A refused text becomes none, so that value_or() can pass on to the next candidate.
std::optional<QString> usable(const std::optional<QString> &text)
{
    auto cleaned = cleanEscapedTitle(text);
    return isUnusableTitle(cleaned, {QStringLiteral("instagram")}) ? std::nullopt : cleaned;
}

} // namespace

QCoro::Task<MediaInfo> extractInstagram(ExtractionRun &run)
{
    const QString link = run.url();
    // From "/reel/Ab_1-x/?hl=en" this takes "Ab_1-x"; the code names the embed page, under "p/"
    // for reels too, and becomes the id of the result.
    static const QRegularExpression codePattern(QStringLiteral("/(?:p|reel|tv)/([A-Za-z0-9_-]+)"));
    const auto code = SiteExtractor::firstMatch(link, codePattern);
    if (!code)
        failWith("errUnsupportedUrl");

    const QString home = QStringLiteral("https://") + QLatin1String(kWww) + QLatin1Char('/');
    auto embed =
        sitePage(run, home + QStringLiteral("p/") + *code + QStringLiteral("/embed/captioned/"),
                 {{"User-Agent", UserAgent::DESKTOP}, {"Accept", "text/html"}, {"Referer", home.toUtf8()}}, 20, true);
    auto phone = sitePage(run, link, {{"User-Agent", UserAgent::IPHONE}, {"Accept", "text/html"}}, 15, true);
    auto crawler = sitePage(run, link, {{"User-Agent", UserAgent::CRAWLER}, {"Accept", "text/html"}}, 15, false);

    Post post;
    {
        const auto answer = co_await std::move(embed);
        // Without an answer the patterns run on an empty page and find nothing, which leads on to
        // the phone page.
        const QString page = answer ? answer->body : QString();
        post.video = unescaped(first(page, {R"re("video_url":"(https:\\?/\\?/[^"]+)")re"}));
        if (!post.video)
            post.video = ampFixed(
                first(page, {R"re(<video[^>]+src="([^"]+)")re", R"re("contentUrl":"(https://[^"]*\.mp4[^"]*)")re"}));
        post.title = first(page, {R"re(<meta property="og:title" content="([^"]+)")re"});
        post.description =
            first(page, {R"re(<meta property="og:description" content="([^"]+)")re", R"re("caption":"([^"]+)")re"});
        post.thumbnail = ampFixed(first(page, {R"re(<meta property="og:image" content="([^"]+)")re"}));
        if (!post.thumbnail)
            post.thumbnail = unescaped(first(page, {R"re("thumbnail_url":"(https:\\?/\\?/[^"]+)")re"}));
    }
    if (!webUrl(post.video)) {
        // Drops a refused address, so that it is not left over when the next page gives no answer.
        post.video.reset();
        if (const auto answer = co_await std::move(phone)) {
            post.video = ampFixed(first(answer->body,
                                        {R"re(<meta property="og:video:secure_url" content="([^"]+)")re",
                                         R"re(<meta property="og:video" content="([^"]+)")re"}));
            // Reached only when the embed page gave no usable video; otherwise the texts of that
            // page stand alone.
            post.fillFromMeta(answer->body);
        }
    }
    if (!webUrl(post.video)) {
        post.video.reset();
        if (const auto answer = co_await std::move(crawler)) {
            // Takes the first entry of the list. The group steps over escaped characters, so a
            // backslash before a quote does not end the address early.
            post.video =
                unescaped(first(answer->body, {R"re("video_versions":\[\{"type":\d+,"url":"((?:[^"\\]|\\.)+)")re"}));
            post.fillFromMeta(answer->body);
        }
    }
    if (!webUrl(post.video)) {
        auto sniffing = run.webView().sniffMediaUrl(link, run.deadline());
        post.video = co_await std::move(sniffing);
    }

    SocialResult result;
    // The sniffed address has not passed webUrl() here, so this add() is its check.
    if (!result.add(avFormat(QStringLiteral("ig_video"), QStringLiteral("mp4")), post.video))
        throw LoginNeededError(kestro::uiText("loginNeededTitle") + QStringLiteral(" (Instagram)"), link);
    const QString title =
        usable(post.title).value_or(usable(post.description).value_or(QStringLiteral("Instagram Video")));
    co_return result.build(*code, QStringLiteral("instagram"), title,
                           {.thumbnail = post.thumbnail, .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
