/*
 * Assembles the result of a link analysis for social sites and maps results to and from stored
 * JSON. The formats are nested objects, written and read in list order by MediaFormat's own toJson
 * and fromJson.
 */
#include "core/records/MediaInfo.h"

namespace kestro {

// Takes its arguments by value and moves them into the result, so a caller that passes temporaries
// pays for no deep copy. isDirect and isYouTube keep their default of false.
MediaInfo MediaInfo::social(QList<MediaFormat> formats, QString id, QString platform, QString title,
                            SocialExtras extras)
{
    MediaInfo info;
    info.id = std::move(id);
    info.title = std::move(title);
    info.thumbnail = std::move(extras.thumbnail);
    info.duration = extras.duration;
    info.uploader = std::move(extras.uploader);
    info.viewCount = std::move(extras.viewCount);
    info.formats = std::move(formats);
    info.isSocialMedia = true;
    info.platform = std::move(platform);
    return info;
}

Json MediaInfo::toJson() const
{
    Json obj = Json::object();
    obj["id"] = kestro::toJson(id);
    obj["title"] = kestro::toJson(title);
    if (thumbnail)
        obj["thumbnail"] = kestro::toJson(*thumbnail);
    if (duration)
        obj["duration"] = *duration;
    if (uploader)
        obj["uploader"] = kestro::toJson(*uploader);
    if (viewCount)
        obj["viewCount"] = kestro::toJson(*viewCount);
    obj["isDirect"] = isDirect;
    obj["isYouTube"] = isYouTube;
    obj["isSocialMedia"] = isSocialMedia;
    if (platform)
        obj["platform"] = kestro::toJson(*platform);
    Json list = Json::array();
    // The order must be kept: taskFilePath takes a file's extension from the first format.
    for (const auto &f : formats)
        list.push_back(f.toJson());
    obj["formats"] = std::move(list);
    return obj;
}

MediaInfo MediaInfo::fromJson(const Json &obj)
{
    json::requireObject(obj, "info");
    MediaInfo info;
    info.id = json::optString(obj, "id").value_or(QString());
    // The placeholder stands in only for a missing or null title; a stored empty title stays
    // empty.
    info.title = json::optString(obj, "title").value_or(QStringLiteral("Unknown"));
    info.thumbnail = json::optString(obj, "thumbnail");
    info.duration = json::optInt32(obj, "duration");
    info.uploader = json::optString(obj, "uploader");
    info.viewCount = json::optString(obj, "viewCount");
    info.isDirect = json::optBool(obj, "isDirect").value_or(false);
    info.isYouTube = json::optBool(obj, "isYouTube").value_or(false);
    info.isSocialMedia = json::optBool(obj, "isSocialMedia").value_or(false);
    info.platform = json::optString(obj, "platform");
    // No list leaves formats empty, while a single entry that cannot be read throws and so fails
    // the whole record.
    if (const Json *list = json::optArray(obj, "formats")) {
        for (const auto &f : *list)
            info.formats.push_back(MediaFormat::fromJson(f));
    }
    return info;
}

} // namespace kestro
