/*
 * Builds a Video from one loaded watch page and gives it a text form and equality.
 * VideosClient::get loads the page and hands it to fromPage, which reads the embedded player
 * response first. Dates fall back to the page's meta tags, while like and dislike counts come from
 * the initial data, then the raw source, then the button text. A missing title, author or
 * description becomes empty text, a missing number 0, and a missing date stays absent.
 */
#include "youtube/clipforge/Video.h"

#include "youtube/clipforge/ClipforgeErrors.h"
#include "youtube/clipforge/ClipforgeHttpClient.h"
#include "youtube/clipforge/JsonRead.h"

#include <QRegularExpression>

namespace kestro::clipforge {

namespace {

// Unreadable dates count as absent: one odd field must not hide the rest.
std::optional<QDateTime> isoDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

std::optional<QString> metaContent(const WatchPage &page, const char *itemprop)
{
    // The name goes into the selector unquoted, so it must be a plain identifier. A missing tag
    // and a missing attribute both give nothing.
    const auto meta = page.document().selectFirst(QStringLiteral("meta[itemprop=%1]").arg(QLatin1String(itemprop)));
    return meta ? meta->attribute(QStringLiteral("content")) : std::nullopt;
}

std::optional<qint64> decimalText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    // The whole text must be a number in range: "213" gives 213, while "1,234" or an overflowing
    // number gives nothing, for which fromPage then takes 0.
    const qint64 n = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString dateText(const std::optional<QDateTime> &date)
{
    return date ? date->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

QString musicText(const MusicData &m)
{
    // Absent fields print as null, which keeps them apart from empty texts.
    auto opt = [](const std::optional<QString> &s) { return s.value_or(QStringLiteral("null")); };
    return QStringLiteral("MusicData(title: ") + opt(m.title) + QStringLiteral(", subtitle: ") + opt(m.subtitle)
        + QStringLiteral(", secondarySubtitle: ") + opt(m.secondarySubtitle) + QStringLiteral(", image: ")
        + (m.image ? m.image->toString() : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace

QString Engagement::toString() const
{
    return QStringLiteral("Engagement(viewCount: %1, likeCount: %2, dislikeCount: %3)")
        .arg(viewCount)
        .arg(likeCount)
        .arg(dislikeCount);
}

QString Video::toString() const
{
    QStringList music;
    for (const MusicData &m : musicData)
        music.append(musicText(m));
    // Texts go in unescaped, so the result is for reading and cannot be reliably parsed back. The
    // watch page appears only as a fixed word.
    return QStringLiteral("Video._internal(id: ") + id.value() + QStringLiteral(", title: ") + title
        + QStringLiteral(", author: ") + author + QStringLiteral(", channelId: ") + channelId.value()
        + QStringLiteral(", uploadDate: ") + dateText(uploadDate) + QStringLiteral(", uploadDateRaw: ") + uploadDateRaw
        + QStringLiteral(", publishDate: ") + dateText(publishDate) + QStringLiteral(", description: ") + description
        + QStringLiteral(", duration: ") + QString::number(durationSeconds) + QStringLiteral("s, thumbnails: ")
        + thumbnails.toString() + QStringLiteral(", keywords: [") + keywords.join(QStringLiteral(", "))
        + QStringLiteral("], engagement: ") + engagement.toString() + QStringLiteral(", isLive: ")
        + (isLive ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", musicData: [")
        + music.join(QStringLiteral(", ")) + QStringLiteral("], watchPage: WatchPage)");
}

// The watch page is compared by the address of its source buffer, not by its text. Two separately
// loaded pages therefore make unequal videos even when all other fields match.
bool Video::operator==(const Video &o) const
{
    return id == o.id && title == o.title && author == o.author && channelId == o.channelId
        && uploadDate == o.uploadDate && uploadDateRaw == o.uploadDateRaw && publishDate == o.publishDate
        && description == o.description && durationSeconds == o.durationSeconds && thumbnails == o.thumbnails
        && keywords == o.keywords && engagement == o.engagement && isLive == o.isLive && musicData == o.musicData
        && &watchPage.document().source() == &o.watchPage.document().source();
}

Video VideosClient::fromPage(const VideoId &id, const WatchPage &page)
{
    const Json &pr = page.playerResponse().json();
    const QString title = readJsonString(pr, QStringLiteral("videoDetails/title")).value_or(QString());
    const QString author = readJsonString(pr, QStringLiteral("videoDetails/author")).value_or(QString());
    const ChannelId channel(readJsonString(pr, QStringLiteral("videoDetails/channelId")).value_or(QString()));
    // The player response's date wins; the meta tag is read only when that date is missing or
    // unreadable. ownUpload is kept apart because the raw date text below is made from it alone.
    const auto ownUpload =
        isoDate(readJsonString(pr, QStringLiteral("microformat/playerMicroformatRenderer/uploadDate")));
    const auto upload = ownUpload ? ownUpload : isoDate(metaContent(page, "uploadDate"));
    const auto ownPublish =
        isoDate(readJsonString(pr, QStringLiteral("microformat/playerMicroformatRenderer/publishDate")));
    const auto publish = ownPublish ? ownPublish : isoDate(metaContent(page, "datePublished"));
    const QString description = readJsonString(pr, QStringLiteral("videoDetails/shortDescription")).value_or(QString());
    const qint64 duration = decimalText(readJsonString(pr, QStringLiteral("videoDetails/lengthSeconds"))).value_or(0);
    QStringList keywords;
    if (const Json *list = readJsonPath(pr, QStringLiteral("videoDetails/keywords"), JsonType::array)) {
        for (const Json &k : *list) {
            // Entries that are not strings are skipped, since get would throw on them and lose the
            // whole video.
            if (k.is_string())
                keywords.append(QString::fromStdString(k.get<std::string>()));
        }
    }
    const qint64 views = decimalText(readJsonString(pr, QStringLiteral("videoDetails/viewCount"))).value_or(0);

    // The space before the word keeps the likes pattern from matching a dislikes label.
    static const QRegularExpression likesLabel(QStringLiteral("\"label\"\\s*:\\s*\"([\\d,\\.]+) likes\""));
    static const QRegularExpression dislikesLabel(QStringLiteral("\"label\"\\s*:\\s*\"([\\d,\\.]+) dislikes\""));
    // Returns the first count found in three sources, or 0 when none has one. A count of 0 in the
    // initial data is an answer too and stops the search. The page source is converted and scanned
    // only when the initial data has no count.
    auto countOf = [&](std::optional<qint64> fromData, const QRegularExpression &label,
                       const char *buttonClass) -> qint64 {
        if (fromData)
            return *fromData;
        const auto m = label.match(QString::fromUtf8(page.document().source()));
        static const QRegularExpression nonDigit(QStringLiteral("\\D"));
        if (m.hasMatch()) {
            // Strips the separators: "1,234,567" becomes 1234567. A capture made only of commas or
            // dots leaves nothing, and the search goes on to the button.
            const QString digits = m.captured(1).remove(nonDigit);
            if (!digits.isEmpty())
                return digits.toLongLong();
        }
        if (const auto button = page.document().selectFirst(QLatin1String(buttonClass))) {
            const QString digits = button->text().remove(nonDigit);
            if (!digits.isEmpty())
                return digits.toLongLong();
        }
        return 0;
    };
    const InitialData &data = page.initialData();
    const qint64 likes = countOf(data.likeCount(), likesLabel, ".like-button-renderer-like-button");
    const qint64 dislikes = countOf(data.dislikeCount(), dislikesLabel, ".like-button-renderer-dislike-button");
    const bool live = readJsonBool(pr, QStringLiteral("videoDetails/isLive")).value_or(false);

    // The values are positional and several neighbours share a type, so swapping two, such as
    // title and author, would still compile. The date text after upload reads "null" when the date
    // came from the meta tag, although upload itself is set.
    return Video{id,       title,
                 author,   channel,
                 upload,   dateText(ownUpload),
                 publish,  description,
                 duration, ThumbnailSet{id.value()},
                 keywords, Engagement{views, likes, dislikes},
                 live,     data.musicData().value_or(QList<MusicData>()),
                 page};
}

QCoro::Task<Video> VideosClient::get(QString videoIdOrUrl)
{
    // Built before the fetch, so a text that VideoId rejects costs no request.
    const VideoId id(videoIdOrUrl);
    auto fetching = WatchPage::get(m_http, id.value());
    const WatchPage page = co_await std::move(fetching);
    co_return fromPage(id, page);
}

} // namespace kestro::clipforge
