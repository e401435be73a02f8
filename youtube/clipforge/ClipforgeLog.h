#pragma once

#include "core/engine/HttpClient.h"

#include <QLoggingCategory>

namespace kestro::clipforge {

// The library's diagnostics. Finer and fine lines go to debug, warning to
// warning, severe to critical; below warning they are off unless enabled
// (QT_LOGGING_RULES="Clipforge.*.debug=true").
Q_DECLARE_LOGGING_CATEGORY(logHttpClient)    // "Clipforge.HttpClient"
Q_DECLARE_LOGGING_CATEGORY(logRetry)         // "Clipforge.Retry"
Q_DECLARE_LOGGING_CATEGORY(logStreamsClient) // "Clipforge.StreamsClient"
Q_DECLARE_LOGGING_CATEGORY(logHlsManifest)   // "Clipforge.HLSManifest"

// The headers as "Name: value" lines for a log, with the values of Cookie,
// Set-Cookie and Authorization replaced by "<redacted>".
QString headersForLog(const HeaderList &headers);

} // namespace kestro::clipforge
