#pragma once

#include "core/records/EnumNames.h"

namespace kestro {

// `paused` is never assigned while running (a pause sets DownloadTask::isPaused);
// it stays so that stored histories and the screens can name it.
enum class DownloadStatus {
    queued,
    scheduled,
    downloading,
    merging,
    paused,
    completed,
    error,
    cancelled
};

template <>
struct EnumNames<DownloadStatus> {
    static constexpr const char *type = "DownloadStatus";
    static constexpr std::array<const char *, 8> values{"queued", "scheduled", "downloading", "merging",
                                                        "paused", "completed", "error",       "cancelled"};
};

} // namespace kestro
