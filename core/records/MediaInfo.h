#pragma once

#include "core/records/Json.h"
#include "core/records/MediaFormat.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestro {

// What link analysis found on one page.
struct MediaInfo {
    QString id;
    QString title;
    std::optional<QString> thumbnail;
    std::optional<int> duration; // seconds
    std::optional<QString> uploader;
    std::optional<QString> viewCount; // a direct file carries its size text here
    QList<MediaFormat> formats;
    bool isDirect = false;
    bool isYouTube = false;
    bool isSocialMedia = false;
    std::optional<QString> platform;
    std::optional<QList<int>> availableHeights; // YouTube analysis only; never stored

    // The optional parts of a social-site result, in field order so that
    // callers can name them: MediaInfo::social(f, id, "tiktok", t, {.duration = 12}).
    struct SocialExtras {
        std::optional<QString> thumbnail;
        std::optional<int> duration;
        std::optional<QString> uploader;
        std::optional<QString> viewCount;
    };
    static MediaInfo social(QList<MediaFormat> formats, QString id, QString platform, QString title,
                            SocialExtras extras = {});

    Json toJson() const;
    static MediaInfo fromJson(const Json &obj);
};

} // namespace kestro
