#pragma once

#include "core/records/EnumNames.h"

namespace kestro {

// No operation gives `torrent` to a task; a stored one is read back with it.
enum class DownloadType {
    http,
    youtube,
    torrent
};

template <>
struct EnumNames<DownloadType> {
    static constexpr const char *type = "DownloadType";
    static constexpr std::array<const char *, 3> values{"http", "youtube", "torrent"};
};

} // namespace kestro
