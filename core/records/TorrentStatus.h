#pragma once

#include "core/records/EnumNames.h"

namespace kestro {

// checking: the data a resume file claims is being hashed again before the download goes on.
enum class TorrentStatus {
    parsing,
    fetching,
    queued,
    downloading,
    seeding,
    paused,
    completed,
    error,
    checking
};

template <>
struct EnumNames<TorrentStatus> {
    static constexpr const char *type = "TorrentStatus";
    static constexpr std::array<const char *, 9> values{"parsing", "fetching",  "queued", "downloading", "seeding",
                                                        "paused",  "completed", "error",  "checking"};
};

} // namespace kestro
