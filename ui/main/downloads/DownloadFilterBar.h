#pragma once

#include "core/records/DownloadTask.h"

#include <QString>
#include <array>

namespace kestro {

// The filters of the downloads tab, in chip order. Held in memory only.
enum class DLFilter {
    all,
    downloading,
    queued,
    incomplete,
    completed,
    failed,
    video,
    audio,
    apps,
    documents,
    archives
};

inline constexpr int dlFilterCount = 11;

bool downloadMatchesFilter(const DownloadTask &task, DLFilter filter);

// The tasks that pass, in the queue's order.
DownloadTaskList filterDownloads(const DownloadTaskList &tasks, DLFilter filter);

// The chip row above the list.
struct DownloadFilterBar {
    static QString labelFor(DLFilter filter); // a localisation key
    static char32_t iconFor(DLFilter filter); // a glyph of the icon font
};

} // namespace kestro
