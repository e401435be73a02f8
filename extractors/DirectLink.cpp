#include "extractors/DirectLink.h"

#include "core/engine/EngineErrors.h"
#include "core/engine/HttpHeaders.h"
#include "core/engine/MimeExtensions.h"
#include "core/engine/TransferRouter.h"
#include "core/records/FileName.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/Toolkit.h"

#include <QDateTime>
#include <QElapsedTimer>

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
    const auto fallback = [] {
        return QStringLiteral("download_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    };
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
    QElapsedTimer clock;
    clock.start();
    const auto ask = [&](QByteArray method, int limitMs) {
        ExtractorHttp::Request request;
        request.method = std::move(method);
        request.url = *parsed;
        request.headers = {{"User-Agent", UserAgent::ANDROID}};
        request.maxRedirects = 10;
        request.headTimeoutMs = std::max(1, limitMs);
        return http.probe(std::move(request));
    };

    // A server that drops or never answers a HEAD may still serve a GET: its
    // head tells the same, and its body is not read.
    std::optional<HttpAnswer> answer;
    std::exception_ptr none;
    for (int step = 0; step < 2 && !answer; ++step) {
        const bool head = step == 0;
        const int left = config.probeMs - int(clock.elapsed());
        if (left <= 0)
            break;
        bool afterAnswer = false;
        try {
            auto sending =
                ask(head ? QByteArray("HEAD") : QByteArray("GET"), head ? std::min(config.probeHeadMs, left) : left);
            answer = co_await std::move(sending);
        } catch (const NetworkError &e) {
            // These two come only after the server answered: a GET would meet them too.
            afterAnswer = e.code() == NetFailure::tooManyRedirects || e.code() == NetFailure::refusedAddress;
            none = std::current_exception();
        }
        if (afterAnswer)
            co_return namedAfter(url);
    }
    // No answer to either: nothing to preview (the analysis says the connection failed).
    if (!answer) {
        if (!none)
            none = std::make_exception_ptr(NetworkError(NetFailure::timedOut, QStringLiteral("Request timed out")));
        std::rethrow_exception(none);
    }

    std::optional<QString> name = fileNameFromUrl(answer->url.toString(QUrl::FullyEncoded));
    if (const auto raw =
            dispositionFileName(answer->header(QStringLiteral("content-disposition")).value_or(QString()))) {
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
