/*
 * Stores torrents and their file entries as JSON and reads them back. TorrentItem nests the
 * entries through TorrentFileEntry's own toJson and fromJson. On reading, statusAfterReading
 * replaces states that need a live transfer, so a reloaded item does not claim to be running.
 */
#include "core/records/TorrentItem.h"

#include "core/records/DateTimeText.h"

namespace kestro {

Json TorrentFileEntry::toJson() const
{
    return Json{{"path", kestro::toJson(path)}, {"size", size}, {"selected", selected}};
}

TorrentFileEntry TorrentFileEntry::fromJson(const Json &obj)
{
    json::requireObject(obj, "file entry");
    TorrentFileEntry e;
    e.path = json::requireString(obj, "path");
    // The path and size are required, while a missing selection flag counts as selected.
    e.size = json::requireInt(obj, "size");
    e.selected = json::optBool(obj, "selected").value_or(true);
    return e;
}

Json TorrentItem::toJson() const
{
    Json obj = Json::object();
    obj["id"] = kestro::toJson(id);
    obj["name"] = kestro::toJson(name);
    obj["totalSize"] = totalSize;
    Json fileList = Json::array();
    for (const auto &f : files)
        fileList.push_back(f.toJson());
    obj["files"] = std::move(fileList);
    Json trackerList = Json::array();
    for (const auto &t : trackers)
        trackerList.push_back(kestro::toJson(t));
    obj["trackers"] = std::move(trackerList);
    obj["outputDir"] = kestro::toJson(outputDir);
    // Each source is written only when set, so a reader can tell an absent one from an empty text.
    if (magnetUri)
        obj["magnetUri"] = kestro::toJson(*magnetUri);
    if (torrentFilePath)
        obj["torrentFilePath"] = kestro::toJson(*torrentFilePath);
    obj["addedAt"] = kestro::toJson(dateTimeText(addedAt));
    // Stored as the bare value name that enumFromName looks up on reading; renaming a value would
    // make older records fall back to queued.
    obj["status"] = kestro::toJson(nameOf(status));
    obj["progress"] = progress;
    return obj;
}

namespace {

// A missing or unknown name gives queued, and so do the four states below. Other known states are
// kept as stored.
TorrentStatus statusAfterReading(const std::optional<QString> &stored)
{
    const auto status = stored ? enumFromName<TorrentStatus>(*stored) : std::nullopt;
    if (!status)
        return TorrentStatus::queued;
    switch (*status) {
    case TorrentStatus::downloading:
    case TorrentStatus::seeding:
    case TorrentStatus::fetching:
    case TorrentStatus::checking:
        return TorrentStatus::queued;
    default:
        return *status;
    }
}

} // namespace

TorrentItem TorrentItem::fromJson(const Json &obj, const QDateTime &now)
{
    json::requireObject(obj, "torrent");
    TorrentItem t;
    // A record without an id or a name is refused; the other keys have a fallback or may stay
    // unset.
    t.id = json::requireString(obj, "id");
    t.name = json::requireString(obj, "name");
    t.totalSize = json::optInt(obj, "totalSize").value_or(0);
    if (const Json *list = json::optArray(obj, "files")) {
        for (const auto &f : *list)
            t.files.push_back(TorrentFileEntry::fromJson(f));
    }
    if (const Json *list = json::optArray(obj, "trackers")) {
        for (const auto &tracker : *list) {
            // Checked before jsonText, which would otherwise fail with the library's own exception
            // instead of RecordFormatError.
            if (!tracker.is_string())
                throw RecordFormatError("\"trackers\" must hold strings");
            t.trackers.push_back(jsonText(tracker));
        }
    }
    t.outputDir = json::optString(obj, "outputDir").value_or(QString());
    t.magnetUri = json::optString(obj, "magnetUri");
    t.torrentFilePath = json::optString(obj, "torrentFilePath");
    t.addedAt = storedDateTime(obj, "addedAt").value_or(now);
    t.status = statusAfterReading(json::optString(obj, "status"));
    // Kept even when the status was reset: an item stored as downloading at 40 comes back queued
    // at 40.
    t.progress = json::optNumber(obj, "progress").value_or(0);
    return t;
}

} // namespace kestro
