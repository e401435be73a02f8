#pragma once

#include "extractors/SiteExtractor.h"

#include <QList>

namespace kestro {

// One site's extractor under its platform key.
struct SiteEntry {
    const char *key;
    SiteExtractor::Extractor extract;
};

// Every site with an extractor of its own; the others get the generic page one.
const QList<SiteEntry> &siteExtractors();

QCoro::Task<MediaInfo> extractReddit(ExtractionRun &run);
QCoro::Task<MediaInfo> extractTwitter(ExtractionRun &run);
QCoro::Task<MediaInfo> extractTwitch(ExtractionRun &run);
QCoro::Task<MediaInfo> extractSoundCloud(ExtractionRun &run);
QCoro::Task<MediaInfo> extractStreamable(ExtractionRun &run);
QCoro::Task<MediaInfo> extractBilibili(ExtractionRun &run);
QCoro::Task<MediaInfo> extractDailymotion(ExtractionRun &run);
QCoro::Task<MediaInfo> extractTelegram(ExtractionRun &run);
QCoro::Task<MediaInfo> extractSnapchat(ExtractionRun &run);
QCoro::Task<MediaInfo> extractPinterest(ExtractionRun &run);
QCoro::Task<MediaInfo> extractImgur(ExtractionRun &run);
QCoro::Task<MediaInfo> extractOdysee(ExtractionRun &run);
QCoro::Task<MediaInfo> extractFacebook(ExtractionRun &run);
QCoro::Task<MediaInfo> extractInstagram(ExtractionRun &run);
QCoro::Task<MediaInfo> extractThreads(ExtractionRun &run);
QCoro::Task<MediaInfo> extractTikTok(ExtractionRun &run);
QCoro::Task<MediaInfo> extractVimeo(ExtractionRun &run);

// SoundCloud's client id as last found or accepted; kept for the process.
QString &soundCloudClientId();

// The time limit of a site request given in seconds, scaled for tests.
int siteLimitMs(int seconds);

// A GET (or any request) of a site's API, read whole; the transport error
// passes to the dispatcher.
QCoro::Task<PageAnswer> siteGet(QString url, HeaderList headers, int seconds);

// Where the run's site cookie may go, as a rule that owns its copy of the run.
std::function<bool(const QUrl &)> cookieRule(const ExtractionRun &run);

// A page fetch (SiteExtractor::fetchPage) started at once; with `withCookie`
// it carries the run's site cookie where the run allows it. It owns copies of
// what it uses, so it may be left to finish after the extractor returned.
QCoro::Task<std::optional<PageAnswer>> sitePage(const ExtractionRun &run, QString url, HeaderList headers, int seconds,
                                                bool withCookie);

// Where a short link leads (http(s) hops only, 10 s for the chain), as text;
// the link itself when it goes nowhere else.
QCoro::Task<QString> resolveShortLink(QString link, QByteArray userAgent);

// AppError with a translated text and an optional suffix.
[[noreturn]] void failWith(const char *key, const QString &suffix = {});

} // namespace kestro
