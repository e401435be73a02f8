/*
 * Fetches the embed page of a Telegram post and cuts the video address, caption and thumbnail out
 * of its HTML with regular expressions. The status is not looked at: a page without the video
 * element fails the extraction, while caption and thumbnail may be missing.
 */
#include "extractors/SiteTable.h"
#include "extractors/Sites.h"
#include "extractors/Toolkit.h"

namespace kestro {

QCoro::Task<MediaInfo> extractTelegram(ExtractionRun &run)
{
    // The pattern is not anchored at its end, so a query after the post number is ignored.
    static const QRegularExpression post(QStringLiteral(R"re(%1/([A-Za-z0-9_]+)/(\d+))re")
                                             .arg(QRegularExpression::escape(QLatin1String(hosts::telegramShort))));
    const auto m = post.match(run.url());
    if (!m.hasMatch())
        failWith("errUnsupportedUrl");
    const QString channel = m.captured(1);
    const QString number = m.captured(2);
    auto reading = siteGet(
        run, QStringLiteral("https://%1/%2/%3?embed=1").arg(QLatin1String(hosts::telegramShort), channel, number),
        {{"User-Agent", UserAgent::DESKTOP}, {"Accept", "text/html"}}, 20);
    const PageAnswer page = co_await std::move(reading);

    static const QRegularExpression video(
        QStringLiteral(R"re(<video src="([^"]+)" class="tgme_widget_message_video)re"));
    // The lazy group stops at the first closing div, and its character class lets a caption span
    // several lines.
    static const QRegularExpression text(
        QStringLiteral(R"re(tgme_widget_message_text js-message_text" dir="auto">([\s\S]*?)</div>)re"));
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression thumb(
        QStringLiteral(R"re(tgme_widget_message_video_thumb" style="background-image:url\('([^']+)'\))re"));
    SocialResult result;
    std::optional<QString> address = SiteExtractor::firstMatch(page.body, video);
    // The address comes from an HTML attribute, where the "&" between query items is written as an
    // entity.
    if (address)
        address->replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (!result.add(avFormat(QStringLiteral("telegram_video"), QStringLiteral("mp4")), address))
        failWith("errExtractionFailed", QStringLiteral(" (Telegram)"));
    std::optional<QString> caption = SiteExtractor::firstMatch(page.body, text);
    // Tags become spaces, not nothing, so lines parted only by a break tag do not run together.
    if (caption)
        caption->replace(tag, QStringLiteral(" "));
    // Post numbers repeat across channels, so the id joins both: channel "news" and post 12 give
    // "news_12".
    co_return result.build(
        channel + QLatin1Char('_') + number, QStringLiteral("telegram"),
        SiteExtractor::cleanTitle(caption).value_or(QStringLiteral("Telegram - ") + channel),
        {.thumbnail = SiteExtractor::firstMatch(page.body, thumb), .duration = {}, .uploader = {}, .viewCount = {}});
}

} // namespace kestro
