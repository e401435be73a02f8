#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

namespace kestro {

// What became of a download the browser extension handed over; the value's
// name is what the extension receives.
enum class BrowserHandoff {
    queued,  // it became a download task
    held,    // it waits in the add view (a duplicate, or media to choose from)
    refused, // it was not taken; the link stands in the add view
};
QString browserHandoffName(BrowserHandoff outcome);

// One download the extension asks for.
struct BridgeDownloadRequest {
    QString url;                     // absolute http(s) with a host, trimmed
    std::optional<QString> fileName; // sanitised; none when not given or nothing is left
    std::optional<QString> cookie;   // trimmed; none when absent, not text or empty

    // From the request body's object: none when "url" is missing, empty, not
    // an address or not http(s) with a host. Throws RecordFormatError when
    // "url" is not text or "size" is present and not a number.
    static std::optional<BridgeDownloadRequest> parse(const Json &object);
};

// The extension's suggested name made safe: the last piece of a path, the
// characters file systems forbid and controls made "_", leading dots
// dropped, at most 180 UTF-16 units (never half a surrogate pair); none when
// nothing is left.
std::optional<QString> sanitizeBridgeFileName(const QString &name);

// The first `units` UTF-16 units of `text`, one fewer where the cut would
// split a surrogate pair.
QString leftWholeCharacters(const QString &text, qsizetype units);

} // namespace kestro
