#pragma once

#include <QString>
#include <optional>

namespace kestro {

// One transfer as it is asked for, the same from the controller down to the
// engine (or the HLS downloader). An empty cookie or referer sends none.
// Every member has an initializer, so a designated list may leave any out.
struct DownloadRequest {
    QString url{};
    QString path{}; // where the finished file should go; the server may rename it (see keepName)
    QString taskId{};
    int connections = 8;
    QString cookie{};
    std::optional<qint64> knownSize{}; // trusted instead of a size probe when at least 1
    QString referer{};
    bool keepName = false;                // keep the path's file name even when the server names the file
    std::optional<qint64> maxChunkSize{}; // bytes; with it the transfer is always chunked
    // The path was free when the task was added and kept for it: a file there
    // of the full size, with no working file beside it, is its own finished
    // download (the process ended before the list said so), not fetched again.
    bool ownsPath = false;
};

} // namespace kestro
