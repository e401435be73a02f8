#pragma once

#include "core/records/Json.h"

#include <QString>

namespace kestro {

// One file of a torrent; `path` is relative to the item's output folder,
// parts separated by "/".
struct TorrentFileEntry {
    QString path;
    qint64 size = 0;
    bool selected = true;

    Json toJson() const;
    static TorrentFileEntry fromJson(const Json &obj);

    friend bool operator==(const TorrentFileEntry &, const TorrentFileEntry &) = default;
};

} // namespace kestro
