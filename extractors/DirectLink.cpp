#include "extractors/DirectLink.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpDownloader.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/MimeExtensions.h"
#include "core/records/FileName.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/Toolkit.h"

#include <QDateTime>

namespace kestro {

std::optional<QUrl> tryParseUrl(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString fileNameFromUrl(const QString &url)
{
    const auto fallback = [] { return QStringLiteral("download_") + QString::number(QDateTime::currentMSecsSinceEpoch()); };
    const auto parsed = tryParseUrl(url);
    if (!parsed)
        return fallback();
    QString last;
    for (const QString &segment : parsed->path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        if (!decoded.isEmpty())
            last = decoded;
    }
    if (last.isEmpty())
        return fallback();
    const auto twice = http::decodeUriComponent(last);
    if (!twice)
        return fallback();
    return twice->section(QLatin1Char('?'), 0, 0);
}

namespace {

// The answer when the server's own gives no usable name.
LinkProbeResult namedAfter(const QString &url)
{
    return {sanitizeFileName(fileNameFromUrl(url)), std::nullopt};
}

} // namespace

QCoro::Task<LinkProbeResult> probeLink(ExtractorConfig config, QString url)
{
    const auto parsed = tryParseUrl(url);
    if (!parsed || parsed->host().isEmpty())
        co_return namedAfter(url);

    ExtractorHttp http(config.hostMap);
    ExtractorHttp::Request request;
    request.method = "HEAD";
    request.url = *parsed;
    request.headers = {{"User-Agent", UserAgent::ANDROID}};
    request.maxRedirects = 10;
    request.headTimeoutMs = config.probeMs;

    std::optional<HttpAnswer> answer;
    try {
        auto sending = http.send(std::move(request));
        answer = co_await std::move(sending);
    } catch (const NetworkError &e) {
        // These two come only after the server answered at least once; any
        // other means no answer at all.
        if (e.code() != QNetworkReply::TooManyRedirectsError && e.code() != QNetworkReply::ProtocolUnknownError)
            throw;
        co_return namedAfter(url);
    }

    std::optional<QString> name = fileNameFromUrl(answer->url.toString(QUrl::FullyEncoded));
    if (const auto raw = dispositionFileName(answer->header(QStringLiteral("content-disposition")).value_or(QString()))) {
        name = http::decodeUriComponent(*raw);
        if (!name)
            co_return namedAfter(url); // a malformed escape in the server's name
    }
    LinkProbeResult result;
    result.fileName = withMimeExtension(sanitizeFileName(*name), answer->header(QStringLiteral("content-type")));
    // An error answer's length is its error page's, not the file's.
    const auto length = http::contentLength(answer->headers);
    if (length && *length >= 1 && answer->status < 400)
        result.size = length;
    co_return result;
}

MediaInfo directMediaInfo(std::optional<qint64> size, const QString &givenName, const QString &url)
{
    // A playlist is saved as the video it lists; its own size says nothing of that.
    const bool hls = isHlsUrl(url);
    const QString fileName = hls ? hlsMediaName(givenName, false) : givenName;
    if (hls)
        size.reset();
    MediaFormat format;
    format.format_id = QStringLiteral("direct");
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    format.ext = dot >= 0 ? sanitizeExtension(fileName.mid(dot + 1).toLower()) : QString();
    format.filesize = size;
    format.format_note = kestro::uiText("directDownload");

    MediaInfo info;
    info.id = QString::number(stableHash(url));
    info.title = fileName;
    if (size)
        info.viewCount = formatSize(*size);
    info.formats = {format};
    info.isDirect = true;
    return info;
}

} // namespace kestro
