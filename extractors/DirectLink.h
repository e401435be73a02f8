#pragma once

#include "core/records/MediaInfo.h"
#include "extractors/ExtractorConfig.h"

#include <QString>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// A well-formed address (absolute or relative), or none.
std::optional<QUrl> tryParseUrl(const QString &text);

// What the server says about a plain file link.
struct LinkProbeResult {
    QString fileName;
    std::optional<qint64> size;
};

// A HEAD request (redirects followed, at most 10) for the file's name and
// size; when the HEAD gets no answer (dropped, refused, no head within
// probeHeadMs), a GET whose body is not read. A server that answers either
// in any way gives a result, the name falling back to the address's; one
// that answers neither (refused, unknown host, time-out) fails with
// NetworkError. The name is always safe to use as a file name. The limits
// and host map come from `config`.
QCoro::Task<LinkProbeResult> probeLink(ExtractorConfig config, QString url);

// The last non-empty path segment, decoded twice and cut at "?"; else
// "download_" and the current time in milliseconds. Not sanitised.
QString fileNameFromUrl(const QString &url);

// The analysis result of a plain file: one "direct" format.
MediaInfo directMediaInfo(std::optional<qint64> size, const QString &fileName, const QString &url);

} // namespace kestro
