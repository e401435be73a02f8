#pragma once

#include "core/engine/HttpClient.h"
#include "core/records/MediaInfo.h"
#include "extractors/ExtractorHttp.h"
#include "extractors/WebViewExtractor.h"

#include <QDeadlineTimer>

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// A page as the extractors read it.
struct PageAnswer {
    int status = 0;
    QUrl url; // the final address after redirects
    QHash<QString, QString> headers; // names in lower case
    QString body;
};

// One run of SiteExtractor::extract: the address asked for and the stored
// Cookie header of its site. Each run owns its cookie, so overlapping runs
// never send each other's.
class ExtractionRun {
public:
    ExtractionRun(QString url, std::optional<QString> cookie, WebViewExtractor *webView = nullptr,
                  QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    const QString &url() const { return m_url; }
    const std::optional<QString> &cookie() const { return m_cookie; }
    // The run's cookie when `target` may have it.
    std::optional<QString> cookieFor(const QUrl &target) const;

    // The hidden browser's runs; none without one.
    WebViewExtractor &webView() const { return *m_webView; }
    // When link analysis stops waiting: no hidden run starts after it.
    const QDeadlineTimer &deadline() const { return m_deadline; }

    // The site cookie goes only to hosts of the run's site (same registrable
    // domain), and only over https.
    bool cookieAllowed(const QUrl &target) const;

    // `headers` with the run's cookie added to any Cookie they hold, for a
    // request to `target`; unchanged when the run has no cookie or the target
    // may not have it.
    HeaderList withSiteCookies(HeaderList headers, const QUrl &target) const;

private:
    QString m_url;
    QString m_host;
    std::optional<QString> m_cookie;
    std::shared_ptr<WebViewExtractor> m_noBrowser; // when the run was given none
    WebViewExtractor *m_webView;
    QDeadlineTimer m_deadline;
};

// The dispatcher of the site extractors and their shared toolkit.
class SiteExtractor {
public:
    // With every site's extractor installed.
    SiteExtractor();
    SiteExtractor(const SiteExtractor &) = delete;
    SiteExtractor &operator=(const SiteExtractor &) = delete;

    // The shared dispatcher, with every site's extractor installed.
    static SiteExtractor &shared();

    using Extractor = std::function<QCoro::Task<MediaInfo>(ExtractionRun &run)>;

    // The address's site extractor, its result or an AppError: the
    // extractor's own, or errExtractionFailed with the text of any other failure.
    QCoro::Task<MediaInfo> extract(QString url, std::optional<QString> cookie,
                                   QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // The hidden browser runs of the extractors that need a playing page.
    WebViewExtractor &webView() { return m_webView; }

    // The extractor of a platform key; keys without one go to the generic
    // page extractor.
    void setExtractor(const QString &key, Extractor extractor);

    // A GET with exactly these headers, read whole (at most the page cap);
    // none on any failure or when no complete answer came within timeoutMs.
    // The Cookie header goes only where cookieAllowed lets it.
    QCoro::Task<std::optional<PageAnswer>> fetchPage(QString url, HeaderList headers, int timeoutMs = -1,
                                                     std::function<bool(const QUrl &)> cookieAllowed = {});
    // The same, but failing with the transport error.
    QCoro::Task<PageAnswer> readPage(QString url, HeaderList headers, int timeoutMs,
                                     std::function<bool(const QUrl &)> cookieAllowed = {});
    // Any request (a POST with its body, say) read whole within its headTimeoutMs,
    // failing with the transport error.
    static QCoro::Task<PageAnswer> readAnswer(ExtractorHttp::Request request);

    // A page with Open Graph video tags as one format filed under `key`.
    QCoro::Task<MediaInfo> extractOpenGraph(QString link, QString key);

    // Group 1 of the first match, or none.
    static std::optional<QString> firstMatch(const QString &text, const QString &pattern);
    // The same with a pattern compiled once (a static of the caller), for large pages.
    static std::optional<QString> firstMatch(const QString &text, const QRegularExpression &pattern);
    // Entities, invisible marks, escaped line breaks, white space runs and
    // the like/view counters that sites put before titles removed.
    static std::optional<QString> cleanTitle(const std::optional<QString> &text);
    static QString formatViewCount(qint64 count);

    // The page's text by the charset its header names, else its <meta
    // charset>, else UTF-8.
    static QString decodePage(const QByteArray &body, const std::optional<QString> &contentType);

private:
    QCoro::Task<MediaInfo> dispatch(ExtractionRun &run, QString key);

    QHash<QString, Extractor> m_extractors;
    WebViewExtractor m_webView;
};

} // namespace kestro
