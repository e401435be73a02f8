#include "youtube/clipforge/ClipforgeLog.h"

namespace kestro::clipforge {

Q_LOGGING_CATEGORY(logHttpClient, "Clipforge.HttpClient", QtWarningMsg)
Q_LOGGING_CATEGORY(logRetry, "Clipforge.Retry", QtWarningMsg)
Q_LOGGING_CATEGORY(logStreamsClient, "Clipforge.StreamsClient", QtWarningMsg)
Q_LOGGING_CATEGORY(logHlsManifest, "Clipforge.HLSManifest", QtWarningMsg)

QString headersForLog(const HeaderList &headers)
{
    QStringList lines;
    for (const auto &[name, value] : headers) {
        const QByteArray lower = name.toLower();
        const bool secret =
            lower == "cookie" || lower == "set-cookie" || lower == "authorization" || lower == "proxy-authorization";
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ")
                     + (secret ? QStringLiteral("<redacted>") : QString::fromUtf8(value)));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestro::clipforge
