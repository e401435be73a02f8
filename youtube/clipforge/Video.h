#pragma once

#include "youtube/clipforge/VideoId.h"
#include "youtube/clipforge/WatchPage.h"

#include <QDateTime>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::clipforge {

class ClipforgeHttpClient;

struct Engagement {
    qint64 viewCount = 0;
    qint64 likeCount = 0;
    qint64 dislikeCount = 0;
    QString toString() const;
    bool operator==(const Engagement &) const = default;
};

struct ThumbnailSet {
    QString videoId;
    QString toString() const { return QStringLiteral("ThumbnailSet(videoId: ") + videoId + QLatin1Char(')'); }
    bool operator==(const ThumbnailSet &) const = default;
};

// A video's details as its watch page tells them.
struct Video {
    VideoId id;
    QString title;
    QString author;
    ChannelId channelId;
    std::optional<QDateTime> uploadDate;
    QString uploadDateRaw; // the player answer's own upload date, "null" without one
    std::optional<QDateTime> publishDate;
    QString description;
    qint64 durationSeconds = 0;
    ThumbnailSet thumbnails;
    QStringList keywords;
    Engagement engagement;
    bool isLive = false;
    QList<MusicData> musicData;
    WatchPage watchPage;

    QString toString() const;
    // Every field but the page, which is compared by identity.
    bool operator==(const Video &other) const;
};

// Reads a video's details from its watch page.
class VideosClient {
public:
    explicit VideosClient(ClipforgeHttpClient &http) : m_http(http) { }

    // Throws ArgumentError for a text without a video id or an invalid
    // channel id, the failures of WatchPage::get and of the embedded data.
    QCoro::Task<Video> get(QString videoIdOrUrl);

    // The details out of a page already fetched.
    static Video fromPage(const VideoId &id, const WatchPage &page);

private:
    ClipforgeHttpClient &m_http;
};

} // namespace kestro::clipforge
