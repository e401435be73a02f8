#pragma once

#include "core/records/EnumNames.h"

namespace kestro {

enum class TorrentStatus { parsing, fetching, queued, downloading, seeding, paused, completed, error };

template <>
struct EnumNames<TorrentStatus> {
    static constexpr const char *type = "TorrentStatus";
    static constexpr std::array<const char *, 8> values{
        "parsing", "fetching", "queued", "downloading", "seeding", "paused", "completed", "error"};
};

} // namespace kestro
